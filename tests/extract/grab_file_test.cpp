#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "tests/extract/disk_files.h"
#include "tests/extract/extract_fixture.h"

#include <cstdlib>

namespace kv::extract {
namespace {

using testing::kSector;
using testing::ReadsTouching;

std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

bool AllZero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
}

class GrabFileTest : public testing::ExtractTest {
protected:
    // Python's wave module reads the file; answers its frame count.
    long PythonFrames(const std::string& name) {
        const auto script = tp.directory() / "frames.py";
        {
            std::ofstream out(script);
            out << "import sys, wave\n"
                   "w = wave.open(sys.argv[1], 'rb')\n"
                   "assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100)\n"
                   "n = w.getnframes()\n"
                   "assert len(w.readframes(n)) == 4 * n\n"
                   "print(n)\n";
        }
        const auto answer = tp.directory() / "frames.txt";
        const std::string command =
            "python3 " + script.string() + " " + (tp.directory() / name).string() + " > " + answer.string();
        if (std::system(command.c_str()) != 0) {
            return -1;
        }
        std::ifstream in(answer);
        long frames = -1;
        in >> frames;
        return frames;
    }
};

TEST_F(GrabFileTest, EveryPresetWritesEverySectorOfTheTrack) {
    struct Case {
        std::int32_t preset;
        bool wave;
    } cases[] = {{component::BURST, true}, {component::PLAY, true}, {component::BURST, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Start({.lengths = {1000, 200}});
        ASSERT_EQ(PutGrabModePreset(core(), c.preset), 0);
        state().spinUpTime = 0;
        const auto expected = DiscBytes(0, 1000);
        if (c.wave) {
            ASSERT_EQ(GrabTrackToWav(core(), u"song.wav"), 0);
            const auto file = ReadFile("song.wav.wav"); // the extension is always appended
            ASSERT_EQ(file.size(), 46u + 1000 * kSector);
            EXPECT_EQ(Le32At(file, 4), 1000u * kSector + 38);
            EXPECT_EQ(Le32At(file, 40 + 2), 1000u * kSector);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 46));
            EXPECT_EQ(PythonFrames("song.wav.wav"), 1000 * 588);
        } else {
            ASSERT_EQ(GrabTrackToRaw(core(), u"song"), 0);
            EXPECT_TRUE(ReadFile("song.raw") == expected);
        }
        EXPECT_EQ(sink.grabBlocks.back(), 100);
        EXPECT_EQ(state().operationInProgress, 0);
        TearDownDrive();
    }
}

TEST_F(GrabFileTest, LastTrackWithAFractionOfASecondIsRippedWhole) {
    // 20 s 37 f: the CD-audio length's frames count.
    Start({.lengths = {1000, 20 * 75 + 37}});
    state().trackIndex = 1;
    std::int32_t samples = 0;
    ASSERT_EQ(component::GetTrackSamples(core(), samples), 0);
    EXPECT_EQ(samples, (20 * 75 + 37) * 588);
    ASSERT_EQ(GrabTrackToWav(core(), u"last"), 0);
    const auto file = ReadFile("last.wav");
    EXPECT_EQ(file.size(), 46u + (20 * 75 + 37) * static_cast<std::size_t>(kSector));
}

// Unreadable sectors fail under either SCSI manager.
class GrabManagerTest : public GrabFileTest, public ::testing::WithParamInterface<testing::Manager> {
protected:
    bool Aspi() const { return GetParam() == testing::Manager::Aspi; }
    // The reads went through the manager the test asked for.
    void ExpectManager() const {
        EXPECT_EQ(device::CurrentManager(),
                  Aspi() ? device::ActiveManager::AspiLibrary : device::ActiveManager::PassThrough);
    }
};

TEST_P(GrabManagerTest, ErrorActionsOnAnUnreadableSector) {
    // The WAVE grab reads single sectors near the edges (sector 5) and
    // 26-sector blocks in the middle (sector 500 lies in [492, 518)); the raw
    // grab reads 26-sector blocks from the start ([0, 26) and [494, 520)).
    struct Case {
        std::int32_t action;
        bool wave;
        std::uint32_t bad;
        bool succeeds;
        std::uint32_t failedFirst, failedCount; // the failed block
    } cases[] = {
        {component::STOPGRAB, true, 5, false, 5, 1},
        {component::SILENCE, true, 5, true, 5, 1},
        {component::CUT, true, 5, true, 5, 1},
        {component::CORRECT, true, 5, true, 5, 1},
        {7, true, 5, false, 5, 1},
        {component::SILENCE, true, 500, true, 492, 26},
        {component::CUT, true, 500, true, 492, 26},
        {component::STOPGRAB, true, 500, false, 492, 26},
        {component::SILENCE, false, 5, true, 0, 26},
        {component::CUT, false, 500, true, 494, 26},
        {component::STOPGRAB, false, 500, false, 494, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "action " << c.action << (c.wave ? " wav" : " raw") << " bad " << c.bad);
        sim::Faults faults;
        faults.bad = {{c.bad, c.bad}};
        Start({.lengths = {1000, 200}, .faults = faults, .externalAspi = Aspi()});
        state().onErrorRetries = 0;
        state().onErrorAction = c.action;
        const Hresult result = c.wave ? GrabTrackToWav(core(), u"t") : GrabTrackToRaw(core(), u"t");
        ExpectManager();
        auto file = ReadFile(c.wave ? "t.wav" : "t.raw");
        if (c.wave) {
            ASSERT_GE(file.size(), 46u);
            EXPECT_EQ(Le32At(file, 42), file.size() - 46);
            EXPECT_EQ(Le32At(file, 4), file.size() - 8);
            file.erase(file.begin(), file.begin() + 46);
        }
        const auto audio = DiscBytes(0, 1000);
        const std::size_t before = std::size_t{c.failedFirst} * kSector;
        const std::size_t failed = std::size_t{c.failedCount} * kSector;
        EXPECT_TRUE(std::equal(file.begin(),
                               file.begin() + static_cast<std::ptrdiff_t>(std::min(before, file.size())),
                               audio.begin()));
        if (!c.succeeds) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
            EXPECT_EQ(file.size(), before); // the data before the failing block
        } else if (c.action == component::CUT) {
            EXPECT_EQ(result, 0);
            ASSERT_EQ(file.size(), audio.size() - failed); // the failed block only is dropped
            EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(before), file.end(),
                                   audio.begin() + static_cast<std::ptrdiff_t>(before + failed)));
        } else {
            EXPECT_EQ(result, 0);
            ASSERT_EQ(file.size(), audio.size()); // silence of the block's own length
            EXPECT_TRUE(AllZero(file, before, before + failed));
            EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(before + failed), file.end(),
                                   audio.begin() + static_cast<std::ptrdiff_t>(before + failed)));
        }
        TearDownDrive();
    }
}

// Attempt numbers (1-based) of one block before which the manager was
// reloaded, from the log of a plain WAVE grab.
std::vector<int> ReloadedBeforeAttempts(const std::vector<std::string>& lines, int retries) {
    std::vector<int> reloads;
    int attempt = 0;
    bool inBlock = false;
    for (const std::string& line : lines) {
        if (line.rfind("RetryNum = ", 0) == 0) {
            attempt = retries + 2 - std::stoi(line.substr(std::string_view("RetryNum = ").size()));
            inBlock = true;
        } else if (inBlock && line == "UnloadSCSI Manager") {
            reloads.push_back(attempt);
        }
    }
    return reloads;
}

TEST_P(GrabManagerTest, RetriesFireGrabRetryAndReloadTheManagerBeforeAttempts2And12And22) {
    struct Case {
        int retries;
        int badReads; // -1: the sector never reads
        int grabRetries;
        std::vector<int> reloads;
        bool good;
    } cases[] = {
        {0, -1, 0, {}, false},
        {1, -1, 1, {2}, false},
        {25, -1, 25, {2, 12, 22}, false},
        {4, 4, 4, {2}, true}, // good at its last attempt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        sim::Faults faults;
        faults.bad = {{700, 700}};
        faults.badRetries = c.badReads;
        Start({.lengths = {1000},
               .faults = faults,
               .externalAspi = Aspi(),
               .readType = component::CDRT_ATAPI2});
        state().onErrorRetries = c.retries;
        state().onErrorAction = component::SILENCE;
        ASSERT_EQ(GrabTrackToWav(core(), u"r"), 0);
        ExpectManager();
        EXPECT_EQ(sink.grabRetries, c.grabRetries);
        // The block at 700 is [700, 726) in the middle part of the grab.
        const auto lines = LogLinesFrom("dwCurrent= 700");
        ASSERT_FALSE(lines.empty());
        const auto end = std::find(lines.begin(), lines.end(), "dwCurrent= 726");
        EXPECT_EQ(ReloadedBeforeAttempts({lines.begin(), end}, c.retries), c.reloads);
        EXPECT_EQ(ReadsTouching(*drive, 700), c.retries + 1);
        const auto file = ReadFile("r.wav");
        ASSERT_EQ(file.size(), 46u + 1000 * kSector);
        EXPECT_EQ(AllZero(file, 46 + 700 * kSector, 46 + 726 * kSector), !c.good);
        TearDownDrive();
    }
}

TEST_F(GrabFileTest, ProgressEventsAndCancellationFromTheirHandlers) {
    Start({.lengths = {1000, 80, 110}});
    // About every hundredth of the track: the step is (1000 - 26) / 100 = 9
    // sectors processed. At the starts of the blocks at 9, 20, 30, 40 and
    // 50, then after each of the 35 blocks of 26 sectors (50 to 960), at 970,
    // 980, 990 and 999, and the final 100.
    ASSERT_EQ(GrabTrackToWav(core(), u"p"), 0);
    EXPECT_EQ(sink.grabBlocks.size(), 5u + 35 + 4 + 1);
    EXPECT_EQ(sink.grabBlocks.front(), 1);
    EXPECT_EQ(sink.grabBlocks.back(), 100);
    EXPECT_TRUE(std::is_sorted(sink.grabBlocks.begin(), sink.grabBlocks.end()));

    // A track shorter than framesPerRead + 100 sectors has a step of 0: an
    // event before every block and the final 100. 80 sectors: 10 single
    // sectors, 13 blocks of 5 from 10 to 75, 5 single sectors. 110 sectors:
    // 10 single, 8 of 5, one of 26 at 50, 5 of 5 from 76, 9 single.
    for (const auto& [track, blocks] : {std::pair{1, 10u + 13 + 5}, std::pair{2, 10u + 8 + 1 + 5 + 9}}) {
        SCOPED_TRACE(track);
        sink.grabBlocks.clear();
        state().trackIndex = track;
        ASSERT_EQ(GrabTrackToWav(core(), u"short"), 0);
        EXPECT_EQ(sink.grabBlocks.size(), blocks + 1);
    }

    // Cancelled from the first GrabBlock: success, the final event, a valid
    // file with the 9 sectors written before it.
    sink.grabBlocks.clear();
    state().trackIndex = 0;
    sink.onGrabBlock = [&](std::int32_t) { EXPECT_EQ(CancelGrab(core()), 0); };
    ASSERT_EQ(GrabTrackToWav(core(), u"c"), 0);
    EXPECT_EQ(sink.grabBlocks, (std::vector<std::int32_t>{1, 100}));
    EXPECT_EQ(ReadFile("c.wav").size(), 46u + 9 * kSector);
    EXPECT_EQ(PythonFrames("c.wav"), 9 * 588);
    sink.onGrabBlock = nullptr;

    EXPECT_NE(CancelGrab(core()), 0); // nothing runs
    EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
}

TEST_F(GrabFileTest, ParanoidFlushesTheCacheBeforeEveryBlock) {
    // PARANOID (6-sector blocks, synchronised): the first audio reads of
    // track 2 (from 300). The WAVE grab flushes at the block + 2000 with the
    // previous block's length and reads single sectors near the start; the
    // raw grab and streaming flush at sector 0 with 6 sectors, and their
    // second block is synchronised (from 306 - 3).
    using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Reads wave{{2300, 6}, {300, 1}, {2301, 1}, {301, 1}, {2302, 1}, {302, 1}};
    const Reads rawOrStream{{0, 6}, {300, 6}, {0, 6}, {303, 6}, {0, 6}, {306, 6}};
    for (int output = 0; output < 3; ++output) {
        SCOPED_TRACE(output);
        Start({.lengths = {300, 400}, .readType = component::CDRT_ATAPI2});
        ASSERT_EQ(PutGrabModePreset(core(), component::PARANOID), 0);
        state().trackIndex = 1;
        drive->ClearCommandLog();
        if (output == 0) {
            ASSERT_EQ(GrabTrackToWav(core(), u"p"), 0);
        } else if (output == 1) {
            ASSERT_EQ(GrabTrackToRaw(core(), u"p"), 0);
        } else {
            ASSERT_EQ(OpenTrack(core(), 2), 0);
            std::vector<std::int16_t> samples;
            ASSERT_EQ(ReadTrack(core(), 10 * 588, samples), 0);
            ASSERT_EQ(CloseTrack(core()), 0);
        }
        const Reads reads = testing::AudioReads(*drive);
        ASSERT_GE(reads.size(), 6u);
        EXPECT_EQ(Reads(reads.begin(), reads.begin() + 6), output == 0 ? wave : rawOrStream);
        TearDownDrive();
    }
}

TEST_F(GrabFileTest, CacheFlushBeforeEachRetryThenGrabRetry) {
    // Where the read before a retry goes and how long it is, and how long
    // the grab waits between it and GrabRetry.
    struct Case {
        const char* label;
        std::int32_t preset;
        bool wave;
        std::uint32_t bad;
        std::uint32_t flushAt, flushFrames;
        std::uint64_t pauseBeforeEvent;
    } cases[] = {
        {"plain WAVE, single-sector edge block", component::BURST, true, 5, 0, 1, 50},
        {"plain WAVE, middle block", component::BURST, true, 500, 0, 26, 50},
        {"plain raw", component::BURST, false, 5, 0, 26, 50},
        {"synchronised WAVE, 5-sector edge block at 30", component::SECURE, true, 30, 2030, 5, 0},
        {"synchronised raw", component::SECURE, false, 500, 0, 26, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim::Faults faults;
        faults.bad = {{c.bad, c.bad}};
        Start({.lengths = {1000, 200}, .faults = faults, .readType = component::CDRT_ATAPI2});
        ASSERT_EQ(PutGrabModePreset(core(), c.preset), 0);
        state().spinUpTime = 0;
        state().onErrorRetries = 1;
        state().onErrorAction = component::SILENCE;
        std::optional<sim::CommandRecord> last;
        std::uint64_t eventAt = 0;
        sink.onGrabRetry = [&] {
            last = drive->CommandLog().back();
            eventAt = core().platform().clock->TickCount();
        };
        ASSERT_EQ(c.wave ? GrabTrackToWav(core(), u"f") : GrabTrackToRaw(core(), u"f"), 0);
        EXPECT_EQ(sink.grabRetries, 1);
        ASSERT_TRUE(last.has_value());
        ASSERT_EQ(last->opcode(), 0xBE) << sim::FormatRecord(*last);
        const std::uint32_t lba = std::uint32_t{last->cdb[2]} << 24 | std::uint32_t{last->cdb[3]} << 16 |
                                  std::uint32_t{last->cdb[4]} << 8 | last->cdb[5];
        EXPECT_EQ(lba, c.flushAt);
        EXPECT_EQ(last->cdb[8], c.flushFrames);
        EXPECT_EQ(eventAt - last->startTick - last->durationMs, c.pauseBeforeEvent);
        sink.onGrabRetry = nullptr;
        TearDownDrive();
    }
}

TEST_P(GrabManagerTest, CancelGrabFromGrabRetryIssuesNoFurtherRead) {
    sim::Faults faults;
    faults.bad = {{600, 600}};
    Start({.lengths = {1000}, .faults = faults, .externalAspi = Aspi()});
    sink.onGrabRetry = [&] { EXPECT_EQ(CancelGrab(core()), 0); };
    ASSERT_EQ(GrabTrackToRaw(core(), u"c"), 0);
    ExpectManager();
    EXPECT_EQ(sink.grabRetries, 1);
    EXPECT_EQ(ReadsTouching(*drive, 600), 1);
    EXPECT_EQ(ReadFile("c.raw").size(), 598u * kSector); // the blocks before [598, 624)
    EXPECT_EQ(sink.grabBlocks.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Managers, GrabManagerTest,
                         ::testing::Values(testing::Manager::PassThrough, testing::Manager::Aspi),
                         testing::ManagerName);

TEST_F(GrabFileTest, FileFailuresAnswerFileAccess) {
    Start({.lengths = {1000}});
    testing::DiskFiles files;
    platform::Files* const own = tp.platform().files;
    tp.platform().files = &files;
    struct Restore {
        platform::Platform& p;
        platform::Files* files;
        ~Restore() { p.files = files; }
    } restore{tp.platform(), own};

    // The file cannot be created, or its header not written: nothing runs.
    for (bool headerFails : {false, true}) {
        SCOPED_TRACE(headerFails);
        files.failWrites = headerFails;
        const std::u16string name = headerFails ? u"h" : u"no-such-folder/x";
        EXPECT_NE(GrabTrackToWav(core(), name), 0);
        EXPECT_EQ(state().lastError, component::FILEACCESS);
        EXPECT_EQ(state().operationInProgress, 0);
        EXPECT_TRUE(sink.grabBlocks.empty());
    }
    files.failWrites = false;

    // A write fails during the grab (from the first progress event on): the
    // grab stops, finishes the file with what was written and answers
    // FILEACCESS. Writes work again for the finish (after GrabBlock(100)).
    sink.onGrabBlock = [&](std::int32_t percent) { files.failWrites = percent != 100; };
    for (bool wave : {true, false}) {
        SCOPED_TRACE(wave);
        sink.grabBlocks.clear();
        EXPECT_NE(wave ? GrabTrackToWav(core(), u"w") : GrabTrackToRaw(core(), u"w"), 0);
        EXPECT_EQ(state().lastError, component::FILEACCESS);
        EXPECT_EQ(sink.grabBlocks, (std::vector<std::int32_t>{wave ? 1 : 3, 100}));
        EXPECT_EQ(state().operationInProgress, 0);
        const auto audio = DiscBytes(0, 1000);
        auto bytes = files.Read(wave ? "w.wav" : "w.raw");
        if (wave) {
            // Nine single sectors before the first event at sector 9.
            ASSERT_EQ(bytes.size(), 46u + 9 * kSector);
            EXPECT_EQ(Le32At(bytes, 4), 9u * kSector + 38);
            EXPECT_EQ(Le32At(bytes, 42), 9u * kSector);
            bytes.erase(bytes.begin(), bytes.begin() + 46);
        } else {
            ASSERT_EQ(bytes.size(), 26u * kSector); // the first block, before the event
        }
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), audio.begin()));
    }
}

TEST_F(GrabFileTest, RefusalsWhileATrackIsOpen) {
    Start({.lengths = {300}});
    ASSERT_EQ(OpenTrack(core(), 1), 0);
    EXPECT_NE(GrabTrackToWav(core(), u"x"), 0);
    EXPECT_EQ(state().lastError, component::BUSY);
    EXPECT_NE(GrabTrackToRaw(core(), u"x"), 0);
    EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
    EXPECT_FALSE(tp.platform().files->Exists("x.wav"));
    EXPECT_EQ(CloseTrack(core()), 0);
}

TEST_F(GrabFileTest, StreamingMembersCalledFromAGrabsHandlersAreRefused) {
    Start({.lengths = {300}});
    bool tried = false;
    sink.onGrabBlock = [&](std::int32_t) {
        if (tried) {
            return;
        }
        tried = true;
        std::vector<std::int16_t> samples{1};
        std::int32_t position = 77;
        EXPECT_NE(OpenTrack(core(), 1), 0);
        EXPECT_EQ(state().lastError, component::BUSY);
        EXPECT_NE(CloseTrack(core()), 0); // a grab is not an open track
        EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
        EXPECT_NE(SeekTrack(core(), 0, component::BEGIN_POS, position), 0);
        EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
        EXPECT_TRUE(samples.empty());
        EXPECT_NE(GrabTrackToWav(core(), u"inner"), 0);
        EXPECT_EQ(state().lastError, component::BUSY);
        // The refusals share lastError with the grab, which reports it at
        // its end; a host that tries members from a handler clears it.
        state().lastError = component::NOERRORS;
    };
    ASSERT_EQ(GrabTrackToWav(core(), u"outer"), 0);
    EXPECT_TRUE(tried);
    const auto file = ReadFile("outer.wav");
    ASSERT_EQ(file.size(), 46u + 300 * kSector);
    const auto audio = DiscBytes(0, 300);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 46));
    EXPECT_FALSE(tp.platform().files->Exists("inner.wav"));
}

TEST_F(GrabFileTest, CancelGrabFromAGrabBlockOfASafeModeRest) {
    // A grab period of 0: the drive rests before the first block, firing
    // GrabBlock every 100 ms; a cancel there ends the grab with nothing read.
    Start({.lengths = {1000}});
    state().safeMode = 1;
    state().safeModeGrabTime = 0;
    state().safeModeCoolDownTime = 1000;
    sink.onGrabBlock = [&](std::int32_t percent) {
        if (percent != 100) {
            EXPECT_EQ(CancelGrab(core()), 0);
        }
    };
    drive->ClearCommandLog();
    const std::uint64_t before = tp.clock().Elapsed();
    ASSERT_EQ(GrabTrackToWav(core(), u"rest"), 0);
    EXPECT_EQ(sink.grabBlocks, (std::vector<std::int32_t>{0, 100}));
    EXPECT_EQ(tp.clock().Elapsed() - before, 100u + 100); // the reload pause, one rest sleep
    EXPECT_TRUE(testing::AudioReads(*drive).empty());
    EXPECT_EQ(ReadFile("rest.wav").size(), 46u);
}

TEST_F(GrabFileTest, PacingAndSafeModeRestsInVirtualTime) {
    // PLAY: 39 blocks of up to 26 sectors at 32x, 10 ms each; 100 ms pause
    // around the manager reload before the grab. An event before each block
    // but the first, and the final 100.
    struct Case {
        bool safeMode;
        std::uint64_t elapsed;
        std::size_t events;
    } cases[] = {
        {false, 100 + 39 * 10, 38 + 1},
        // Rests of 300 ms (three sleeps of 100, an event each) before blocks
        // 10, 20 and 30, when the grab period of 95 ms has run out; the rest
        // takes the place of its block's pacing.
        {true, 100 + 39 * 10 + 3 * (300 - 10), 38 + 1 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.safeMode);
        Start({.lengths = {1000}});
        ASSERT_EQ(PutGrabModePreset(core(), component::PLAY), 0);
        state().spinUpTime = 0;
        state().safeMode = c.safeMode ? 1 : 0;
        state().safeModeGrabTime = 95;
        state().safeModeCoolDownTime = 250;
        const std::uint64_t before = tp.clock().Elapsed();
        ASSERT_EQ(GrabTrackToRaw(core(), u"paced"), 0);
        EXPECT_EQ(tp.clock().Elapsed() - before, c.elapsed);
        EXPECT_EQ(sink.grabBlocks.size(), c.events);
        TearDownDrive();
    }
}

} // namespace
} // namespace kv::extract
