/*
 * Runs the track streaming functions against a simulated drive and a virtual clock. A test calls
 * Start to set up disc, faults and read type, adjusts fields of state(), then goes through
 * OpenTrack, ReadTrack or SeekTrack, and CloseTrack, all on the same core(). Results are checked
 * from several sides: the samples against DiscBytes, the shared state, the events collected by
 * sink, the component's log, and the drive's own command log. OpenTrack already loads the first
 * block, so the first ReadTrack need not touch the drive. Tests that loop over cases call
 * TearDownDrive before the next Start.
 */
#include "extract/streaming.h"

#include "device/cd_handle.h"
#include "extract/block_reader.h"
#include "extract/track_to_file.h"

#include "tests/extract/extract_fixture.h"
#include <cstring>

namespace kv::extract {
namespace {

using testing::kSector;

// Adds a read-to-the-end helper to the common extraction fixture; a test must have opened a track
// before using it, because without one the first read comes back empty and the result is no bytes.
class StreamingTest : public testing::ExtractTest {
protected:
    // Reads the open track in pieces of `piece` samples until an empty array.
    std::vector<std::uint8_t> ReadAll(std::int32_t piece, int* calls = nullptr) {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> samples;
        // The bound keeps a ReadTrack that never returns an empty array from hanging the test. A
        // failed read is recorded by EXPECT_EQ but does not leave the loop by itself.
        for (int call = 0; call < 100000; ++call) {
            EXPECT_EQ(ReadTrack(core(), piece, samples), 0);
            if (samples.empty()) {
                break;
            }
            // Counted after the empty check, so the final call that only signals the end is left
            // out.
            if (calls != nullptr) {
                ++*calls;
            }
            const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
            // A sample is a left and right pair of 16-bit values, so the array has two elements
            // per sample and each element two bytes: 588 samples give 1176 elements and 2352
            // bytes, one sector.
            bytes.insert(bytes.end(), raw, raw + samples.size() * 2);
        }
        return bytes;
    }
};

TEST_F(StreamingTest, HandsOutEveryRealSampleOfTheTrackAndThenEnds) {
    // The second length is not a multiple of the 26-sector block, nor is the first, so both tracks
    // end in a short block.
    Start({.lengths = {1000, 1013}});
    for (std::int32_t track : {1, 2}) {
        SCOPED_TRACE(track);
        ASSERT_EQ(OpenTrack(core(), track), 0);
        // Track numbers start at 1 while the entries are indexed from 0.
        const component::TrackEntry& entry = state().trackTable.entries[static_cast<std::size_t>(track - 1)];
        int calls = 0;
        // A piece of 4119 samples fits neither sectors nor blocks, so reads straddle both borders.
        // The 588000 samples of track 1 take 142 full pieces and a last one of 3102, which must
        // come back short rather than padded.
        const auto bytes = ReadAll(588 * 7 + 3, &calls);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(entry.sectorCount) * kSector);
        EXPECT_TRUE(bytes == DiscBytes(entry.firstSector, static_cast<std::uint32_t>(entry.sectorCount)));
        // One EndReadTrack event belongs to each call that delivered samples; the empty call at
        // the end raises none.
        EXPECT_EQ(sink.endReadTracks.size(), static_cast<std::size_t>(calls));
        EXPECT_EQ(CloseTrack(core()), 0);
        // The sink keeps collecting across tracks, so the list is emptied before the next track
        // compares its size with its own call count.
        sink.endReadTracks.clear();
    }
}

TEST_F(StreamingTest, RefusalsAndEmptyAnswers) {
    Start({.lengths = {300, 300}});
    // Filled beforehand, so that an empty array afterwards shows ReadTrack cleared it.
    std::vector<std::int16_t> samples{1, 2};
    EXPECT_EQ(ReadTrack(core(), 588, samples), 0); // no track open
    EXPECT_TRUE(samples.empty());
    // With two tracks on the disc, 0 and 3 are the nearest numbers outside the range.
    for (std::int32_t bad : {0, 3}) {
        EXPECT_NE(OpenTrack(core(), bad), 0);
        EXPECT_EQ(state().lastError, component::INVALIDPARAM);
        // A refused open must also give up the in-progress mark, otherwise the valid OpenTrack
        // below could be taken for a nested operation.
        EXPECT_EQ(state().operationInProgress, 0);
    }
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    // One track can be open at a time; asking for another is refused as BUSY and leaves the open
    // one in place, which the successful CloseTrack further down relies on.
    EXPECT_NE(OpenTrack(core(), 1), 0);
    EXPECT_EQ(state().lastError, component::BUSY);
    // A count of zero or less is not an error: the call succeeds and hands out nothing.
    for (std::int32_t n : {0, -5}) {
        EXPECT_EQ(ReadTrack(core(), n, samples), 0);
        EXPECT_TRUE(samples.empty());
    }
    EXPECT_EQ(CloseTrack(core()), 0);
    // Closing is not idempotent: the second call fails because no track is open any more.
    EXPECT_NE(CloseTrack(core()), 0);
    EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
    // After a close none of the stream's buffers or its lock may remain set.
    EXPECT_FALSE(state().stream.readBlock || state().stream.grabBuffer || state().stream.streamLock);
}

TEST_F(StreamingTest, RefusalsWhileAMediaChangeWaitsWithATrackOpen) {
    Start({.lengths = {300, 300}});
    ASSERT_EQ(OpenTrack(core(), 1), 0);
    // Sets the flag directly instead of changing the disc, so the streaming calls meet a pending
    // change with everything else still in order.
    state().mediaChangePending = 1;
    std::vector<std::int16_t> samples{1};
    // A marker value: a refused SeekTrack must not write its output parameter.
    std::int32_t position = 77;
    // The calls run in this order on one open track. None of them may close it or move it, because
    // the read after the loop expects the first sector.
    struct Case {
        const char* member;
        std::function<Hresult()> call;
        std::int32_t error; // lastError afterwards; NOERRORS: success
    } cases[] = {
        {"ReadTrack", [&] { return ReadTrack(core(), 588, samples); }, component::INVALIDOPERATION},
        {"SeekTrack", [&] { return SeekTrack(core(), 0, component::BEGIN_POS, position); }, component::BUSY},
        {"OpenTrack", [&] { return OpenTrack(core(), 2); }, component::BUSY},
        {"GrabTrackToWav", [&] { return GrabTrackToWav(core(), u"m"); }, component::BUSY},
        {"GrabTrackToRaw", [&] { return GrabTrackToRaw(core(), u"m"); }, component::BUSY},
        {"CancelGrab", [&] { return CancelGrab(core()); }, component::BUSY},
        // A preset put while a track is open succeeds without effect, before
        // the media test.
        {"GrabModePreset", [&] { return PutGrabModePreset(core(), component::PLAY); }, component::NOERRORS},
        {"CloseTrack", [&] { return CloseTrack(core()); }, component::BUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // The return value and lastError must agree: a nonzero result exactly when an error is
        // expected. The preset case also shows that a success resets the error left by the call
        // before it.
        EXPECT_EQ(c.call() != 0, c.error != component::NOERRORS);
        EXPECT_EQ(state().lastError, c.error);
    }
    // ReadTrack empties its output even when it refuses, so the one element put in at the start is
    // gone.
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(position, 77);
    EXPECT_EQ(state().grabModePreset, component::BURST);
    // The refused grabs must stop before they create their output files.
    EXPECT_FALSE(tp.platform().files->Exists("m.wav") || tp.platform().files->Exists("m.raw"));
    // The track stayed open through all of it.
    state().mediaChangePending = 0;
    // Reading works again as soon as the flag is cleared, and it begins at sector 0, so the
    // refused calls consumed nothing.
    EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(samples.size() == 2u * 588 &&
                std::memcmp(samples.data(), DiscBytes(0, 1).data(), static_cast<std::size_t>(kSector)) == 0);
    // A cancelled stream answers before the media test.
    ASSERT_EQ(CancelGrab(core()), 0);
    state().mediaChangePending = 1;
    EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(samples.empty());
    // Cleared first because CloseTrack would otherwise be refused as BUSY, as in the table above.
    state().mediaChangePending = 0;
    EXPECT_EQ(CloseTrack(core()), 0);
}

// Track 2 begins at sector 300 and has 1000 sectors, so the logged last block, 1300, is the one
// after its end. The log texts are compared exactly, including their double spaces.
TEST_F(StreamingTest, LogOfOpenTrackAndReadTrack) {
    Start({.lengths = {300, 1000}});
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    const auto lines = LogLinesFrom("\tMethod OpenTrack:");
    const std::vector<std::string> expected{"\tMethod OpenTrack:", "",         "Media State", "Status",
                                            "SCSI Manager",        "trackNum", "Test"};
    // Guards the iterator arithmetic below, which needs at least seven lines.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), expected);
    for (const char* line : {"Track:  2", "Lock Drive", "First Track Block: 300", "Last  Track Block: 1300",
                             "Allocate Internal Buffer Memory", "Set CD Speed in: 32",
                             "Prebuffering Track Data for Read", "\tMethod OpenTrack complete."}) {
        // Only presence is checked for these lines; their order is the subject of the next test.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    std::vector<std::int16_t> samples;
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0); // served from the prebuffered block
    const std::string rule(64, '_');
    // The remainder of 588000 is 1000 * 588 and is logged before this call's samples are taken
    // off. No refill lines appear, which shows that the block loaded by OpenTrack was enough.
    EXPECT_EQ(
        LogLinesFrom("\tMethod ReadTrack:"),
        (std::vector<std::string>{"\tMethod ReadTrack:", "", "SamplReminder =  588000", "nSamples =  588",
                                  "Samples to Read: 588", "", "\tMethod ReadTrack complete.", rule}));
    EXPECT_EQ(CloseTrack(core()), 0);
}

TEST_F(StreamingTest, LogOfSpinUpSeekTrackTheTracksEndAndCloseTrack) {
    Start({.lengths = {300, 1000}});
    // The preset has to be put before OpenTrack, since it has no effect while a track is open.
    ASSERT_EQ(PutGrabModePreset(core(), component::PLAY), 0); // spins up 100 ms, kills the cache
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    auto lines = LogLinesFrom("Allocate Internal Buffer Memory");
    // Gives the index of a line, or lines.size() when it is absent. The chain of comparisons below
    // ends with a check against the size, so all four lines must be present as well as in order.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("Kill Drive Cache data"), at("Set CD Speed in: 32"));
    EXPECT_LT(at("Set CD Speed in: 32"), at("Spin Up Drive"));
    EXPECT_LT(at("Spin Up Drive"), at("Prebuffering Track Data for Read"));
    EXPECT_LT(at("Prebuffering Track Data for Read"), static_cast<std::ptrdiff_t>(lines.size()));

    const std::string rule(64, '_');
    std::int32_t position = 0;
    // 588 samples before the end is the start of the last sector, which leaves exactly one read
    // before the track is exhausted.
    ASSERT_EQ(SeekTrack(core(), -588, component::END_POS, position), 0);
    EXPECT_EQ(LogLinesFrom("\tMethod SeekTrack. Parameter nSamples =  -588"),
              (std::vector<std::string>{"\tMethod SeekTrack. Parameter nSamples =  -588", "", "",
                                        "\tMethod SeekTrack complete.", rule}));
    std::vector<std::int16_t> samples;
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0); // the last sector
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(samples.empty());
    // At the end of the track the log stops after the end message, without the completion line and
    // rule that a read with samples writes.
    EXPECT_EQ(
        LogLinesFrom("\tMethod ReadTrack:"),
        (std::vector<std::string>{"\tMethod ReadTrack:", "", "SamplReminder =  0", "End Of track Reached."}));

    ASSERT_EQ(CloseTrack(core()), 0);
    // The whole closing sequence is fixed: the drive is unlocked before the buffers are freed and
    // the drive is tested last.
    EXPECT_EQ(
        LogLinesFrom("\tMethod CloseTrack:"),
        (std::vector<std::string>{"\tMethod CloseTrack:", "", "UnLock Drive", "Free Internal Buffer Memory",
                                  "Test Drive Ready", "", "\tMethod CloseTrack complete.", rule}));
}

TEST_F(StreamingTest, LogOfARefillAndOfARetryCancelledFromGrabRetry) {
    sim::Faults faults;
    // Sector 378 is the first of the block [378, 404), since blocks of 26 run from 300 and 378 =
    // 300 + 3 * 26. The blocks before it read normally.
    faults.bad = {{378, 378}};
    Start({.lengths = {300, 1000}, .faults = faults, .readType = component::CDRT_ATAPI2});
    state().onErrorRetries = 5;
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    std::vector<std::int16_t> samples;
    // Uses up exactly the block that OpenTrack loaded, sectors 300 to 325, so the next call has to
    // refill from 326.
    ASSERT_EQ(ReadTrack(core(), 26 * 588, samples), 0); // the prebuffered block
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0);      // a refill
    const std::string rule(64, '_');
    const std::vector<std::string> bufInit26{"BufInit Method. Num frames: 26", "BufInit Method End.", ""};
    const std::vector<std::string> bufInit53{"BufInit Method. Num frames: 53", "BufInit Method End.", ""};
    // The remainder is 588000 - 26 * 588 = 572712. The refill covers 326 to 351, so the current
    // block is then 352, and its length is 26 * 2352 = 61152 bytes.
    std::vector<std::string> expected{"\tMethod ReadTrack:",
                                      "",
                                      "SamplReminder =  572712",
                                      "nSamples =  588",
                                      "Samples to Read: 588",
                                      "Prebuffer New Block Data",
                                      "Current Track Block to Read Internal Buffer: 326"};
    expected.insert(expected.end(), bufInit53.begin(), bufInit53.end());
    expected.insert(expected.end(), bufInit26.begin(), bufInit26.end());
    for (const char* line :
         {"Read.", "End Read. Check Time.", "Read Method Return", "dwCurrent =  352", "dwEnd =  1300",
          "Grab Buffer Len (bytes):  61152", "", "\tMethod ReadTrack complete."}) {
        expected.emplace_back(line);
    }
    expected.push_back(rule);
    // Two ReadTrack calls have been logged by now; LogLinesFrom starts at the latest one and runs
    // to the end of the log.
    EXPECT_EQ(LogLinesFrom("\tMethod ReadTrack:"), expected);

    // The block at 378 fails; the handler of the first GrabRetry cancels.
    // The call ends as cancelled, with the samples so far and no event.
    sink.endReadTracks.clear();
    // Before the event: 50 ms after the failed read, a read of 26 sectors at 0.
    std::vector<sim::CommandRecord> beforeEvent;
    // The command log is copied before cancelling, because the order and timing of the commands
    // ahead of the event are what is checked. The copy needs at least two records in the log.
    sink.onGrabRetry = [&] {
        const auto log = drive->CommandLog();
        beforeEvent.assign(log.end() - 2, log.end());
        EXPECT_EQ(CancelGrab(core()), 0);
    };
    // Position is now sector 327, as 27 sectors have been read. The 200 sectors asked for would
    // reach past the bad block, and 327 to 377 are the 51 that can still be delivered.
    ASSERT_EQ(ReadTrack(core(), 200 * 588, samples), 0);
    EXPECT_EQ(sink.grabRetries, 1);
    ASSERT_EQ(beforeEvent.size(), 2u);
    EXPECT_EQ(beforeEvent[0].outcome, sim::Outcome::CheckCondition) << sim::FormatRecord(beforeEvent[0]);
    // Bytes 2 to 5 of this read command hold the sector address and bytes 6 to 8 the number of
    // sectors, so byte 5 is the lowest address byte and byte 8 the lowest count byte.
    EXPECT_EQ(beforeEvent[1].cdb[5], 0);
    EXPECT_EQ(beforeEvent[1].cdb[8], 26);
    // The start of the second read minus the end of the first, which is its start plus its
    // duration, is the pause between them.
    EXPECT_EQ(beforeEvent[1].startTick - beforeEvent[0].startTick - beforeEvent[0].durationMs, 50u);
    EXPECT_TRUE(sink.endReadTracks.empty());
    // A cancelled call still returns an array of the full requested size; the part that was never
    // read, 149 sectors, is zero.
    ASSERT_EQ(samples.size(), 2u * 200 * 588);
    const auto* got = reinterpret_cast<const std::uint8_t*>(samples.data());
    EXPECT_TRUE(std::equal(got, got + 51 * kSector, DiscBytes(327, 51).begin()));
    EXPECT_TRUE(std::all_of(got + 51 * kSector, got + 200 * 588 * 4, [](std::uint8_t b) { return b == 0; }));
    expected = {"Current Track Block to Read Internal Buffer: 378"};
    expected.insert(expected.end(), bufInit53.begin(), bufInit53.end());
    expected.insert(expected.end(), bufInit26.begin(), bufInit26.end());
    // The second "Read." is logged ahead of the GrabRetry event, so it appears although the
    // cancelled attempt never reaches the drive; the count of reads touching 378 below stays at 1.
    for (const char* line :
         {"Read.", "End Read. Check Time.", "Read.", "Cancel Grab!", "Cancel Grab!", "Leave Read Method!",
          "Read Method Return", "Leave Fill Grab Buffer!", "Read Track Cancelled!", "Return ReadTrack"}) {
        expected.emplace_back(line);
    }
    EXPECT_EQ(LogLinesFrom("Current Track Block to Read Internal Buffer: 378"), expected);
    EXPECT_EQ(testing::ReadsTouching(*drive, 378), 1); // no further read for the block
    // The handler captures locals of this test by reference, so it is removed before they go out
    // of scope.
    sink.onGrabRetry = nullptr;
    EXPECT_EQ(CloseTrack(core()), 0);
}

TEST_F(StreamingTest, SeekTrackCases) {
    Start({.lengths = {300, 1000}});
    const std::uint32_t first = 300;
    const std::int32_t trackSamples = 1000 * 588;
    // Each case opens the track anew, so CURRENT_POS counts from 0: the block loaded in advance
    // does not count as a move. Positions are held within 0 and 588000. Reading resumes at the
    // start of the sector that holds the position: 1000 / 588 is 1, so sector 301, although 1000
    // is what is reported.
    struct Case {
        std::int32_t samples;
        std::int32_t origin;
        std::int32_t position;                   // CurrentSamples afterwards
        std::optional<std::uint32_t> nextSector; // the sector the next samples come from; none: empty
    } cases[] = {
        {1000, component::BEGIN_POS, 1000, first + 1},
        {-1000000, component::BEGIN_POS, 0, first},
        {0, component::END_POS, trackSamples, std::nullopt},
        {-588, component::END_POS, trackSamples - 588, first + 999},
        {588 * 3 + 5, component::CURRENT_POS, 588 * 3 + 5, first + 3},
        {5000000, component::CURRENT_POS, trackSamples, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " from " << c.origin);
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        std::int32_t position = -1;
        ASSERT_EQ(SeekTrack(core(), c.samples, c.origin, position), 0);
        EXPECT_EQ(position, c.position);
        std::vector<std::int16_t> samples;
        ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
        // A position at the very end is a valid seek result, but the read after it succeeds with
        // an empty array.
        if (c.nextSector) {
            ASSERT_EQ(samples.size(), 2u * 588);
            EXPECT_TRUE(std::memcmp(samples.data(), DiscBytes(*c.nextSector, 1).data(), kSector) == 0);
        } else {
            EXPECT_TRUE(samples.empty());
        }
        ASSERT_EQ(CloseTrack(core()), 0);
    }

    // An origin outside the enumeration changes nothing.
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    std::int32_t untouched = 12345;
    // The call still reports success for origin 7; only the unwritten output parameter and the
    // full read below show that nothing moved.
    EXPECT_EQ(SeekTrack(core(), 5, 7, untouched), 0);
    EXPECT_EQ(untouched, 12345);
    // A drained track reads again from its start after a seek to 0.
    EXPECT_EQ(ReadAll(100000).size(), 1000u * kSector);
    std::vector<std::int16_t> samples;
    EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(samples.empty());
    std::int32_t position = -1;
    // Reaching the end does not close the stream, so a seek can bring it back without a new
    // OpenTrack.
    ASSERT_EQ(SeekTrack(core(), 0, component::BEGIN_POS, position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(ReadAll(5000) == DiscBytes(first, 1000));
    EXPECT_EQ(CloseTrack(core()), 0);
    // After the close a seek fails, unlike ReadTrack, which answers an absent stream with success
    // and an empty array.
    EXPECT_NE(SeekTrack(core(), 0, component::BEGIN_POS, position), 0);
    EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
}

// Unreadable sectors fail under either SCSI manager.
class StreamingManagerTest : public StreamingTest, public ::testing::WithParamInterface<testing::Manager> {
protected:
    bool Aspi() const { return GetParam() == testing::Manager::Aspi; }
    // The reads went through the manager the test asked for.
    void ExpectManager() const {
        EXPECT_EQ(device::CurrentManager(),
                  Aspi() ? device::ActiveManager::AspiLibrary : device::ActiveManager::PassThrough);
    }
};

TEST_P(StreamingManagerTest, ErrorActionsOnAnUnreadableSector) {
    // Blocks of 26 from 300: sector 400 lies in [378, 404).
    struct Case {
        std::int32_t action;
        std::int32_t failure; // lastError of the call that meets the block
    } cases[] = {{component::SILENCE, 0},
                 {component::CORRECT, 0},
                 {component::CUT, 0},
                 {component::STOPGRAB, component::INVALIDOPERATION},
                 {7, component::INPDRIVER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        sim::Faults faults;
        faults.bad = {{400, 400}};
        faults.badRetries = 1; // readable from its second read on
        Start({.lengths = {300, 1000},
               .faults = faults,
               .externalAspi = Aspi(),
               .readType = component::CDRT_ATAPI2});
        // No retries, so the single failed read settles the fate of the block and the error action
        // applies at once.
        state().onErrorRetries = 0;
        state().onErrorAction = c.action;
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        ExpectManager();
        std::vector<std::uint8_t> stream;
        std::vector<std::int16_t> samples;
        // 78 sectors, then the call that reaches the bad block.
        ASSERT_EQ(ReadTrack(core(), 78 * 588, samples), 0);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
        stream.insert(stream.end(), raw, raw + samples.size() * 2);
        const Hresult met = ReadTrack(core(), 26 * 588, samples);
        EXPECT_EQ(sink.endReadTracks.back(), 1); // a block failed during this call
        EXPECT_EQ(state().lastError, c.failure);
        EXPECT_EQ(met != 0, c.failure != 0);
        ASSERT_EQ(samples.size(), 2u * 26 * 588);
        raw = reinterpret_cast<const std::uint8_t*>(samples.data());
        const auto audio = DiscBytes(300, 1000);
        // Returns the 26 sectors that begin at the given offset within track 2, not at a disc
        // address: block(104) starts at sector 404.
        const auto block = [&](std::size_t sector) {
            return std::vector<std::uint8_t>(audio.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                                             audio.begin() +
                                                 static_cast<std::ptrdiff_t>((sector + 26) * kSector));
        };
        const std::vector<std::uint8_t> got(raw, raw + 26 * kSector);
        EXPECT_TRUE(stream == std::vector<std::uint8_t>(audio.begin(), audio.begin() + 78 * kSector));
        if (c.action == component::SILENCE || c.action == component::CORRECT || c.failure != 0) {
            // Silence in its place, or nothing handed out (zeros) when stopped.
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_TRUE(got == block(104)); // CUT: the block after it
        }
        // After a stop the next refill tries the same block again (now readable).
        ASSERT_EQ(ReadTrack(core(), 26 * 588, samples), 0);
        EXPECT_EQ(sink.endReadTracks.back(), 0);
        const std::vector<std::uint8_t> next(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                             reinterpret_cast<const std::uint8_t*>(samples.data()) +
                                                 26 * kSector);
        // Offset 78 repeats the block after a stop. After CUT the previous call already handed out
        // offset 104, so 130 follows. With silence the failed block took up its own place in time,
        // so the stream goes on at 104.
        EXPECT_TRUE(next == block(c.failure != 0 ? 78 : c.action == component::CUT ? 130 : 104));
        EXPECT_EQ(CloseTrack(core()), 0);
        // The next case needs a new drive with fresh faults; the sector becomes readable after its
        // first read, so a reused drive would not fail again.
        TearDownDrive();
    }
}

TEST_F(StreamingTest, CutReadsOnPastARunOfFailingBlocks) {
    // Blocks of 26 from 300. A run of three failing blocks in the middle: one
    // refill reads on to the block after them. A run of the last four blocks
    // (the last of 12 sectors): the refill reaches the end with nothing, the
    // call hands out zeros and the stream has ended.
    struct Case {
        // Both runs begin on a block border, as 378 = 300 + 3 * 26 and 1210 = 300 + 35 * 26. That
        // lets the first ReadTrack stop exactly in front of the failing blocks.
        std::uint32_t badFirst, badLast;
        std::int32_t errorFrames;
        std::optional<std::uint32_t> next; // sector the call's samples come from; none: zeros
    } cases[] = {{378, 455, 78, 456}, {1210, 1299, 26 * 3 + 12, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badFirst);
        sim::Faults faults;
        faults.bad = {{c.badFirst, c.badLast}};
        Start({.lengths = {300, 1000}, .faults = faults, .readType = component::CDRT_ATAPI2});
        state().onErrorRetries = 0;
        state().onErrorAction = component::CUT;
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        std::vector<std::int16_t> samples;
        const std::int32_t before = static_cast<std::int32_t>(c.badFirst - 300);
        ASSERT_EQ(ReadTrack(core(), before * 588, samples), 0);
        sink.endReadTracks.clear();
        ASSERT_EQ(ReadTrack(core(), 26 * 588, samples), 0);
        ASSERT_EQ(samples.size(), 2u * 26 * 588);
        // One event for the whole call, with the value 1, however many blocks failed during the
        // refill.
        EXPECT_EQ(sink.endReadTracks, std::vector<std::int32_t>{1});
        // Counts the sectors of every block that was cut, not only the unreadable ones of one
        // block: 3 * 26 = 78, or 3 * 26 + 12 = 90 at the end of the track.
        EXPECT_EQ(state().stream.errorFrames, c.errorFrames);
        const auto* got = reinterpret_cast<const std::uint8_t*>(samples.data());
        if (c.next) {
            const auto audio = DiscBytes(*c.next, 26);
            EXPECT_TRUE(std::equal(audio.begin(), audio.end(), got));
        } else {
            EXPECT_TRUE(std::all_of(got, got + 26 * kSector, [](std::uint8_t b) { return b == 0; }));
            const auto lines = LogLinesFrom("Grab Buffer Len (bytes):  0");
            // A refill that ends with 0 bytes sends ReadTrack back for more, and the attempt at
            // 1300, the track's end, finds the buffer marked as last. The minimum keeps the copied
            // range inside the log if it is shorter than expected.
            EXPECT_EQ(
                std::vector<std::string>(lines.begin(),
                                         lines.begin() + std::min<std::size_t>(lines.size(), 5)),
                (std::vector<std::string>{"Grab Buffer Len (bytes):  0", "Prebuffer New Block Data",
                                          "Current Track Block to Read Internal Buffer: 1300",
                                          "Current Internal Buffer is last!", "There was an error frames!"}));
            // The cut blocks moved the position to the end: nothing is left.
            ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
            EXPECT_TRUE(samples.empty());
        }
        EXPECT_EQ(CloseTrack(core()), 0);
        TearDownDrive();
    }
}

// Retries are set to 5, yet one GrabRetry event is expected. That difference is what tells an
// immediate failure from a block that used up its attempts.
TEST_F(StreamingTest, BlockFailsAtOnceWhenTheReloadFindsNoDrive) {
    // The drive goes away at the first retry: the reload before attempt 2
    // makes no handle, so the block fails without further attempts and the
    // error action applies.
    struct Case {
        std::int32_t action;
        std::int32_t failure;
    } cases[] = {{component::SILENCE, component::NOERRORS},
                 {component::STOPGRAB, component::INVALIDOPERATION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        sim::Faults faults;
        faults.bad = {{400, 400}};
        Start({.lengths = {300, 1000}, .faults = faults, .readType = component::CDRT_ATAPI2});
        state().onErrorRetries = 5;
        state().onErrorAction = c.action;
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        std::vector<std::int16_t> samples;
        ASSERT_EQ(ReadTrack(core(), 78 * 588, samples), 0);
        sink.onGrabRetry = [&] {
            // The test searches the letters for its own drive instead of assuming one, and
            // detaches it wherever it is found.
            for (char letter = 'D'; letter <= 'Z'; ++letter) {
                if (tp.devices().DriveAt(letter) == drive) {
                    tp.devices().Detach(letter);
                }
            }
        };
        const Hresult met = ReadTrack(core(), 26 * 588, samples);
        EXPECT_EQ(met != 0, c.failure != component::NOERRORS);
        EXPECT_EQ(state().lastError, c.failure);
        EXPECT_EQ(sink.grabRetries, 1);
        // The old handle was released for the reload and no new one could be made, so the state
        // must hold 0 rather than a stale handle.
        EXPECT_EQ(state().cdHandle, 0);
        EXPECT_EQ(sink.endReadTracks.back(), 1);
        ASSERT_EQ(samples.size(), 2u * 26 * 588);
        // Both actions hand out a full array of zeros here; they differ in the return value and
        // lastError alone.
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; }));
        const auto lines = LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Reload Manager Failed!"), lines.end());
        // The next call finds no handle and cannot make one.
        EXPECT_NE(ReadTrack(core(), 588, samples), 0);
        EXPECT_EQ(state().lastError, component::ASPIDRIVER);
        EXPECT_TRUE(samples.empty());
        sink.onGrabRetry = nullptr;
        // Closing must succeed without a working handle, or the stream could never be released
        // after the drive has gone.
        EXPECT_EQ(CloseTrack(core()), 0);
        TearDownDrive();
    }
}

TEST_F(StreamingTest, BlockGoodAtItsLastAttemptCountsNoErrorFrames) {
    sim::Faults faults;
    faults.bad = {{400, 400}};
    // Three failing reads and three retries make four attempts, of which the last succeeds. One
    // retry fewer would turn the block into silence.
    faults.badRetries = 3;
    Start(
        {.lengths = {300, 1000}, .faults = faults, .externalAspi = true, .readType = component::CDRT_ATAPI2});
    state().onErrorRetries = 3;
    state().onErrorAction = component::SILENCE;
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    EXPECT_TRUE(ReadAll(26 * 588) == DiscBytes(300, 1000));
    EXPECT_EQ(sink.grabRetries, 3);
    // A block that was saved by a retry does not count as an error, so every event carries 0 even
    // though GrabRetry was raised three times.
    EXPECT_TRUE(
        std::all_of(sink.endReadTracks.begin(), sink.endReadTracks.end(), [](auto r) { return r == 0; }));
    EXPECT_EQ(CloseTrack(core()), 0);
}

TEST_F(StreamingTest, PacingAndSafeModeInVirtualTime) {
    // 39 blocks of 26 sectors (the last of 12) at 32x, 10 ms each.
    struct Case {
        bool safeMode;
        std::int32_t grabTime, coolDown;
        std::uint64_t elapsed;
        int readerRests, trackRests; // "Cool Down Drive", "Cool Down the Drive."
    } cases[] = {
        {false, 35, 100, 39 * 10, 0, 0},
        // Grab period 35 ms, rest 100 ms: the refill that ends at 40 ms is
        // followed by ReadTrack's rest of two 100 ms sleeps; so after every
        // 4th block, 9 times in the track.
        {true, 35, 100, 39 * 10 + 9 * 200, 0, 9},
        // A grab period of 0: a rest after every attempt (two sleeps, taking
        // the place of the block's pacing) and after every refill of ReadTrack.
        {true, 0, 100, 39 * 200 + 38 * 200, 39, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.safeMode);
        Start({.lengths = {1000}});
        state().safeMode = c.safeMode ? 1 : 0;
        state().safeModeGrabTime = c.grabTime;
        state().safeModeCoolDownTime = c.coolDown;
        // Taken before OpenTrack, because loading the first block is part of the expected time.
        const std::uint64_t before = tp.clock().Elapsed();
        ASSERT_EQ(OpenTrack(core(), 1), 0);
        EXPECT_EQ(ReadAll(100000).size(), 1000u * kSector);
        EXPECT_EQ(tp.clock().Elapsed() - before, c.elapsed);
        const auto lines = LogLines();
        // The two log texts differ by little but come from different places, the reader and
        // ReadTrack, so each is counted by its exact line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cool Down Drive"), c.readerRests);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cool Down the Drive."), c.trackRests);
        EXPECT_EQ(CloseTrack(core()), 0);
        TearDownDrive();
    }
}

// Event handlers run in the middle of ReadTrack and may call back into the component. After each
// event the read must look again at whether its own stream still exists before it touches buffers
// or position.
TEST_F(StreamingTest, CancellationFromEventHandlers) {
    sim::Faults faults;
    faults.bad = {{400, 400}};
    Start(
        {.lengths = {300, 1000}, .faults = faults, .externalAspi = true, .readType = component::CDRT_ATAPI2});
    state().onErrorRetries = 5;
    std::vector<std::int16_t> samples;

    // CancelGrab from GrabRetry: no further read for the block, empty arrays
    // until CloseTrack.
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    sink.onGrabRetry = [&] { EXPECT_EQ(CancelGrab(core()), 0); };
    ASSERT_EQ(ReadTrack(core(), 200 * 588, samples), 0);
    EXPECT_EQ(sink.grabRetries, 1);
    // Cancelling does not close the track: further reads succeed but stay empty, and CloseTrack is
    // still required and still succeeds.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
        EXPECT_TRUE(samples.empty());
    }
    ASSERT_EQ(CloseTrack(core()), 0);

    // CloseTrack from GrabRetry, inside ReadTrack's refill: the read ends as
    // cancelled with the samples so far and leaves the freed blocks alone.
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    sink.onGrabRetry = [&] { EXPECT_EQ(CloseTrack(core()), 0); };
    // The 78 good sectors before the failing block must survive in the caller's array even though
    // the stream they came from has been closed.
    ASSERT_EQ(ReadTrack(core(), 200 * 588, samples), 0);
    EXPECT_EQ(samples.size(), 2u * 200 * 588);
    EXPECT_TRUE(std::memcmp(samples.data(), DiscBytes(300, 78).data(), 78 * kSector) == 0);
    EXPECT_FALSE(state().stream.trackOpen);
    // The handler has already closed the track, so a further close is refused.
    EXPECT_NE(CloseTrack(core()), 0);

    // CloseTrack and a new OpenTrack from the same handler: the interrupted
    // read must not hand out the new stream's samples.
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    // Makes the handler act once; a later GrabRetry would otherwise close the track that was just
    // opened.
    bool reopened = false;
    sink.onGrabRetry = [&] {
        if (!reopened) {
            reopened = true;
            EXPECT_EQ(CloseTrack(core()), 0);
            state().onErrorRetries = 0;
            state().onErrorAction = component::SILENCE;
            EXPECT_EQ(OpenTrack(core(), 1), 0);
        }
    };
    ASSERT_EQ(ReadTrack(core(), 200 * 588, samples), 0);
    // The interrupted call returns track 2's first 78 sectors. The read after it must start at
    // sector 0, which shows that the old call neither delivered nor skipped samples of track 1.
    EXPECT_TRUE(std::memcmp(samples.data(), DiscBytes(300, 78).data(), 78 * kSector) == 0);
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(std::memcmp(samples.data(), DiscBytes(0, 1).data(), kSector) == 0); // track 1 from its start
    ASSERT_EQ(CloseTrack(core()), 0);

    // CloseTrack from EndReadTrack at the end of a ReadTrack.
    sink.onGrabRetry = nullptr;
    ASSERT_EQ(OpenTrack(core(), 1), 0);
    // This event comes after the samples have been put together, so closing the track from it must
    // not shorten the array that the call returns.
    sink.onEndReadTrack = [&](std::int32_t) { EXPECT_EQ(CloseTrack(core()), 0); };
    ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_EQ(samples.size(), 2u * 588);
    sink.onEndReadTrack = nullptr;
    EXPECT_EQ(ReadTrack(core(), 588, samples), 0);
    EXPECT_TRUE(samples.empty());
    // The in-progress mark has to be released even when the stream disappears inside a handler, or
    // later operations would find the component occupied.
    EXPECT_EQ(state().operationInProgress, 0);
}

TEST_F(StreamingTest, SpinUpReadsTheFirstBlockPacedToTheNominalSpeed) {
    Start({.lengths = {300, 1000}});
    state().spinUpTime = 100;
    // Drops the commands issued during Start, so that the count below covers OpenTrack alone.
    drive->ClearCommandLog();
    const std::uint64_t before = tp.clock().Elapsed();
    ASSERT_EQ(OpenTrack(core(), 2), 0);
    // Reads 10 ms apart while at most 100 ms have passed at the end of the
    // previous read: at 0, 10, ..., 110; then the prebuffering read at 120.
    EXPECT_EQ(tp.clock().Elapsed() - before, 12u * 10 + 10);
    int firstBlockReads = 0;
    for (const auto& record : Commands(0xBE)) {
        // Two address bytes are enough for this small disc: sector 300 is 1 * 256 + 44, so byte 4
        // is 1 and byte 5 is 44.
        const std::uint32_t lba = std::uint32_t{record.cdb[4]} << 8 | record.cdb[5];
        if (lba == 300 && record.cdb[8] == 26) {
            ++firstBlockReads;
        }
    }
    // The data of the 12 spin-up reads is not kept for the stream: the prebuffering read fetches
    // the same block a thirteenth time.
    EXPECT_EQ(firstBlockReads, 12 + 1);
    EXPECT_EQ(CloseTrack(core()), 0);
}

TEST_P(StreamingManagerTest, RetriesReloadTheManagerBeforeAttempts2And12And22) {
    // A count of retries n allows n + 1 attempts. With 25 there are 26 attempts, so reloads fall
    // at 2, 12 and 22; with 1 the single retry already reloads. In the last row four reads fail
    // and the fifth and last attempt succeeds.
    struct Case {
        int retries;
        int badReads; // -1: the sector never reads
        std::vector<int> reloads;
        bool good;
    } cases[] = {
        {0, -1, {}, false},
        {1, -1, {2}, false},
        {25, -1, {2, 12, 22}, false},
        {4, 4, {2}, true}, // good at its last attempt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        sim::Faults faults;
        faults.bad = {{400, 400}};
        faults.badRetries = c.badReads;
        Start({.lengths = {300, 1000},
               .faults = faults,
               .externalAspi = Aspi(),
               .readType = component::CDRT_ATAPI2});
        state().onErrorRetries = c.retries;
        state().onErrorAction = component::SILENCE;
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        ExpectManager();
        std::vector<std::int16_t> samples;
        // 104 sectors are three good blocks and the bad one, [378, 404), so the whole retry
        // sequence takes place inside this one call.
        ASSERT_EQ(ReadTrack(core(), 104 * 588, samples), 0);
        EXPECT_EQ(sink.grabRetries, c.retries); // one before each attempt after the first
        // The list has a single entry because a single ReadTrack was made; failed attempts do not
        // add events of their own.
        EXPECT_EQ(sink.endReadTracks, std::vector<std::int32_t>{c.good ? 0 : 1});
        EXPECT_EQ(state().stream.errorFrames, c.good ? 0 : 26);
        EXPECT_EQ(testing::ReadsTouching(*drive, 400), c.retries + 1);
        // Attempt numbers from the "Read." line each attempt of a plain read logs.
        const auto lines = LogLinesFrom("Current Track Block to Read Internal Buffer: 378");
        std::vector<int> reloads;
        int attempt = 0;
        for (const std::string& line : lines) {
            if (line == "Read.") {
                ++attempt;
            } else if (line == "UnloadSCSI Manager") {
                // An attempt logs "Read." before it reloads the manager, so the counter already
                // holds the number of the attempt that the reload precedes.
                reloads.push_back(attempt);
            } else if (line == "Read Method Return") {
                // Ends the count with the bad block, so lines logged afterwards cannot add to it.
                break;
            }
        }
        EXPECT_EQ(attempt, c.retries + 1);
        EXPECT_EQ(reloads, c.reloads);
        // Skips the three good blocks; what follows is the block at 378, either its audio or the
        // silence put in its place.
        const auto* got = reinterpret_cast<const std::uint8_t*>(samples.data()) + 78 * kSector;
        const auto audio = DiscBytes(378, 26);
        EXPECT_EQ(std::equal(audio.begin(), audio.end(), got), c.good);
        EXPECT_EQ(CloseTrack(core()), 0);
        TearDownDrive();
    }
}

// Each test of the suite runs twice, once with pass-through and once with ASPI, and carries the
// manager's name in its own.
INSTANTIATE_TEST_SUITE_P(Managers, StreamingManagerTest,
                         ::testing::Values(testing::Manager::PassThrough, testing::Manager::Aspi),
                         testing::ManagerName);

TEST_F(StreamingTest, GrabModePresetPut) {
    Start({.lengths = {300}});
    // Remembered to show that a refused preset does not replace the handle: the number is checked
    // before anything is released.
    const device::CdHandle before = state().cdHandle;
    for (std::int32_t bad : {5, -1}) {
        EXPECT_NE(PutGrabModePreset(core(), bad), 0);
        EXPECT_EQ(state().lastError, component::INVALIDPARAM);
    }
    EXPECT_EQ(state().grabModePreset, component::BURST);
    EXPECT_EQ(state().cdHandle, before); // still the working handle
    ASSERT_EQ(OpenTrack(core(), 1), 0);
    // Reports success although nothing is changed, so callers have to look at the preset itself to
    // learn whether it was taken.
    EXPECT_EQ(PutGrabModePreset(core(), component::PARANOID), 0); // no effect while open
    EXPECT_EQ(state().grabModePreset, component::BURST);
    EXPECT_EQ(CloseTrack(core()), 0);

    const std::uint64_t start = tp.clock().Elapsed();
    ASSERT_EQ(PutGrabModePreset(core(), component::SECURE), 0);
    // Putting a preset takes 300 ms of virtual time, so a caller sees a delay even though no audio
    // is read.
    EXPECT_EQ(tp.clock().Elapsed() - start, 300u);
    EXPECT_EQ(state().grabModePreset, component::SECURE);
    // Overlap and jitter are stored in the handle's record, not only in the state. This is why the
    // preset has to release the old handle and create another.
    const device::CdHandleRecord* record = device::FindHandle(state().cdHandle);
    ASSERT_NE(record, nullptr); // the new handle carries the overlap and jitter sectors
    EXPECT_EQ(record->overlapFrames, 3);
    EXPECT_EQ(record->jitterFrames, 3);
    const auto lines = LogLinesFrom("PutGrabModePreset Property. Parameter: 3");
    const std::vector<std::string> expected{"PutGrabModePreset Property. Parameter: 3",
                                            "Release CD Handle",
                                            "Release CD Handle",
                                            "SECURE",
                                            "Create CD Handle",
                                            "Create CD Handle",
                                            "PutGrabModePreset Property end.",
                                            ""};
    // Compares the complete rest of the log, so an additional line after the property's end would
    // fail the test too. The release and create lines are each expected twice.
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace kv::extract
