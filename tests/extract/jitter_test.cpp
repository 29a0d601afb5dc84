// Synchronised presets against a drive that lands a few samples off at every
// read: what they hand out joins exactly. A grab to file starts where the
// disc has the track (the middle of the drive's landings); a stream stays at
// the displacement of its first (plain) read. Plain presets on the same drive
// do not join, and on an exact drive every preset is bit-exact.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "extract/block_reader.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "sim/cue_image.h"
#include "tests/extract/extract_fixture.h"

namespace kv::extract {
namespace {

using testing::kSector;

// The address sits big-endian in bytes 2 to 5 of the command, so bytes 0, 0, 1, 44 give 1 * 256 +
// 44 = 300. Callers check for opcode 0xBE first, since other commands use these bytes differently.
std::uint32_t Lba(const sim::CommandRecord& record) {
    return std::uint32_t{record.cdb[2]} << 24 | std::uint32_t{record.cdb[3]} << 16 |
           std::uint32_t{record.cdb[4]} << 8 | record.cdb[5];
}

// The simulated drive leaves the displacement as text in the record's note. The 7 skips the length
// of "jitter ", so "jitter -2" gives -2. A note without that word counts as a read that landed
// exactly.
int Displacement(const sim::CommandRecord& record) {
    const auto at = record.note.find("jitter ");
    return at == std::string::npos ? 0 : std::stoi(record.note.substr(at + 7));
}

// Common ground for the jitter tests: it starts a drive with a seeded displacement and finds out
// afterwards, from the command log, where the first read of a rip really landed. That shift can't
// be known beforehand, so expected bytes are built after the rip.
class JitterBed : public testing::ExtractTest {
protected:
    // Track 2 of three: its last block can read a sector beyond its end.
    void StartJittery(int jitter, std::int32_t preset) {
        sim::Faults faults;
        // The displacement is counted in stereo samples of 4 bytes; the fixed seed below makes the
        // drive land the same way on each run.
        faults.jitterSamples = jitter;
        faults.seed = 1234;
        Start({.lengths = {300, 700, 300}, .faults = faults});
        ASSERT_EQ(PutGrabModePreset(core(), preset), 0);
        state().spinUpTime = 0;
        state().safeMode = 0;
        state().trackIndex = 1;
        // Cleared last, so that the log holds the rip's own reads and a lookup by address can't
        // match one made during set-up.
        drive->ClearCommandLog();
    }
    // Fixed on the second entry, whatever trackIndex says. Tests that rip another track index the
    // table themselves.
    const component::TrackEntry& Track() { return state().trackTable.entries[1]; }

    // Displacement of the first successful audio read at lba.
    std::int64_t FirstReadShiftAt(std::uint32_t lba) {
        // The log runs from oldest to newest, so the first match is the read that anchors the
        // stream; later reads at the same address may be displaced differently. Failed reads are
        // passed over because they delivered nothing. The answer is in bytes, as DiscBytes takes
        // it: 2 samples off is 2 * 4 = 8.
        for (const auto& record : drive->CommandLog()) {
            if (record.opcode() == 0xBE && record.outcome == sim::Outcome::Good && Lba(record) == lba) {
                return std::int64_t{Displacement(record)} * 4;
            }
        }
        // Records the failure without ending the test; the caller goes on and compares against
        // undisplaced data.
        ADD_FAILURE() << "no read at " << lba;
        return 0;
    }

    // Reads track 2 through the streaming calls and returns it as bytes comparable with a raw
    // file. OpenTrack counts tracks from 1, so 2 here is the track that StartJittery selects with
    // index 1. The checks are EXPECT because an ASSERT can't be used in a function that returns a
    // value.
    std::vector<std::uint8_t> Stream() {
        EXPECT_EQ(OpenTrack(core(), 2), 0);
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> samples;
        // The end of the track is a successful read with no samples. The call limit keeps a stream
        // that never ends from hanging the test.
        for (int call = 0; call < 10000; ++call) {
            // 5000 is not a multiple of the 588 samples of a sector, so requests end inside
            // sectors and the stream has to carry the remainder over to the next call.
            EXPECT_EQ(ReadTrack(core(), 5000, samples), 0);
            if (samples.empty()) {
                break;
            }
            // The samples are compared in the host's byte order, which matches the disc's
            // little-endian data on a little-endian machine.
            const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
            bytes.insert(bytes.end(), raw, raw + samples.size() * 2);
        }
        EXPECT_EQ(CloseTrack(core()), 0);
        return bytes;
    }
};

// The parameter is the grab mode preset; BURST is the plain one and serves as the control.
class JitterTest : public JitterBed, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(JitterTest, StreamedAndRawOutputJoinExactly) {
    const std::int32_t preset = GetParam();
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw file" : "streamed");
        StartJittery(2, preset);
        std::vector<std::uint8_t> bytes;
        if (raw) {
            ASSERT_EQ(GrabTrackToRaw(core(), u"t"), 0);
            bytes = ReadFile("t.raw");
        } else {
            bytes = Stream();
        }
        const auto count = static_cast<std::uint32_t>(Track().sectorCount);
        ASSERT_EQ(bytes.size(), std::size_t{count} * kSector);
        const auto expected =
            DiscBytes(Track().firstSector, count, raw ? 0 : FirstReadShiftAt(Track().firstSector));
        const bool joined = bytes == expected;
        if (preset == component::BURST) {
            EXPECT_FALSE(joined); // plain reads of the same drive repeat and drop samples
        } else {
            EXPECT_TRUE(joined);
        }
        TearDownDrive();
    }
}

TEST_P(JitterTest, WaveOutputJoinsExactlyBetweenThePlainEdges) {
    const std::int32_t preset = GetParam();
    StartJittery(2, preset);
    ASSERT_EQ(GrabTrackToWav(core(), u"t"), 0);
    const auto file = ReadFile("t.wav");
    const auto count = static_cast<std::uint32_t>(Track().sectorCount);
    // 46 bytes of header come before the audio, and the length stays that of the track even though
    // the reads are displaced.
    ASSERT_EQ(file.size(), 46 + std::size_t{count} * kSector);
    // The synchronised part starts 50 sectors in and reaches at least to 50
    // sectors before the end.
    const std::uint32_t from = Track().firstSector + 50;
    // For the 700-sector track at 300, this compares the 600 sectors [350, 950) and leaves 50 out
    // at each end.
    const std::uint32_t sectors = count - 100;
    // The shift is looked up at the first synchronised sector, not at the track's start: the plain
    // edge reads before it land independently, and the synchronised part takes its displacement
    // from its own first read.
    const auto expected = DiscBytes(from, sectors, FirstReadShiftAt(from));
    const std::vector<std::uint8_t> middle(file.begin() + 46 + 50 * kSector,
                                           file.begin() + 46 + (50 + sectors) * kSector);
    // A single check for both outcomes: the middle has to match for the synchronised presets and
    // has to differ for BURST.
    EXPECT_EQ(middle == expected, preset != component::BURST);
}

TEST_F(JitterBed, LastTrackOfTheDiscEndsExactlyWithoutReadingPastTheLeadOut) {
    for (std::int32_t preset : {component::SYNCH, component::SECURE, component::PARANOID}) {
        SCOPED_TRACE(preset);
        StartJittery(2, preset);
        state().trackIndex = 2;
        ASSERT_EQ(GrabTrackToRaw(core(), u"last"), 0);
        const auto bytes = ReadFile("last.raw");
        const component::TrackEntry& track = state().trackTable.entries[2];
        const auto count = static_cast<std::uint32_t>(track.sectorCount);
        ASSERT_EQ(bytes.size(), std::size_t{count} * kSector);
        // Nothing past the end can be read: a last read that lands early is
        // read again, so the disc's last samples are there too.
        const auto expected = DiscBytes(track.firstSector, count);
        EXPECT_TRUE(bytes == expected);
        for (const auto& record : drive->CommandLog()) {
            if (record.opcode() == 0xBE) {
                EXPECT_LE(Lba(record) + record.cdb[8], disc.leadOut) << sim::FormatRecord(record);
            }
        }
        TearDownDrive();
    }
}

TEST_F(JitterBed, ALastBlockThatNeverReachesTheDiscsEndIsCompletedWithSilenceAndCountsAsFailed) {
    // One attempt per block: over a run of seeds the last read of the disc
    // sometimes lands early and has no second try.
    int exact = 0;
    int completed = 0;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        sim::Faults faults;
        faults.jitterSamples = 12;
        faults.seed = seed;
        Start({.lengths = {100, 150}, .faults = faults});
        ASSERT_EQ(PutGrabModePreset(core(), component::SECURE), 0);
        state().spinUpTime = 0;
        state().safeMode = 0;
        state().onErrorRetries = 0;
        state().onErrorAction = component::STOPGRAB;
        state().trackIndex = 1;
        drive->ClearCommandLog();
        const Hresult hr = GrabTrackToRaw(core(), u"last");
        const auto bytes = ReadFile("last.raw");
        const component::TrackEntry& track = state().trackTable.entries[1];
        const auto count = static_cast<std::uint32_t>(track.sectorCount);
        ASSERT_EQ(bytes.size(), std::size_t{count} * kSector);
        const auto expected = DiscBytes(track.firstSector, count);
        if (hr == 0) {
            EXPECT_TRUE(bytes == expected);
            ++exact;
        } else {
            // The samples no read delivered (fewer than twice the jitter) are
            // silence; everything before them is the disc's.
            EXPECT_EQ(state().lastError, component::INVALIDOPERATION);
            const auto differs = std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first;
            EXPECT_GE(differs - bytes.begin(), static_cast<std::ptrdiff_t>(bytes.size() - 24 * 4));
            EXPECT_TRUE(std::all_of(differs, bytes.end(), [](std::uint8_t b) { return b == 0; }));
            ++completed;
        }
        TearDownDrive();
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(completed, 0);
}

TEST_F(JitterBed, ParanoidBlocksHandOnAWholeTailEvenWhenTheyLandEarly) {
    // PARANOID's blocks go on by a tail's width (3 sectors), all of it
    // compared again by the next block. A read that lands early has a
    // sector less after the tail, unless it reads one more once the drive
    // was seen to jitter.
    StartJittery(12, component::PARANOID);
    ASSERT_EQ(GrabTrackToRaw(core(), u"t"), 0);
    const auto count = static_cast<std::uint32_t>(Track().sectorCount);
    EXPECT_TRUE(ReadFile("t.raw") == DiscBytes(Track().firstSector, count));
    std::vector<std::uint32_t> blockReads; // good reads of 6 sectors or more inside the track
    for (const auto& record : drive->CommandLog()) {
        const std::uint32_t lba = Lba(record);
        if (record.opcode() == 0xBE && record.outcome == sim::Outcome::Good && record.cdb[8] >= 6 &&
            lba >= Track().firstSector && lba < Track().firstSector + count) {
            blockReads.push_back(lba);
        }
    }
    int shortSteps = 0;
    for (std::size_t i = 1; i < blockReads.size(); ++i) {
        shortSteps += blockReads[i] > blockReads[i - 1] && blockReads[i] - blockReads[i - 1] < 3 ? 1 : 0;
    }
    EXPECT_GT(blockReads.size(), count / 3);
    EXPECT_LE(shortSteps, 2) << shortSteps << " short steps of " << blockReads.size() << " block reads";
}

TEST_F(JitterBed, OneSeedReplaysARipExactlyWhateverWasReadBefore) {
    // Track 2 ripped alone, and after a rip of track 1 on a new drive of the
    // same seed: the same commands, landing alike, and the same bytes.
    struct Run {
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> commands;
    };
    const auto rip = [&](bool track1First) {
        Run run;
        StartJittery(6, component::SECURE);
        if (track1First) {
            state().trackIndex = 0;
            EXPECT_EQ(GrabTrackToRaw(core(), u"before"), 0);
            state().trackIndex = 1;
            drive->ClearCommandLog();
        }
        EXPECT_EQ(GrabTrackToRaw(core(), u"t"), 0);
        run.bytes = ReadFile("t.raw");
        for (const auto& record : drive->CommandLog()) {
            run.commands.push_back(sim::FormatRecord(record)); // with each read's jitter
        }
        TearDownDrive();
        return run;
    };
    const Run alone = rip(false);
    const Run after = rip(true);
    EXPECT_TRUE(alone.bytes == after.bytes);
    EXPECT_EQ(alone.commands, after.commands);
    EXPECT_GT(alone.commands.size(), 30u);
}

// A CUE/BIN image of noise: three tracks, the first after a pregap.
class JitterImageTest : public JitterBed {
protected:
    // Sectors in the image file ahead of the first track's INDEX 01; at 75 sectors a second, 150
    // are two seconds.
    static constexpr std::uint32_t kPregap = 150;
    // Used both to lay out the image and as the lengths given to Start, so the two must stay in
    // step.
    const std::vector<std::uint32_t> lengths{180, 420, 260};

    // Writes the noise and a matching cue sheet into the test's directory and returns the parsed
    // disc. The file holds 150 + 180 + 420 + 260 = 1010 sectors.
    sim::Disc Image() {
        std::uint32_t sectors = kPregap;
        for (std::uint32_t length : lengths) {
            sectors += length;
        }
        std::string bin(std::size_t{sectors} * kSector, '\0');
        // A linear congruential generator with a fixed start, so each call writes the same bytes.
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, and noise that doesn't repeat makes a wrongly placed join visible.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (char& c : bin) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>(x >> 56);
        }
        // The temporary stream is closed at the end of the statement, so the data is on disk
        // before the cue sheet is parsed.
        std::ofstream(tp.directory() / "noise.bin", std::ios::binary) << bin;
        std::string cue = "FILE \"noise.bin\" BINARY\n";
        std::uint32_t at = kPregap;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            char line[64];
            // Index times are minutes, seconds and frames from the start of the file, with 4500
            // sectors to a minute. The tracks start at 150, 330 and 750, which gives 00:02:00,
            // 00:04:30 and 00:10:00.
            std::snprintf(line, sizeof line, "TRACK %02zu AUDIO\nINDEX 01 %02u:%02u:%02u\n", i + 1, at / 4500,
                          at / 75 % 60, at % 75);
            cue += line;
            at += lengths[i];
        }
        std::ofstream(tp.directory() / "noise.cue", std::ios::binary) << cue;
        auto parsed = sim::ParseCueSheet(tp.directory() / "noise.cue");
        EXPECT_TRUE(parsed) << parsed.error;
        return *parsed.value;
    }
};

TEST_F(JitterImageTest, AStreamedLastBlockThatNeverReachesTheDiscsEndCountsAsErrorFrames) {
    // The disc's last track streamed with one attempt per block: over a run
    // of seeds the last read sometimes lands early and has no second try.
    // The block then reaches the host as its audio and silence, and the
    // error frames it counts make EndReadTrack say so. Only streams whose
    // first read did not land late are judged: the others end with samples
    // past the disc, silence too.
    int exact = 0;
    int completed = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        sim::Faults faults;
        faults.jitterSamples = 12;
        faults.seed = seed;
        Start({.lengths = lengths, .faults = faults, .image = Image()});
        ASSERT_EQ(PutGrabModePreset(core(), component::SECURE), 0);
        state().spinUpTime = 0;
        state().safeMode = 0;
        state().onErrorRetries = 0;
        drive->ClearCommandLog();
        ASSERT_EQ(OpenTrack(core(), 3), 0);
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> samples;
        for (int call = 0; call < 1000; ++call) {
            ASSERT_EQ(ReadTrack(core(), 20000, samples), 0);
            if (samples.empty()) {
                break;
            }
            const auto* b = reinterpret_cast<const std::uint8_t*>(samples.data());
            bytes.insert(bytes.end(), b, b + samples.size() * 2);
        }
        ASSERT_EQ(CloseTrack(core()), 0);
        const component::TrackEntry& track = state().trackTable.entries[2];
        const auto count = static_cast<std::uint32_t>(track.sectorCount);
        ASSERT_EQ(bytes.size(), std::size_t{count} * kSector);
        const std::int64_t shift = FirstReadShiftAt(track.firstSector);
        if (shift > 0) {
            TearDownDrive();
            continue;
        }
        const auto expected = DiscBytes(track.firstSector, count, shift);
        // Each call's event tells of the error frames of that call.
        const bool reported = std::count(sink.endReadTracks.begin(), sink.endReadTracks.end(), 1) == 1;
        if (bytes == expected) {
            EXPECT_FALSE(reported);
            ++exact;
        } else {
            const auto differs = std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first;
            EXPECT_GE(differs - bytes.begin(), static_cast<std::ptrdiff_t>(bytes.size() - 24 * 4));
            EXPECT_TRUE(std::all_of(differs, bytes.end(), [](std::uint8_t b) { return b == 0; }));
            EXPECT_TRUE(reported);
            ++completed;
        }
        TearDownDrive();
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(completed, 0);
}

TEST_F(JitterImageTest, SynchronisedRipsAndStreamsOfAnImageAreExactForEveryTrackToTheDiscsEnd) {
    for (const int jitter : {2, 6, 12}) {
        for (const std::int32_t preset : {component::SECURE, component::PARANOID}) {
            for (const bool raw : {true, false}) {
                SCOPED_TRACE(std::to_string(jitter) +
                             (preset == component::SECURE ? " SECURE" : " PARANOID") +
                             (raw ? " raw" : " streamed"));
                sim::Faults faults;
                faults.jitterSamples = jitter;
                faults.seed = static_cast<std::uint32_t>(77 + jitter);
                Start({.lengths = lengths, .faults = faults, .image = Image()});
                ASSERT_EQ(PutGrabModePreset(core(), preset), 0);
                state().spinUpTime = 0;
                state().safeMode = 0;
                for (std::int32_t t = 0; t < static_cast<std::int32_t>(lengths.size()); ++t) {
                    SCOPED_TRACE(t + 1);
                    state().trackIndex = t;
                    drive->ClearCommandLog();
                    std::vector<std::uint8_t> bytes;
                    if (raw) {
                        ASSERT_EQ(GrabTrackToRaw(core(), u"t"), 0);
                        bytes = ReadFile("t.raw");
                    } else {
                        ASSERT_EQ(OpenTrack(core(), t + 1), 0);
                        std::vector<std::int16_t> samples;
                        for (int call = 0; call < 1000; ++call) {
                            ASSERT_EQ(ReadTrack(core(), 20000, samples), 0);
                            if (samples.empty()) {
                                break;
                            }
                            const auto* b = reinterpret_cast<const std::uint8_t*>(samples.data());
                            bytes.insert(bytes.end(), b, b + samples.size() * 2);
                        }
                        ASSERT_EQ(CloseTrack(core()), 0);
                    }
                    const component::TrackEntry& track =
                        state().trackTable.entries[static_cast<std::size_t>(t)];
                    const auto count = static_cast<std::uint32_t>(track.sectorCount);
                    ASSERT_EQ(bytes.size(), std::size_t{count} * kSector);
                    const auto expected =
                        DiscBytes(track.firstSector, count, raw ? 0 : FirstReadShiftAt(track.firstSector));
                    EXPECT_TRUE(bytes == expected);
                }
                TearDownDrive();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, JitterTest,
                         ::testing::Values(component::BURST, component::SYNCH, component::SECURE,
                                           component::PARANOID),
                         [](const auto& param) {
                             // These names become part of the test names, which must be unique. A
                             // preset added to the list above needs its own case, or it would
                             // share PARANOID with the default.
                             switch (param.param) {
                             case component::BURST:
                                 return "BURST";
                             case component::SYNCH:
                                 return "SYNCH";
                             case component::SECURE:
                                 return "SECURE";
                             default:
                                 return "PARANOID";
                             }
                         });

// The drive in these tests has no jitter, so output is compared with the disc's bytes without any
// shift.
class ExactDriveTest : public testing::ExtractTest {};

TEST_F(ExactDriveTest, EveryPresetIsBitExactInEveryOutput) {
    for (std::int32_t preset :
         {component::PLAY, component::BURST, component::SYNCH, component::SECURE, component::PARANOID}) {
        SCOPED_TRACE(preset);
        // Digital silence inside track 2: a silent tail is not searched for.
        Start({.lengths = {400, 333}, .silence = {{450, 520}}});
        ASSERT_EQ(PutGrabModePreset(core(), preset), 0);
        state().spinUpTime = 0;
        state().safeMode = 0;
        // Track 2 covers sectors [400, 733), so the silent stretch lies wholly inside it. There, a
        // synchronised block finds nothing but zeros to match against, and the output must still
        // be exact.
        const component::TrackEntry track = state().trackTable.entries[1];
        const auto expected = DiscBytes(track.firstSector, static_cast<std::uint32_t>(track.sectorCount));

        state().trackIndex = 1;
        ASSERT_EQ(GrabTrackToWav(core(), u"exact"), 0);
        const auto wav = ReadFile("exact.wav");
        ASSERT_EQ(wav.size(), 46 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + 46));
        // The second and third outputs run on the same started drive, so one rip must not leave
        // state behind that alters the next.
        ASSERT_EQ(GrabTrackToRaw(core(), u"exact"), 0);
        EXPECT_TRUE(ReadFile("exact.raw") == expected);

        ASSERT_EQ(OpenTrack(core(), 2), 0);
        std::vector<std::uint8_t> streamed;
        std::vector<std::int16_t> samples;
        // The loop also ends on a failed read; the comparison after it then catches the missing
        // data.
        while (ReadTrack(core(), 100000, samples) == 0 && !samples.empty()) {
            const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
            streamed.insert(streamed.end(), raw, raw + samples.size() * 2);
        }
        EXPECT_EQ(CloseTrack(core()), 0);
        EXPECT_TRUE(streamed == expected);
        TearDownDrive();
    }
}

TEST_F(ExactDriveTest, TrackShorterThanOneBlockIsDeliveredWhole) {
    for (std::int32_t preset : {component::BURST, component::SECURE, component::PARANOID}) {
        SCOPED_TRACE(preset);
        // Five sectors are fewer than one block, even PARANOID's 6. The disc continues after the
        // track, so sectors read beyond it must not show up in the output.
        Start({.lengths = {300, 5, 300}});
        ASSERT_EQ(PutGrabModePreset(core(), preset), 0);
        state().spinUpTime = 0;
        state().trackIndex = 1;
        const auto expected = DiscBytes(300, 5);
        ASSERT_EQ(GrabTrackToWav(core(), u"short"), 0);
        const auto wav = ReadFile("short.wav");
        ASSERT_EQ(wav.size(), 46 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + 46));
        ASSERT_EQ(GrabTrackToRaw(core(), u"short"), 0);
        EXPECT_TRUE(ReadFile("short.raw") == expected);
        ASSERT_EQ(OpenTrack(core(), 2), 0);
        std::vector<std::int16_t> samples;
        // Asks for far more than the track holds: the answer is a short read of 5 * 2352 / 2 =
        // 5880 values, and the next read gives success with no samples.
        ASSERT_EQ(ReadTrack(core(), 100000, samples), 0);
        ASSERT_EQ(samples.size(), expected.size() / 2);
        EXPECT_EQ(std::memcmp(samples.data(), expected.data(), expected.size()), 0);
        ASSERT_EQ(ReadTrack(core(), 588, samples), 0);
        EXPECT_TRUE(samples.empty());
        EXPECT_EQ(CloseTrack(core()), 0);
        TearDownDrive();
    }
}

TEST_F(ExactDriveTest, FailedSynchronisedBlockIsReplacedByWhatItStandsFor) {
    // SECURE: a plain block [0, 26), then synchronised blocks of 23 sectors
    // from 26; sector 500 lies in [486, 509). That block is replaced by 23
    // sectors of silence (or cut), not by 26, and the reads after it go on
    // exactly, streamed and in the raw file.
    struct Case {
        std::int32_t action;
        bool raw;
    } cases[] = {{component::SILENCE, true},
                 {component::CUT, true},
                 {component::SILENCE, false},
                 {component::CUT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.action << (c.raw ? " raw" : " streamed"));
        sim::Faults faults;
        // The block containing sector 500 follows from the layout: 26 + 20 * 23 = 486 is the start
        // of the 21st synchronised block, which ends before 509. With no retries below, its first
        // failure settles it.
        faults.bad = {{500, 500}};
        Start({.lengths = {1000, 200}, .faults = faults, .readType = component::CDRT_ATAPI2});
        ASSERT_EQ(PutGrabModePreset(core(), component::SECURE), 0);
        state().spinUpTime = 0;
        state().onErrorRetries = 0;
        state().onErrorAction = c.action;
        std::vector<std::uint8_t> bytes;
        if (c.raw) {
            ASSERT_EQ(GrabTrackToRaw(core(), u"s"), 0);
            bytes = ReadFile("s.raw");
        } else {
            ASSERT_EQ(OpenTrack(core(), 1), 0);
            std::vector<std::int16_t> samples;
            while (ReadTrack(core(), 26 * 588, samples) == 0 && !samples.empty()) {
                const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
                bytes.insert(bytes.end(), raw, raw + samples.size() * 2);
            }
            EXPECT_EQ(CloseTrack(core()), 0);
        }
        auto expected = DiscBytes(0, 1000);
        // The expected result is made from the true track: silence keeps all 1000 sectors, while
        // the cut removes 23 and leaves 977. Replacing a full 26 would shift or blank good audio
        // after the block.
        const auto from = expected.begin() + 486 * kSector;
        if (c.action == component::SILENCE) {
            std::fill(from, from + 23 * kSector, std::uint8_t{0});
        } else {
            expected.erase(from, from + 23 * kSector);
        }
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
        TearDownDrive();
    }
}

TEST_F(ExactDriveTest, SynchronisedReadOnABadHandle) {
    Start({.lengths = {300}});
    auto block = device::AllocateReadBlock(26);
    auto overlap = device::AllocateReadBlock(26);
    // The request length is set by the caller; allocating room for 26 sectors is a separate step.
    block->numFrames = 26;
    // Nothing is open under handle 9, so the read fails and leaves its reason in the device's last
    // error. The same two blocks are then used again with the drive's real handle.
    EXPECT_EQ(ReadCDAudioLBASynced(9, *block, *overlap, 300), 4);
    EXPECT_EQ(device::DeviceLastError(), -7);
    EXPECT_EQ(ReadCDAudioLBASynced(state().cdHandle, *block, *overlap, 300), 1);
    // The overlap is taken from the end of the block just read: with 3 overlap sectors it would
    // start at 26 - 3 = 23.
    EXPECT_EQ(overlap->startFrame, 26 - state().overlapFrames);
}

} // namespace
} // namespace kv::extract
