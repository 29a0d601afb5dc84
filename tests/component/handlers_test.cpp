// Members called back from a host's event handlers, as hosts do: the firing
// member keeps its own object, its own result, its reader's position and its
// driver's timer straight, whatever the handler calls.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "automation/connection.h"
#include "automation/safearray.h"
#include "component/vantaro2_object.h"
#include "spine_fixture.h"
#include "test_event_sink.h"

namespace kv::component::testing {
namespace {

using automation::ComPtr;
using automation::DISPID;
using automation::S_OK;

// Each test calls Start to build a simulated drive and an object connected to HandlerSink, then
// installs a lambda in sink.onEvent that calls back into the object while one of its members is
// still firing. The outer member's HRESULT and LastError are then checked, and its audio, from
// Read or FileBytes, is compared with DiscBytes. Tests that loop over cases release the object,
// detach the drive and reset the device layer after each round, so that Start can run again on the
// same fixture.
constexpr std::uint32_t kSector = 2352;

// Runs the test's handler inside each event's firing.
class HandlerSink final : public TestEventSink {
protected:
    HRESULT OnEvent(automation::DISPID member, automation::WORD, automation::DISPPARAMS*) override {
        // Counted before the handler runs, and also when no handler is set. The modulo keeps the
        // index inside the array whatever the DISPID; tests that index counts directly rely on ids
        // below 6.
        ++counts[static_cast<std::size_t>(member) % counts.size()];
        // Calling an empty std::function throws, and tests clear onEvent while the object is still
        // connected.
        if (onEvent) {
            onEvent(member);
        }
        return S_OK;
    }

public:
    // The lambdas capture locals of the test by reference, so a test clears this before those
    // locals go out of scope if the object can still fire.
    std::function<void(DISPID)> onEvent;
    std::array<int, 6> counts{};
};

class HandlersTest : public SpineTest {
public: // the case tables drive it from outside
    HandlersTest() { SetLogLevel("Normal"); }
    // Releases the object while the sink, the drive and the base fixture's platform still exist.
    ~HandlersTest() override { object.Reset(); }
    platform::TestPlatform& platform() { return tp; }

    // A drive with the disc and faults, and an object with the sink connected
    // (the host holds only `object`).
    void Start(std::vector<std::uint32_t> lengths, sim::Faults faults = {}, bool withDisc = true) {
        // Kept even when the drive starts empty: DiscBytes reads the expected audio from it, and a
        // test can insert it later.
        disc = AudioDisc(std::move(lengths));
        sim::Personality personality;
        personality.timing = false;
        drive = std::make_shared<sim::VirtualDrive>(withDisc ? std::optional<sim::Disc>(disc) : std::nullopt,
                                                    personality, faults);
        letter = tp.devices().Attach(drive);
        // A failed ASSERT leaves only Start, not the test that called it.
        ASSERT_NE(letter, 0);
        ASSERT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())), S_OK);
        // container and point are locals, so their references are gone when Start returns and
        // `object` is left as the host's only one. The release test depends on that.
        ComPtr<automation::IConnectionPointContainer> container;
        ASSERT_EQ(object.As(automation::IID_IConnectionPointContainer, container), S_OK);
        ComPtr<automation::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(DIID__IVantaro2Events, point.Put()), S_OK);
        automation::DWORD cookie = 0;
        // The cookie isn't kept because no test here disconnects by hand; the connection ends with
        // the object.
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        if (withDisc) {
            ASSERT_EQ(object->RefreshCD(), S_OK);
        }
        ASSERT_EQ(object->put_driveSpinUpTime(0), S_OK);
    }

    // Call this straight after the member under test, since a later member call replaces the
    // recorded code.
    ErrorConstants LastError() {
        ErrorConstants code = NOERRORS;
        EXPECT_EQ(object->get_LastErrorNum(&code), S_OK);
        return code;
    }
    // The name goes in without an extension; the finished file is looked up as name.raw in the
    // test directory.
    HRESULT GrabRaw(const char16_t* name) {
        automation::Bstr bstr(name);
        LONG unused = 0;
        return object->GrabTrackToRaw(bstr.Get(), &unused);
    }
    HRESULT GrabWav(const char16_t* name) {
        automation::Bstr bstr(name);
        LONG unused = 0;
        return object->GrabTrackToWav(bstr.Get(), &unused);
    }
    // One ReadTrack call; its samples are appended to bytes.
    HRESULT Read(LONG samples, std::vector<std::uint8_t>& bytes) {
        SAFEARRAY* array = nullptr;
        const HRESULT hr = object->ReadTrack(samples, &array);
        // Checked apart from hr, so samples delivered along with a failure code are appended too.
        if (array != nullptr) {
            void* data = nullptr;
            if (automation::Succeeded(automation::SafeArrayAccessData(array, &data))) {
                // These defaults give a count of 0 if the bounds can't be read.
                LONG lower = 0, upper = -1;
                automation::SafeArrayGetLBound(array, 1, &lower);
                automation::SafeArrayGetUBound(array, 1, &upper);
                const auto count = static_cast<std::size_t>(upper - lower + 1);
                const auto* raw = static_cast<const std::uint8_t*>(data);
                // Each element is a 16-bit value, hence two bytes. A stereo sample is two
                // elements, so 588 samples make 1176 elements, or 2352 bytes: one sector.
                bytes.insert(bytes.end(), raw, raw + count * 2);
                automation::SafeArrayUnaccessData(array);
            }
            // The caller owns the returned array. It has to be unlocked first, because
            // SafeArrayDestroy refuses an array that is still being accessed.
            automation::SafeArrayDestroy(array);
        }
        return hr;
    }
    // A file that can't be opened gives an empty vector, not an error.
    std::vector<std::uint8_t> FileBytes(const std::string& name) {
        std::ifstream in(tp.directory() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Reads the disc's content directly, past the drive and its injected faults, so this is the
    // reference audio. Sector i lands at i * 2352; for i = 2 that is byte 4704.
    std::vector<std::uint8_t> DiscBytes(std::uint32_t first, std::uint32_t count) {
        std::vector<std::uint8_t> bytes(std::size_t{count} * kSector);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(disc.content->ReadSector(
                first + i,
                std::span<std::uint8_t, kSector>(bytes.data() + std::size_t{i} * kSector, kSector)));
        }
        return bytes;
    }

    sim::Disc disc;
    std::shared_ptr<sim::VirtualDrive> drive;
    char letter = 0;
    // Declared before object, so it is destroyed after it; the connected object holds a reference
    // to this sink.
    HandlerSink sink;
    ComPtr<IVantaro2> object;
};

TEST_F(HandlersTest, DriverCloseOrOpenFromGrabBlockFailsTheGrabAndLeavesNoStrayTimer) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "DriverOpen" : "DriverClose");
        Start({600});
        bool done = false;
        sink.onEvent = [&](DISPID member) {
            // Acts on the first block only, so the driver is closed or reopened once, in the
            // middle of the grab.
            if (member == DISPID_GrabBlock && !done) {
                done = true;
                EXPECT_EQ(reopen ? object->DriverOpen() : object->DriverClose(), S_OK);
            }
        };
        EXPECT_EQ(static_cast<std::uint32_t>(GrabRaw(u"cut")), 0x8004030Au); // INVALIDOPERATION
        EXPECT_EQ(LastError(), INVALIDOPERATION);
        EXPECT_TRUE(done);
        // The file is finished with what was written before the handler ran.
        const auto bytes = FileBytes("cut.raw");
        EXPECT_LT(bytes.size(), std::size_t{600} * kSector);
        // The division rounds down, so a file ending in a partial sector would differ in length
        // and fail the comparison.
        EXPECT_EQ(bytes, DiscBytes(disc.tracks[0].start, static_cast<std::uint32_t>(bytes.size() / kSector)));
        // Only an open driver has its timer, and a later open and close
        // leave none behind.
        EXPECT_EQ(tp.timers().ArmedCount(), reopen ? 1 : 0);
        sink.onEvent = nullptr;
        // In the reopen round the driver is already open here; the count staying at 1 shows that a
        // repeated open doesn't add a second timer.
        EXPECT_EQ(object->DriverOpen(), S_OK);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);
        EXPECT_EQ(object->DriverClose(), S_OK);
        EXPECT_EQ(tp.timers().ArmedCount(), 0);
        // The object goes first, while its drive is still attached; then the device layer is reset
        // for the next round.
        object.Reset();
        tp.devices().Detach(letter);
        device::ResetDeviceLayer();
    }
}

TEST_F(HandlersTest, ReadTrackFailsWhenAGrabRetryHandlerClosesOrReopensTheDriver) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "DriverOpen" : "DriverClose");
        sim::Faults faults;
        faults.bad = {{60, 60}};
        faults.badRetries = 1;
        Start({300}, faults);
        ASSERT_EQ(object->OpenTrack(1), S_OK);
        bool done = false;
        sink.onEvent = [&](DISPID member) {
            if (member == DISPID_GrabRetry && !done) {
                done = true;
                EXPECT_EQ(reopen ? object->DriverOpen() : object->DriverClose(), S_OK);
            }
        };
        std::vector<std::uint8_t> bytes;
        HRESULT hr = S_OK;
        // Stops at the call in which the handler ran, so hr is that call's own result. Twenty
        // calls of 20 sectors could cover 400, more than the 300-sector track, so the bad sector
        // is reached before the limit.
        for (int call = 0; call < 20 && hr == S_OK && !done; ++call) {
            hr = Read(20 * 588, bytes);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x8004030Au);
        EXPECT_EQ(LastError(), INVALIDOPERATION);
        // What was handed out is the track's audio, nothing after it.
        EXPECT_EQ(bytes, DiscBytes(disc.tracks[0].start, static_cast<std::uint32_t>(bytes.size() / kSector)));
        // Each request is a whole number of sectors, so the failing call must not hand out a
        // fragment of one.
        EXPECT_EQ(bytes.size() % kSector, 0u);
        sink.onEvent = nullptr;
        object.Reset();
        tp.devices().Detach(letter);
        device::ResetDeviceLayer();
    }
}

TEST_F(HandlersTest, ASinkReleasingTheObjectFromAnyEventLeavesTheMemberRunningSafely) {
    struct Case {
        const char* name;
        DISPID event;
        // After the event has fired t.object is null, so a run function must make no further call
        // through it.
        std::function<void(HandlersTest&)> run;
    };
    const std::vector<Case> cases = {
        {"GrabBlock", DISPID_GrabBlock, [](HandlersTest& t) { t.GrabRaw(u"gone"); }},
        {"GrabRetry", DISPID_GrabRetry,
         [](HandlersTest& t) {
             std::vector<std::uint8_t> bytes;
             ASSERT_EQ(t.object->OpenTrack(1), S_OK);
             // 150000 samples are just over 255 sectors (150000 / 588), so this single call runs
             // across the bad sectors 120 and 121.
             t.Read(150000, bytes);
         }},
        {"EndReadTrack", DISPID_EndReadTrack,
         [](HandlersTest& t) {
             std::vector<std::uint8_t> bytes;
             ASSERT_EQ(t.object->OpenTrack(1), S_OK);
             t.Read(1000, bytes);
         }},
        {"CDDBQueryStatus", DISPID_CDDBQueryStatus,
         [](HandlersTest& t) {
             VARIANT_BOOL found = 0;
             t.object->GetCDDBInfo(CDPLAYERINI, &found);
         }},
        {"MediaChange", DISPID_MediaChange,
         [](HandlersTest& t) {
             // Here the event comes from the pumped timers and not from a member the host called,
             // so the object must survive its own timer callback.
             t.drive->RemoveDisc();
             t.platform().timers().PumpFor(4000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Faults faults;
        faults.bad = {{120, 121}};
        faults.badRetries = 1;
        Start({600}, faults);
        // The bad sectors fail once and three retries are allowed, so GrabRetry fires and the read
        // can still go on.
        ASSERT_EQ(object->put_grabOnErrorRetries(3), S_OK);
        bool released = false;
        sink.onEvent = [&](DISPID member) {
            if (member == c.event && !released) {
                released = true;
                // From here until the outer member returns, only a reference taken by the
                // component itself can keep the object alive.
                object.Reset(); // the host's last reference
            }
        };
        c.run(*this);
        EXPECT_TRUE(released);
        EXPECT_FALSE(object);
        EXPECT_EQ(sink.references, 0u); // the object went, and let the sink go
        tp.devices().Detach(letter);
        device::ResetDeviceLayer();
        sink.onEvent = nullptr;
    }
}

TEST_F(HandlersTest, CallsFromHandlersLeaveTheFiringMembersOwnResult) {
    sim::Faults bad;
    bad.bad = {{300, 300}};
    struct Case {
        const char* name;
        sim::Faults faults;
        // What the outer member must return, whatever the calls made by its handler returned.
        HRESULT expected;
        std::function<HRESULT(HandlersTest&)> run;
    };
    const std::vector<Case> cases = {
        // Stops at the bad block; the handler of the last GrabBlock reads a property.
        {"STOPGRAB wave grab", bad, static_cast<HRESULT>(0x8004030Au),
         [](HandlersTest& t) {
             EXPECT_EQ(t.object->put_grabOnErrorAction(STOPGRAB), S_OK);
             t.sink.onEvent = [&t](DISPID member) {
                 if (member == DISPID_GrabBlock) {
                     LONG track = 0;
                     // A successful call records NOERRORS as the last error, so without care it
                     // would wipe out the failure the grab is about to report.
                     EXPECT_EQ(t.object->get_trackNum(&track), S_OK);
                 }
             };
             return t.GrabWav(u"half");
         }},
        // The block that fails is reported, though EndReadTrack's handler reads a property.
        {"ReadTrack of a failing block", bad, static_cast<HRESULT>(0x8004030Au),
         [](HandlersTest& t) {
             EXPECT_EQ(t.object->put_grabOnErrorAction(STOPGRAB), S_OK);
             EXPECT_EQ(t.object->OpenTrack(1), S_OK);
             t.sink.onEvent = [&t](DISPID member) {
                 if (member == DISPID_EndReadTrack) {
                     LONG track = 0;
                     EXPECT_EQ(t.object->get_trackNum(&track), S_OK);
                 }
             };
             std::vector<std::uint8_t> bytes;
             HRESULT hr = S_OK;
             // 20 calls of 30 sectors are exactly the 600-sector track. The bad sector lies near
             // the middle, so the loop should end early on the failure.
             for (int call = 0; call < 20 && hr == S_OK; ++call) {
                 hr = t.Read(30 * 588, bytes);
             }
             return hr;
         }},
        // An exact grab stays a success, though a handler's put is refused.
        {"exact grab",
         {},
         S_OK,
         [](HandlersTest& t) {
             t.sink.onEvent = [&t](DISPID member) {
                 if (member == DISPID_GrabBlock) {
                     // The refusal is an error of its own, and it must not show up in the grab's
                     // result or in LastError afterwards.
                     EXPECT_NE(t.object->put_driveNum(1), S_OK); // refused while the grab runs
                 }
             };
             return t.GrabRaw(u"exact");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({600}, c.faults);
        // Set in every round because Start creates a new object each time.
        ASSERT_EQ(object->put_grabOnErrorRetries(1), S_OK);
        EXPECT_EQ(c.run(*this), c.expected);
        EXPECT_EQ(LastError(), c.expected == S_OK ? NOERRORS : INVALIDOPERATION);
        sink.onEvent = nullptr;
        object.Reset();
        tp.devices().Detach(letter);
        device::ResetDeviceLayer();
    }
}

TEST_F(HandlersTest, StreamingCallsFromAGrabRetryHandlerAreRefusedAndTheAudioStaysExact) {
    // Every sector of the range fails its first read: each block retries.
    sim::Faults faults;
    faults.bad = {{100, 180}};
    // One failure per sector against three allowed retries: every block fires GrabRetry and still
    // succeeds, so the whole track stays readable.
    faults.badRetries = 1;
    Start({400}, faults);
    ASSERT_EQ(object->put_grabOnErrorRetries(3), S_OK);
    ASSERT_EQ(object->OpenTrack(1), S_OK);
    int refused = 0;
    sink.onEvent = [&](DISPID member) {
        if (member != DISPID_GrabRetry) {
            return;
        }
        // A separate buffer, so that a refused call handing out data would be noticed here and not
        // mixed into the outer audio.
        std::vector<std::uint8_t> nested;
        LONG position = 0;
        if (static_cast<std::uint32_t>(Read(5000, nested)) == 0x80040301u && nested.empty()) {
            ++refused;
        }
        if (static_cast<std::uint32_t>(object->SeekTrack(0, BEGIN_POS, &position)) == 0x80040301u) {
            ++refused;
        }
    };
    std::vector<std::uint8_t> bytes;
    // The track holds 400 * 588 = 235200 samples: 23 full calls, one of 5200, then an empty one
    // that ends the loop. The limit of 100 only prevents an endless loop. As 10000 isn't a
    // multiple of 588, calls end inside a sector and the reader must keep its place there.
    for (int call = 0; call < 100; ++call) {
        const std::size_t before = bytes.size();
        ASSERT_EQ(Read(10000, bytes), S_OK);
        // The end of the track is S_OK with no samples, not an error.
        if (bytes.size() == before) {
            break;
        }
    }
    // Without this the next check would also hold as 0 == 0, with no handler ever having run.
    EXPECT_GT(sink.counts[DISPID_GrabRetry], 0);
    EXPECT_EQ(refused, 2 * sink.counts[DISPID_GrabRetry]); // BUSY, both of them, every time
    EXPECT_EQ(bytes, DiscBytes(disc.tracks[0].start, 400));
    // The lambda refers to the local `refused`, while the object lives on until the fixture is
    // destroyed.
    sink.onEvent = nullptr;
    EXPECT_EQ(object->CloseTrack(), S_OK);
}

TEST_F(HandlersTest, AGrabWithAnEmptyTrackTableFailsAndWritesNoFile) {
    sim::Faults faults;
    faults.failToc = 1000; // the table of contents stays unreadable
    // Starting without a disc makes Start skip its RefreshCD; the disc is inserted next and
    // refreshed here instead.
    Start({600}, faults, false);
    drive->InsertDisc(disc);
    EXPECT_EQ(object->RefreshCD(), S_OK);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    LONG tracks = -1;
    ASSERT_EQ(object->get_trackCount(&tracks), S_OK);
    ASSERT_EQ(tracks, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(GrabWav(u"none")), 0x8004030Bu); // INVALIDPARAM
    EXPECT_EQ(LastError(), INVALIDPARAM);
    EXPECT_EQ(static_cast<std::uint32_t>(GrabRaw(u"none")), 0x8004030Bu);
    // The track has to be rejected before the output file is created, so not even an empty file
    // may remain.
    EXPECT_FALSE(std::filesystem::exists(tp.directory() / "none.wav"));
    EXPECT_FALSE(std::filesystem::exists(tp.directory() / "none.raw"));
}

} // namespace
} // namespace kv::component::testing
