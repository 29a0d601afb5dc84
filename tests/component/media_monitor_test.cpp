// The media-change monitor on the virtual clock: arrival, removal, a bus
// reset, when no probe is made, and what sinks may do from their handlers;
// and the five events' variants.
#include <gtest/gtest.h>

#include "core/media_monitor.h"
#include "core/refresh.h"
#include "core/settings.h"
#include "core/status.h"
#include "device/scsi_manager.h"
#include "metadata/lookup.h"
#include "tests/component/settings_fixture.h"

namespace kv::component {
namespace {

using testing::ComponentTest;
using testing::kBusyResult;
using testing::kMediaChangeEvent;
using testing::MakeDisc;
using testing::RecordingSink;
using testing::TestObject;

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kReadToc = 0x43;

class MonitorTest : public ComponentTest {
protected:
    // The sinks die with this fixture, so the object must go first.
    ~MonitorTest() override { ReleaseObject(); }

    // Opens the driver, on the external library unless told to keep the
    // built-in pass-through manager that DriverOpen loads, and refreshes.
    void OpenAndRefresh(bool externalAspi = true) {
        ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
        if (externalAspi) {
            ASSERT_EQ(PutGrabUseExternalASPI(Core(), -1), automation::S_OK);
        }
        ASSERT_EQ(State().managerLoaded, 1);
        ASSERT_EQ(device::CurrentManager(),
                  externalAspi ? device::ActiveManager::AspiLibrary : device::ActiveManager::PassThrough);
        ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
        Object().Connect(sink);
    }

    // An empty drive, refreshed: NOMEDIA.
    std::shared_ptr<sim::VirtualDrive> EmptyDrive() {
        auto drive = Attach(std::nullopt);
        OpenAndRefresh();
        EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
        return drive;
    }
    std::shared_ptr<sim::VirtualDrive> LoadedDrive(sim::Personality personality = testing::Quiet()) {
        auto drive = Attach(MakeDisc({3000, 3000}), personality);
        OpenAndRefresh();
        EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
        return drive;
    }

    // The handler's lines: count lines from the one that starts it (the
    // probe before it is "Test Drive Ready").
    static std::vector<std::string> Handled(const std::vector<std::string>& lines, const std::string& start,
                                            std::size_t count) {
        auto at = std::find(lines.begin(), lines.end(), start);
        if (at == lines.end() || at == lines.begin() || *(at - 1) != "Test Drive Ready") {
            return {};
        }
        const auto left = static_cast<std::size_t>(lines.end() - at);
        return std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(std::min(count, left)));
    }

    RecordingSink sink;
    RecordingSink other;
    RecordingSink third;
};

TEST_F(MonitorTest, DiscInsertedIntoAnEmptyDriveFiresOneEventThenMembersAreBusy) {
    auto drive = EmptyDrive();
    const auto mark = LogMark();
    drive->InsertDisc(MakeDisc({3000, 3000}));
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_TRUE(InOrder(LogSince(mark), {"Test Drive Ready", "Media Change! Parameter: 0",
                                         "Read TOC Success!", "Send Event: Media In"}));
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
    EXPECT_EQ(State().mediaChangePending, 1);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);

    // Until RefreshCD every member answers BUSY.
    std::int32_t value = 0;
    std::string text;
    EXPECT_EQ(GetDriveNum(Core(), value), kBusyResult);
    EXPECT_EQ(GetDriveName(Core(), text), kBusyResult);
    EXPECT_EQ(PutDriveSpeed(Core(), 8), kBusyResult);
    EXPECT_EQ(GetTrackCount(Core(), value), kBusyResult);
    EXPECT_EQ(PutTrackNum(Core(), 1), kBusyResult);
    EXPECT_EQ(GetCdType(Core(), value), kBusyResult);
    EXPECT_EQ(GetStatus(Core(), value), kBusyResult);
    // LastErrorNum is not refused: it reads what the refusals left.
    EXPECT_EQ(GetLastErrorNum(Core()), BUSY);
    // The monitor keeps probing meanwhile, without a second event.
    tp.timers().PumpFor(4000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);

    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    EXPECT_EQ(State().mediaChangePending, 0);
    ASSERT_EQ(GetTrackCount(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 2);
}

// After a refresh that found no disc the members have no handle (their
// no-handle answers), while the monitor still notices the disc put in.
TEST_F(MonitorTest, AfterAnEmptyRefreshMembersHaveNoHandleAndAnInsertionIsStillSeen) {
    auto drive = EmptyDrive();
    EXPECT_EQ(State().cdHandle, 0);
    auto mark = LogMark();
    std::int32_t id = -1;
    EXPECT_EQ(metadata::GetCdId(Core(), id), automation::S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(LogSince(mark),
              (std::vector<std::string>{"GetCDID Property", "CD Handle is NULL!. Exit Property."}));
    std::int16_t found = 1;
    EXPECT_EQ(metadata::GetCDDBInfo(Core(), 0, found), testing::kInvalidOperationResult);
    EXPECT_EQ(Eject(Core()), testing::kInvalidOperationResult);
    EXPECT_EQ(sink.CountOf(3), 0); // no CDDBQueryStatus

    mark = LogMark();
    drive->InsertDisc(MakeDisc({3000, 3000}));
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_TRUE(InOrder(LogSince(mark), {"Test Drive Ready", "Media Change! Parameter: 0",
                                         "Read TOC Success!", "Send Event: Media In"}));
    EXPECT_EQ(metadata::GetCdId(Core(), id), kBusyResult);
    tp.timers().PumpFor(4000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);

    // The refresh takes the drive back from the monitor.
    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    EXPECT_NE(State().cdHandle, 0);
    EXPECT_EQ(State().monitorHandle, 0);
    EXPECT_EQ(metadata::GetCdId(Core(), id), automation::S_OK);
    EXPECT_NE(id, 0);
}

// A drive that refuses both specified TEST UNIT READY forms reads as ready
// through the standard one: a disc that stays in is no change, a removal is.
TEST_F(MonitorTest, StrictDriveIsProbedThroughTheStandardTestUnitReady) {
    sim::Personality strict = testing::Quiet();
    strict.standardTurOnly = true;
    auto drive = LoadedDrive(strict);
    drive->ClearCommandLog();
    auto mark = LogMark();
    tp.timers().PumpFor(4000);
    EXPECT_EQ(Count(LogSince(mark), "Media Change! Parameter: 1"), 0);
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
    EXPECT_GT(CommandCount(*drive, kTestUnitReady), 0);

    drive->RemoveDisc();
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
}

// The unit attention that follows a disc change answers the probe's first
// form; on a strict drive it must not hide the disc until the next tick.
TEST_F(MonitorTest, StrictDriveNoticesAnInsertedDiscAtTheFirstProbe) {
    sim::Personality strict = testing::Quiet();
    strict.standardTurOnly = true;
    auto drive = Attach(std::nullopt, strict);
    OpenAndRefresh();
    ASSERT_EQ(State().mediaState, kMediaStateNoMedia);
    drive->InsertDisc(MakeDisc({3000, 3000}));
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
}

// The built-in manager, as DriverOpen loads it: the empty drive's CHECK
// CONDITION must read as not ready, or neither change would be seen.
TEST_F(MonitorTest, UnderThePassThroughManagerInsertionAndRemovalFireOneEventEach) {
    auto drive = Attach(std::nullopt);
    OpenAndRefresh(false);
    ASSERT_EQ(State().mediaState, kMediaStateNoMedia);
    ASSERT_EQ(State().cdHandle, 0);
    std::int32_t value = -1;
    ASSERT_EQ(GetTrackCount(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 0);

    // An empty drive stays quiet.
    tp.timers().PumpFor(4000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);

    auto mark = LogMark();
    drive->InsertDiscAt(tp.clock().TickCount() + 1000, MakeDisc({3000, 3000}));
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);
    tp.timers().PumpFor(1600);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    auto lines = LogSince(mark);
    EXPECT_EQ(Handled(lines, "Media Change! Parameter: 0", 3),
              (std::vector<std::string>{"Media Change! Parameter: 0", "Read TOC Success!",
                                        "Send Event: Media In"}));
    EXPECT_EQ(Count(lines, "Media Change! Parameter: 0"), 1);
    EXPECT_EQ(State().mediaChangePending, 1);
    EXPECT_EQ(GetTrackCount(Core(), value), kBusyResult);
    tp.timers().PumpFor(4000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);

    ASSERT_EQ(RefreshCD(Core()), automation::S_OK);
    ASSERT_EQ(GetTrackCount(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);

    mark = LogMark();
    drive->RemoveDiscAt(tp.clock().TickCount() + 1000);
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    tp.timers().PumpFor(1600 + 120 + 500 + 20 * 120);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 2);
    lines = LogSince(mark);
    EXPECT_EQ(Handled(lines, "Media Change! Parameter: 1", 8),
              (std::vector<std::string>{"Media Change! Parameter: 1", "Release CD Handle",
                                        "UnloadSCSI Manager", "Load SCSI Manager", "Create CD Handle",
                                        "Read CD TOC Structure", "Send Event: NoMedia", "Test Drive Ready"}));
    EXPECT_EQ(Count(lines, "No Event: ReRead or Bus Reset!"), 0);
    EXPECT_EQ(Count(lines, "Send Event: NoMedia"), 1);
    EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
    EXPECT_EQ(State().mediaChangePending, 1);
    tp.timers().PumpFor(8000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 2);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    EXPECT_EQ(device::CurrentManager(), device::ActiveManager::PassThrough);
}

// A handle before any RefreshCD (the manager switch makes one): the first
// probe only learns the state, without an event; the next change has one.
TEST_F(MonitorTest, FirstProbeOfAnUnknownStateFiresNoEvent) {
    for (const bool withDisc : {true, false}) {
        SCOPED_TRACE(withDisc ? "disc" : "empty");
        ReleaseObject();
        tp.devices().Detach('D');
        sink.calls.clear();
        auto drive = withDisc ? Attach(MakeDisc({3000})) : Attach(std::nullopt);
        ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
        Object().Connect(sink);
        ASSERT_EQ(PutGrabUseExternalASPI(Core(), 0), automation::S_OK);
        ASSERT_NE(State().cdHandle, 0);
        ASSERT_EQ(State().mediaState, 0);
        const auto mark = LogMark();
        tp.timers().PumpFor(800);
        EXPECT_EQ(State().mediaState, withDisc ? kMediaStateMediaIn : kMediaStateNoMedia);
        EXPECT_EQ(State().mediaChangePending, 0);
        EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);
        const auto lines = LogSince(mark);
        EXPECT_EQ(Count(lines, "Test Drive Ready"), 1);
        EXPECT_EQ(Count(lines, "Media Change! Parameter: 0") + Count(lines, "Media Change! Parameter: 1"), 0);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);

        if (withDisc) {
            drive->RemoveDisc();
        } else {
            drive->InsertDisc(MakeDisc({3000}));
        }
        tp.timers().PumpFor(800);
        EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    }
}

// A disc whose TOC can't be read: 500 attempts 220 ms apart, then the event
// all the same.
TEST_F(MonitorTest, ArrivalWithAnUnreadableTocStillFiresAfterFiveHundredAttempts) {
    auto drive = EmptyDrive();
    sim::Faults faults;
    faults.failToc = 1000;
    drive->SetFaults(faults);
    drive->InsertDisc(MakeDisc({3000}));
    drive->ClearCommandLog();
    const auto mark = LogMark();
    const auto started = tp.clock().Elapsed();
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(CommandCount(*drive, kReadToc), 500);
    EXPECT_GE(tp.clock().Elapsed() - started, 800u + 500u * 220u);
    const auto lines = LogSince(mark);
    EXPECT_TRUE(InOrder(lines, {"Test Drive Ready", "Media Change! Parameter: 0", "Send Event: Media In"}));
    EXPECT_EQ(Count(lines, "Read TOC Success!"), 0);
    EXPECT_EQ(State().mediaChangePending, 1);
    EXPECT_EQ(State().lastError, NOERRORS);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
}

TEST_F(MonitorTest, RemovalTriesTheTocTwentyTimesThenFiresOneEvent) {
    auto drive = LoadedDrive();
    drive->RemoveDisc();
    drive->ClearCommandLog();
    const auto mark = LogMark();
    const auto started = tp.clock().Elapsed();
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(CommandCount(*drive, kReadToc), 20);
    // 800 to the tick, 120 before the reload, its 500, and 20 pauses of 120.
    EXPECT_GE(tp.clock().Elapsed() - started, 800u + 120u + 500u + 20u * 120u);
    const auto lines = LogSince(mark);
    EXPECT_TRUE(InOrder(lines, {"Test Drive Ready", "Media Change! Parameter: 1", "Release CD Handle",
                                "Create CD Handle", "Read CD TOC Structure", "Send Event: NoMedia"}));
    EXPECT_EQ(Count(lines, "Send Event: NoMedia"), 1);
    EXPECT_EQ(State().mediaState, kMediaStateNoMedia);
    EXPECT_EQ(State().mediaChangePending, 1);
    EXPECT_EQ(State().lastError, NOERRORS);

    tp.timers().PumpFor(8000);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
}

// The drive goes away with its disc: the reload finds no drive to open, the
// removal ends with its event at once, and the monitor, without a handle,
// probes no more.
TEST_F(MonitorTest, RemovalWhoseReloadFindsNoDriveFiresOneEventAndStopsProbing) {
    for (const bool externalAspi : {false, true}) {
        SCOPED_TRACE(externalAspi ? "external ASPI" : "pass-through");
        ReleaseObject();
        tp.devices().Detach('D');
        sink.calls.clear();
        auto drive = Attach(MakeDisc({3000, 3000}));
        OpenAndRefresh(externalAspi);
        ASSERT_EQ(State().mediaState, kMediaStateMediaIn);
        tp.devices().Detach('D');
        auto mark = LogMark();
        tp.timers().PumpFor(800);
        EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
        auto lines = LogSince(mark);
        EXPECT_TRUE(InOrder(lines, {"Test Drive Ready", "Media Change! Parameter: 1", "Release CD Handle",
                                    "Create CD Handle", "Reload Manager Failed!", "Send Event: NoMedia"}));
        EXPECT_EQ(Count(lines, "Read CD TOC Structure"), 0);
        EXPECT_EQ(State().cdHandle, 0);
        EXPECT_EQ(State().mediaChangePending, 1);
        EXPECT_EQ(State().lastError, NOERRORS);

        mark = LogMark();
        tp.timers().PumpFor(8000);
        EXPECT_EQ(Count(LogSince(mark), "Test Drive Ready"), 0);
        EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);
    }
}

TEST_F(MonitorTest, BusResetFiresNoEventAndMembersWorkAtOnce) {
    auto drive = LoadedDrive();
    sim::Faults faults;
    const platform::Tick now = tp.clock().TickCount();
    faults.notReady.push_back({now + 100, now + 900});
    drive->SetFaults(faults);
    const auto mark = LogMark();
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);
    const auto lines = LogSince(mark);
    EXPECT_TRUE(InOrder(
        lines, {"Media Change! Parameter: 1", "Read CD TOC Structure", "No Event: ReRead or Bus Reset!"}));
    EXPECT_EQ(Count(lines, "Send Event: NoMedia"), 0);
    EXPECT_EQ(State().mediaChangePending, 0);
    EXPECT_EQ(State().mediaState, kMediaStateMediaIn);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    std::int32_t value = 0;
    EXPECT_EQ(GetTrackCount(Core(), value), automation::S_OK);
    EXPECT_EQ(value, 2);
}

TEST_F(MonitorTest, NoProbeOnAnHpWriterNorWhileAnOperationRuns) {
    sim::Personality hp = testing::Quiet();
    hp.vendor = "HP";
    hp.product = "CD-Writer+ 8100";
    hp.revision = "1.0g";
    // The 8100 answers at (1:0:0).
    platform::ScsiAddress address;
    address.portNumber = 1;
    auto hpDrive = Attach(MakeDisc({3000}), hp, {}, address);
    OpenAndRefresh();
    ASSERT_EQ(State().noAutoMediaCheck, 1);
    hpDrive->RemoveDisc();
    hpDrive->ClearCommandLog();
    auto mark = LogMark();
    tp.timers().PumpFor(4000);
    EXPECT_EQ(CommandCount(*hpDrive, kTestUnitReady), 0);
    EXPECT_EQ(Count(LogSince(mark), "Test Drive Ready"), 0);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);

    // Another drive, probed until a grab starts.
    ReleaseObject();
    tp.devices().Detach('D');
    auto drive = LoadedDrive();
    State().operationInProgress = 1;
    drive->RemoveDisc();
    drive->ClearCommandLog();
    mark = LogMark();
    tp.timers().PumpFor(4000);
    EXPECT_EQ(CommandCount(*drive, kTestUnitReady), 0);
    EXPECT_EQ(Count(LogSince(mark), "Test Drive Ready"), 0);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 0);
    EXPECT_EQ(tp.timers().ArmedCount(), 1);
    State().operationInProgress = 0;
    tp.timers().PumpFor(800);
    EXPECT_GT(CommandCount(*drive, kTestUnitReady), 0);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
}

// A sink that refreshes from its MediaChange handler: RefreshCD stops and
// arms the timer, and the handler's own arming must not add a second one.
TEST_F(MonitorTest, RefreshFromTheHandlerLeavesExactlyOneArmedTimer) {
    for (const bool arrival : {true, false}) {
        SCOPED_TRACE(arrival ? "arrival" : "removal");
        ReleaseObject();
        tp.devices().Detach('D');
        sink.calls.clear();
        auto drive = arrival ? EmptyDrive() : LoadedDrive();
        Hresult refreshed = -1;
        sink.onEvent = [&](automation::DISPID) { refreshed = RefreshCD(Core()); };
        if (arrival) {
            drive->InsertDisc(MakeDisc({3000, 3000, 3000}));
        } else {
            drive->RemoveDisc();
        }
        tp.timers().PumpFor(800);
        ASSERT_EQ(sink.CountOf(kMediaChangeEvent), 1);
        EXPECT_EQ(refreshed, automation::S_OK);
        EXPECT_EQ(State().mediaChangePending, 0);
        EXPECT_EQ(State().trackCount, arrival ? 3 : 0);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);
        // And it keeps working: one more change, one more event.
        sink.onEvent = nullptr;
        if (arrival) {
            drive->RemoveDisc();
        } else {
            drive->InsertDisc(MakeDisc({3000}));
        }
        tp.timers().PumpFor(800);
        EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 2);
        EXPECT_EQ(tp.timers().ArmedCount(), 1);
    }
}

// A sink that closes the driver from its MediaChange handler: no timer is
// left armed on the closed driver.
TEST_F(MonitorTest, CloseFromTheHandlerLeavesNoTimerArmed) {
    for (const bool arrival : {true, false}) {
        SCOPED_TRACE(arrival ? "arrival" : "removal");
        ReleaseObject();
        tp.devices().Detach('D');
        sink.calls.clear();
        auto drive = arrival ? EmptyDrive() : LoadedDrive();
        sink.onEvent = [&](automation::DISPID) { EXPECT_EQ(Core().DriverClose(), automation::S_OK); };
        if (arrival) {
            drive->InsertDisc(MakeDisc({3000}));
        } else {
            drive->RemoveDisc();
        }
        tp.timers().PumpFor(800);
        ASSERT_EQ(sink.CountOf(kMediaChangeEvent), 1);
        EXPECT_EQ(State().isOpen, 0);
        EXPECT_EQ(tp.timers().ArmedCount(), 0);
        sink.onEvent = nullptr;
    }
}

TEST_F(MonitorTest, TheTimerNeverReachesADestroyedObject) {
    // Released by the host from its MediaChange handler: the object lives to
    // the end of the tick, then goes with its timer.
    auto drive = EmptyDrive();
    TestObject* object = TakeObject();
    sink.onEvent = [&](automation::DISPID) {
        if (object != nullptr) {
            std::exchange(object, nullptr)->Release();
        }
    };
    drive->InsertDisc(MakeDisc({3000}));
    tp.timers().PumpFor(800);
    EXPECT_EQ(sink.CountOf(kMediaChangeEvent), 1);
    EXPECT_EQ(TestObject::alive, 0);
    EXPECT_EQ(ActiveInstance(), nullptr);
    EXPECT_EQ(tp.timers().ArmedCount(), 0);
    EXPECT_EQ(sink.references, 0u);

    // Released between ticks while its timer is armed.
    OpenAndRefresh();
    ASSERT_EQ(State().mediaState, kMediaStateMediaIn);
    ASSERT_EQ(tp.timers().ArmedCount(), 1);
    ReleaseObject();
    EXPECT_EQ(TestObject::alive, 0);
    drive->ClearCommandLog();
    tp.timers().PumpFor(4000);
    EXPECT_EQ(CommandCount(*drive, kTestUnitReady), 0);
}

TEST_F(MonitorTest, EventsCarryTheirVariantsToEverySink) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    // No sink: nothing to call, S_OK.
    EXPECT_EQ(FireGrabBlock(Core(), 50), automation::S_OK);

    Object().Connect(sink);
    Object().Connect(other);
    FireGrabBlock(Core(), 37);
    FireEndReadTrack(Core(), 1);
    FireEndReadTrack(Core(), 0);
    FireCDDBQueryStatus(Core(), PROCESSANSWER);
    FireGrabRetry(Core());
    FireMediaChange(Core());
    using automation::VT_I2;
    using automation::VT_I4;
    struct Want {
        automation::DISPID member;
        std::vector<automation::VARTYPE> types;
        std::vector<automation::LONG> values;
    };
    const std::vector<Want> wanted = {{1, {VT_I4}, {37}}, {2, {VT_I2}, {1}}, {2, {VT_I2}, {0}},
                                      {3, {VT_I4}, {1}},  {4, {}, {}},       {5, {}, {}}};
    for (const RecordingSink* s : {&sink, &other}) {
        ASSERT_EQ(s->calls.size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            EXPECT_EQ(s->calls[i].member, wanted[i].member) << i;
            EXPECT_EQ(s->calls[i].types, wanted[i].types) << i;
            EXPECT_EQ(s->calls[i].values, wanted[i].values) << i;
        }
    }
}

TEST_F(MonitorTest, ASinkDisconnectedByAnotherDuringAFiringIsNotCalled) {
    Attach(MakeDisc({3000}));
    ASSERT_EQ(Core().DriverOpen(), automation::S_OK);
    Object().Connect(sink);
    const automation::DWORD otherCookie = Object().Connect(other);
    Object().Connect(third);
    RecordingSink late;
    sink.onEvent = [&](automation::DISPID) {
        EXPECT_EQ(Object().point.Unadvise(otherCookie), automation::S_OK);
        // Connected during the firing: not called by it.
        Object().Connect(late);
    };
    FireMediaChange(Core());
    EXPECT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(other.calls.size(), 0u);
    EXPECT_EQ(third.calls.size(), 1u);
    EXPECT_EQ(late.calls.size(), 0u);
    sink.onEvent = nullptr;
    FireMediaChange(Core());
    EXPECT_EQ(late.calls.size(), 1u);
    EXPECT_EQ(other.calls.size(), 0u);
    ReleaseObject();
}

} // namespace
} // namespace kv::component
