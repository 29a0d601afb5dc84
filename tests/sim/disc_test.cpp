// Generated discs and CUE/BIN images as disc models.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "sim/cue_image.h"
#include "sim/generated_disc.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using testing::DiscBytes;
using testing::GeneratedDisc;

// Samples are read as interleaved 16-bit little-endian stereo, four bytes to a sample pair: sample
// 2 of channel 1 starts at byte 2 * 4 + 2 = 10. The two bytes are joined as an int and the cast to
// 16 bits restores the sign, so FF FF gives -1. Nothing checks the bounds, so the caller must keep
// the sample inside the vector.
std::int16_t SampleAt(const std::vector<std::uint8_t>& bytes, std::size_t sample, int channel) {
    const std::size_t at = sample * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Two discs are built separately from the same arguments, so equal bytes show that the content
// follows from the layout and seed alone, not from anything an earlier disc left behind.
TEST(GeneratedDisc, SameSeedSameBytesOtherSeedOtherBytes) {
    const Disc a = GeneratedDisc({3000});
    const Disc b = GeneratedDisc({3000});
    // The data argument is spelled out only to reach the seed behind it. The layout stays that of
    // the other two discs, so a difference in bytes can come only from the seed.
    const Disc c = GeneratedDisc({3000}, GeneratedDiscLayout::Data::None, 2);
    EXPECT_EQ(DiscBytes(a, 1234, 3), DiscBytes(b, 1234, 3));
    EXPECT_NE(DiscBytes(a, 1234, 3), DiscBytes(c, 1234, 3));
}

TEST(GeneratedDisc, AudioIsMusicLikeAndNeverRepeats) {
    const Disc disc = GeneratedDisc({4000});
    // The whole disc is held in memory, 4000 * 2352 = 9,408,000 bytes, because each check below
    // indexes freely into it.
    const auto bytes = DiscBytes(disc, 0, 4000);
    // Every sector differs from every other.
    std::set<std::uint64_t> sectors; // by a 64-bit FNV-1a hash of their bytes
    // Equal sectors must give equal hashes, so a repeated sector leaves the set short of 4000. A
    // chance collision could fail the test but could not hide a repeat.
    for (std::size_t s = 0; s < 4000; ++s) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (std::size_t i = s * kSectorBytes; i < (s + 1) * kSectorBytes; ++i) {
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
        }
        sectors.insert(hash);
    }
    EXPECT_EQ(sectors.size(), 4000u);
    // A window of 64 samples matches itself and no nearby shift of itself,
    // which is what overlap matching needs.
    const std::size_t at = 2000 * kSamplesPerSector;
    // The shifts reach past one sector, 588 samples, in both directions. Starting in the middle of
    // the disc keeps each compared window inside the buffer.
    for (int shift = -700; shift <= 700; ++shift) {
        if (shift == 0) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < 64 && same; ++i) {
            // The sum is made in a signed type because the shift may be negative, and only then
            // turned back into an index. The loop ends at the first sample that differs, so a true
            // result means that all 64 matched.
            same = SampleAt(bytes, at + i, 0) ==
                   SampleAt(bytes, static_cast<std::size_t>(static_cast<long>(at + i) + shift), 0);
        }
        EXPECT_FALSE(same) << "shift " << shift;
    }
    // Loud enough to be music, far from full scale, and stereo.
    double sum = 0;
    // The peak is kept as an int since the absolute value of -32768 is 32768, which does not fit
    // 16 bits. The check below therefore rejects a sample at either end of the range.
    int peak = 0;
    int sameChannels = 0;
    const std::size_t samples = bytes.size() / 4;
    for (std::size_t i = 0; i < samples; ++i) {
        const int left = SampleAt(bytes, i, 0);
        sum += static_cast<double>(left) * left;
        peak = std::max(peak, std::abs(left));
        // Equal channels are counted rather than forbidden, because two independent signals meet
        // now and then. The limit is one percent: 23,520 of the 2,352,000 samples. A mono signal
        // copied to both channels would match on all of them.
        sameChannels += left == SampleAt(bytes, i, 1) ? 1 : 0;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    EXPECT_GT(rms, 1000.0);
    EXPECT_LT(peak, 32767);
    EXPECT_LT(sameChannels, static_cast<int>(samples / 100));
}

TEST(GeneratedDisc, SilenceAndRepeatedPassages) {
    GeneratedDiscLayout layout;
    layout.lengths = {2000};
    // Both ends of a range are included, so 100 to 109 is ten sectors.
    layout.silence = {{100, 109}};
    // Sectors 500 to 519 become a copy of the twenty that start at 300. The source lies before the
    // passage, as the layout check demands.
    layout.repeats = {{{500, 519}, 300}};
    auto disc = MakeGeneratedDisc(layout);
    ASSERT_TRUE(disc) << disc.error;
    EXPECT_EQ(DiscBytes(*disc.value, 100, 10), std::vector<std::uint8_t>(10 * kSectorBytes, 0));
    // The neighbour just before the silent range must still hold audio, which pins the start of
    // the range. Sector 520 below does the same for the end of the repeated passage.
    EXPECT_NE(DiscBytes(*disc.value, 99, 1), std::vector<std::uint8_t>(kSectorBytes, 0));
    EXPECT_EQ(DiscBytes(*disc.value, 500, 20), DiscBytes(*disc.value, 300, 20));
    EXPECT_NE(DiscBytes(*disc.value, 520, 1), DiscBytes(*disc.value, 320, 1));
}

TEST(GeneratedDisc, TrackLayouts) {
    const Disc plain = GeneratedDisc({4500, 6000, 3000});
    ASSERT_EQ(plain.tracks.size(), 3u);
    // Without a data track the tracks lie end to end, so each start is the sum of the lengths
    // before it: 4500, then 4500 + 6000 = 10500, and the lead-out at 13500.
    EXPECT_EQ(plain.tracks[1].start, 4500u);
    EXPECT_EQ(plain.tracks[2].start, 10500u);
    EXPECT_EQ(plain.leadOut, 13500u);
    EXPECT_EQ(plain.SessionCount(), 1);

    // Enhanced CD: the data track in session 2 after the multisession gap.
    const Disc enhanced = GeneratedDisc({4500, 6000, 3000}, GeneratedDiscLayout::Data::Last);
    // The audio session ends at 10500 and the gap adds 11400 sectors, so the data track starts at
    // 21900. With its 3000 sectors the lead-out comes to 24900.
    EXPECT_EQ(enhanced.tracks[2].start, 4500u + 6000u + 11400u);
    EXPECT_EQ(enhanced.tracks[2].session, 2);
    EXPECT_EQ(enhanced.tracks[2].control, kControlData);
    EXPECT_EQ(enhanced.tracks[2].kind, TrackKind::Mode1);
    EXPECT_EQ(enhanced.leadOut, 24900u);
    // No track owns the sectors from 10500 to 21899, so code that looks up a track by sector has
    // to cope with a null answer.
    EXPECT_EQ(enhanced.TrackAt(12000), nullptr); // in the gap
    const auto data = DiscBytes(enhanced, 21900, 1);
    // A raw data sector opens with twelve sync bytes, 00, ten times FF and 00, followed by its
    // address and mode. The address counts from 150 sectors before sector 0: 21900 + 150 = 22050,
    // which at 75 sectors a second is 294 seconds, or 4 minutes 54.
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0xFF);
    EXPECT_EQ(data[11], 0x00);
    EXPECT_EQ(data[12], 0x04); // 04:54:00 in BCD
    EXPECT_EQ(data[13], 0x54);
    EXPECT_EQ(data[15], 0x01); // mode 1

    const Disc first = GeneratedDisc({3000, 4000}, GeneratedDiscLayout::Data::First);
    EXPECT_TRUE(first.tracks[0].IsData());
    EXPECT_FALSE(first.tracks[1].IsData());
    // A data track in front causes no session gap: the audio follows directly after its 3000
    // sectors.
    EXPECT_EQ(first.tracks[1].start, 3000u);

    const GeneratedDiscLayout demo = DemoLayout();
    std::uint32_t total = 0;
    for (std::uint32_t length : demo.lengths) {
        total += length;
    }
    EXPECT_EQ(demo.lengths.size(), 10u);
    // Forty minutes at 75 sectors a second make 180,000 sectors.
    EXPECT_EQ(total, 40u * 60u * 75u);
}

TEST(GeneratedDisc, RefusesInconsistentLayouts) {
    // One broken layout together with a part of the message it must produce.
    struct Case {
        std::vector<std::uint32_t> lengths;
        GeneratedDiscLayout::Data data;
        std::vector<RepeatPassage> repeats;
        std::string message;
    };
    // Two rows need their numbers. The passage 10 to 20 copied from 15 has a source that begins
    // inside the passage itself, so it does not come before it. The last row adds up to 460,000
    // sectors, while 100 minutes hold 100 * 60 * 75 = 450,000, although neither track alone is
    // over the limit.
    const std::vector<Case> cases = {
        {{}, GeneratedDiscLayout::Data::None, {}, "at least one track"},
        {std::vector<std::uint32_t>(100, 10), GeneratedDiscLayout::Data::None, {}, "at most 99"},
        {{100, 0}, GeneratedDiscLayout::Data::None, {}, "track 2 has length 0"},
        {{100}, GeneratedDiscLayout::Data::Last, {}, "at least two tracks"},
        {{1000}, GeneratedDiscLayout::Data::None, {{{10, 20}, 15}}, "come before"},
        {{300000, 160000}, GeneratedDiscLayout::Data::None, {}, "100 minutes"},
    };
    for (const Case& c : cases) {
        GeneratedDiscLayout layout;
        layout.lengths = c.lengths;
        layout.data = c.data;
        layout.repeats = c.repeats;
        const auto disc = MakeGeneratedDisc(layout);
        EXPECT_FALSE(disc) << c.message;
        // Only a fragment of the message is looked for, so the wording around it may change
        // without breaking the test.
        EXPECT_NE(disc.error.find(c.message), std::string::npos) << disc.error;
    }
}

// Gives each test a directory of its own and helpers that write BIN and CUE files there. The bytes
// written are also returned, so a test can compare what a disc delivers with what went into the
// file.
class CueImage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes out of each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("kv-cue-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // GoogleTest calls this after a failed ASSERT too, so the directory goes away either way.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A bin file whose every byte tells its file, sector and position.
    std::vector<std::uint8_t> Bin(const std::string& name, std::uint32_t sectors, std::uint8_t tag) {
        std::vector<std::uint8_t> bytes(std::size_t{sectors} * kSectorBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The sum wraps at 256. With tag 1, byte 2 of sector 1 has i = 2354 and gives 1 + 7 +
            // 30602 = 30610, stored as 146. From one sector to the next the pattern moves on by
            // 119, so a read that is off by one sector shows up, as does one off by a single byte.
            bytes[i] = static_cast<std::uint8_t>(tag + i / kSectorBytes * 7 + i * 13);
        }
        Write(name, std::string(bytes.begin(), bytes.end()));
        return bytes;
    }
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone can parse it. Opening it also empties an existing file, which
        // lets a test reuse one name for many sheets. Binary mode keeps the line ends as given.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    // Cuts out the sectors from first up to, but not including, first + count. The range must lie
    // inside the file, since the iterators are not checked.
    static std::vector<std::uint8_t> Sectors(const std::vector<std::uint8_t>& bin, std::uint32_t first,
                                             std::uint32_t count) {
        return {bin.begin() + static_cast<long>(first * kSectorBytes),
                bin.begin() + static_cast<long>((first + count) * kSectorBytes)};
    }

    std::filesystem::path dir_;
};

TEST_F(CueImage, OneFileWithIndexZeroPregapFlagsAndSessions) {
    const auto bin = Bin("disc.bin", 1000, 1);
    // The sheet starts with a UTF-8 byte order mark and uses CRLF line ends, so both must be
    // accepted. Index times are positions in the file at 75 sectors a second: 00:04:00 is sector
    // 300, 00:06:00 is 450 and 00:10:00 is 750.
    const auto cue = Write("disc.cue", "\xEF\xBB\xBF"
                                       "CATALOG 0000000000000\r\n"
                                       "PERFORMER \"Someone\"\r\n"
                                       "FILE \"disc.bin\" BINARY\r\n"
                                       "  TRACK 01 AUDIO\r\n"
                                       "    TITLE \"One\"\r\n"
                                       "    FLAGS PRE DCP\r\n"
                                       "    INDEX 01 00:00:00\r\n"
                                       "  TRACK 02 AUDIO\r\n"
                                       "    INDEX 00 00:04:00\r\n"
                                       "    INDEX 01 00:06:00\r\n"
                                       "REM SESSION 02\r\n"
                                       "  TRACK 03 MODE1/2352\r\n"
                                       "    PREGAP 00:02:00\r\n"
                                       "    INDEX 01 00:10:00\r\n");
    const auto parsed = ParseCueSheet(cue);
    ASSERT_TRUE(parsed) << parsed.error;
    const Disc& disc = *parsed.value;
    ASSERT_EQ(disc.tracks.size(), 3u);
    // Track 2's INDEX 00 stretch belongs to track 1. Session 2 begins where
    // an enhanced CD's does: 11,400 sectors after session 1 ends (750), its
    // PREGAP the last 150 of them.
    EXPECT_EQ(disc.tracks[0].start, 0u);
    EXPECT_EQ(disc.tracks[0].length, 450u);
    // Both words of the FLAGS line must arrive, each as its own bit of the control field.
    EXPECT_EQ(disc.tracks[0].control, kControlPreEmphasis | kControlCopyPermitted);
    EXPECT_EQ(disc.tracks[1].start, 450u);
    EXPECT_EQ(disc.tracks[1].length, 300u);
    // The start is 12150, where the file's sector 750 now lies. What remains of the file, 1000 -
    // 750 = 250 sectors, is the track's length and puts the lead-out at 12400.
    EXPECT_EQ(disc.tracks[2].start, 750u + 11400u);
    EXPECT_EQ(disc.tracks[2].length, 250u);
    EXPECT_EQ(disc.tracks[2].control, kControlData);
    EXPECT_EQ(disc.tracks[2].session, 2);
    EXPECT_EQ(disc.tracks[1].session, 1);
    EXPECT_EQ(disc.leadOut, 12400u);
    EXPECT_EQ(DiscBytes(disc, 0, 750), Sectors(bin, 0, 750));
    // The gap has no bytes in the file and reads as silence. It is sampled at its start and,
    // below, over the PREGAP directly in front of the data track.
    EXPECT_EQ(DiscBytes(disc, 750, 150), std::vector<std::uint8_t>(150 * kSectorBytes, 0));
    EXPECT_EQ(DiscBytes(disc, 12000, 150), std::vector<std::uint8_t>(150 * kSectorBytes, 0));
    // The disc address has jumped by 11400, yet the file goes on at sector 750. Using the disc
    // address as a file position would read past the end of the file.
    EXPECT_EQ(DiscBytes(disc, 12150, 250), Sectors(bin, 750, 250));
}

TEST_F(CueImage, SeveralFiles) {
    const auto a = Bin("a.bin", 200, 3);
    const auto b = Bin("b b.bin", 300, 5);
    // Index times count from the start of the FILE they stand under, not from the start of the
    // disc. The second file name holds a space, so the quotes matter.
    const auto cue = Write("two.cue", "FILE \"a.bin\" BINARY\n"
                                      "TRACK 01 AUDIO\n"
                                      "INDEX 01 00:00:00\n"
                                      "FILE \"b b.bin\" BINARY\n"
                                      "TRACK 02 AUDIO\n"
                                      "INDEX 00 00:00:00\n"
                                      "INDEX 01 00:01:00\n"
                                      "TRACK 03 AUDIO\n"
                                      "INDEX 01 00:02:00\n"
                                      "POSTGAP 00:00:10\n");
    const auto parsed = ParseCueSheet(cue);
    ASSERT_TRUE(parsed) << parsed.error;
    const Disc& disc = *parsed.value;
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.tracks[0].start, 0u);
    // Track 1 runs on past the end of its own file: 200 sectors of the first file plus the 75
    // before track 2's INDEX 01 in the second.
    EXPECT_EQ(disc.tracks[0].length, 275u);
    EXPECT_EQ(disc.tracks[1].start, 275u);
    EXPECT_EQ(disc.tracks[1].length, 75u);
    EXPECT_EQ(disc.tracks[2].start, 350u);
    // The second file has 300 - 150 = 150 sectors left for track 3, and the POSTGAP adds ten
    // silent ones. The lead-out follows as 275 + 75 + 160 = 510.
    EXPECT_EQ(disc.tracks[2].length, 160u);
    EXPECT_EQ(disc.leadOut, 510u);
    EXPECT_EQ(DiscBytes(disc, 0, 200), Sectors(a, 0, 200));
    EXPECT_EQ(DiscBytes(disc, 200, 300), Sectors(b, 0, 300));
    EXPECT_EQ(DiscBytes(disc, 500, 10), std::vector<std::uint8_t>(10 * kSectorBytes, 0));
    // One read of many sectors gives what they give one by one: across both
    // files, the postgap's silence and past the lead-out.
    for (const auto& [first, count] : {std::pair{0u, 520u}, {150u, 100u}, {499u, 3u}, {505u, 30u}}) {
        // The buffer starts out as A5, so a sector that the read skipped would differ from the
        // silence or audio expected there. The run of 520 goes ten sectors past the lead-out and
        // must still succeed.
        std::vector<std::uint8_t> run(std::size_t{count} * kSectorBytes, 0xA5);
        ASSERT_TRUE(disc.content->ReadSectors(first, count, run)) << first;
        EXPECT_EQ(run, DiscBytes(disc, first, count)) << first << "+" << count;
    }
    // A bin file cut short after the sheet was read fails the read, never
    // delivers stale bytes.
    std::filesystem::resize_file(dir_ / "b b.bin", 100 * kSectorBytes);
    std::vector<std::uint8_t> run(50 * kSectorBytes);
    // After the cut the second file covers disc sectors 200 to 299 only. Sectors 150 to 199 come
    // from the first file and still read.
    EXPECT_TRUE(disc.content->ReadSectors(150, 50, run));
    // Sectors 280 to 299 are still there but 300 to 329 are gone, and the part that is missing
    // fails the whole read.
    EXPECT_FALSE(disc.content->ReadSectors(280, 50, run));
}

// A host that changes its directory after naming a sheet by a relative path
// still reads the sheet's BIN files.
TEST_F(CueImage, RelativeSheetPathSurvivesAChangeOfDirectory) {
    const auto bin = Bin("rel.bin", 20, 9);
    Write("rel.cue", "FILE \"rel.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // The working directory belongs to the whole process, so it is remembered here and put back
    // for the tests that follow.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const auto parsed = ParseCueSheet("rel.cue");
    // The directory is left before the first sector is read. A BIN path kept as the bare name
    // would now be looked up in the wrong place.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    ASSERT_TRUE(parsed) << parsed.error;
    const auto bytes = DiscBytes(*parsed.value, 0, 20);
    std::filesystem::current_path(before);
    EXPECT_EQ(bytes, Sectors(bin, 0, 20));
}

TEST_F(CueImage, RefusesMalformedSheetsNamingTheLine) {
    Bin("ok.bin", 100, 0);
    // Three sectors and 17 bytes make the 7073 that the message must quote.
    Write("odd.bin", std::string(kSectorBytes * 3 + 17, 'x'));
    Write("empty.bin", "");
    const std::string file = "FILE \"ok.bin\" BINARY\n";
    struct Case {
        std::string sheet;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"TRACK 01 AUDIO\n", "bad.cue:1: TRACK before any FILE"},
        {"FILE \"missing.bin\" BINARY\n", "bad.cue:1: file 'missing.bin' cannot be opened"},
        {"FILE \"odd.bin\" BINARY\n", "bad.cue:1: file 'odd.bin' is 7073 bytes, not a whole number"},
        {"FILE \"empty.bin\" BINARY\n", "bad.cue:1: file 'empty.bin' is 0 bytes"},
        {"FILE \"ok.bin\" WAVE\n", "bad.cue:1: file type 'WAVE' is not supported"},
        {"FILE \"ok.bin BINARY\n", "bad.cue:1: unterminated quote"},
        {file + "TRACK 01 MODE1/2048\n", "bad.cue:2: track mode 'MODE1/2048' is not supported"},
        {file + "TRACK 1x AUDIO\n", "bad.cue:2: bad track number '1x'"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:61:00\n", "bad.cue:3: bad time '00:61:00'"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:02:00\n",
         "bad.cue:3: INDEX 01 00:02:00 lies beyond the end of 'ok.bin'"},
        {file + "TRACK 01 AUDIO\nTRACK 02 AUDIO\n", "bad.cue:3: track 1 has no INDEX 01"},
        {file + "TRACK 01 AUDIO\n", "bad.cue:2: track 1 has no INDEX 01"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\n",
         "bad.cue:4: track 3 does not follow track 1"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:00:50\nTRACK 02 AUDIO\nINDEX 01 00:00:20\n",
         "bad.cue:5: INDEX 01 00:00:20 does not come after the previous track"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:00\n", "bad.cue:4: INDEX 00 out of order"},
        {file + "INDEX 01 00:00:00\n", "bad.cue:2: INDEX outside a TRACK"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nPREGAP 00:02:00\n", "bad.cue:4: PREGAP after INDEX 01"},
        {file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nFROB 1\n", "bad.cue:4: unknown command 'FROB'"},
        {file, "bad.cue: no TRACK"},
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "bad.cue:1:"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseCueSheet(Write("bad.cue", c.sheet));
        EXPECT_FALSE(parsed) << c.sheet;
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << "got: " << parsed.error;
    }
    // This path was never written, so the sheet itself cannot be opened. There is no line to name
    // and the message must carry the file name instead.
    const auto missing = ParseCueSheet(dir_ / "nothing.cue");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("nothing.cue"), std::string::npos) << missing.error;
}

// Sheets made of shuffled pieces of valid ones and noise: every one is either
// a disc that passes its own checks or a refusal with a reason.
TEST_F(CueImage, ScrambledSheetsNeverCrash) {
    Bin("a.bin", 400, 0);
    // The pieces mix valid lines with commands that lack arguments, a lone quote and stray bytes.
    // INDEX 01 99:59:74 is sector 449,999, far beyond the 400 of the file, while 00:05:00 is
    // sector 375 and just inside it.
    const std::vector<std::string> pieces = {"FILE \"a.bin\" BINARY",
                                             "TRACK 01 AUDIO",
                                             "TRACK 02 MODE1/2352",
                                             "TRACK 03 AUDIO",
                                             "INDEX 00 00:01:00",
                                             "INDEX 01 00:02:00",
                                             "INDEX 01 00:00:00",
                                             "PREGAP 00:02:00",
                                             "POSTGAP 00:00:05",
                                             "FLAGS PRE",
                                             "REM SESSION 02",
                                             "\"",
                                             "INDEX 01 99:59:74",
                                             "TRACK 99 AUDIO",
                                             "FILE a.bin BINARY",
                                             "INDEX",
                                             "TRACK",
                                             "\t",
                                             "\xff\xfe",
                                             "INDEX 01 00:05:00"};
    // A fixed start value gives the same build the same 300 sheets on each run, so a failure can
    // be repeated.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The multiplication wraps at 64 bits by design. The upper 31 bits are returned because
        // the low bits of such a generator repeat after short periods, which would spoil the small
        // remainders taken below.
        return static_cast<std::size_t>(state >> 33);
    };
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        // Half the sheets start well, so that some get through.
        std::string sheet =
            round % 2 == 0 ? "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n" : "";
        const std::size_t lines = next() % 6;
        for (std::size_t i = 0; i < lines; ++i) {
            sheet += pieces[next() % pieces.size()] + (next() % 2 ? "\n" : "\r\n");
        }
        const auto parsed = ParseCueSheet(Write("s.cue", sheet));
        if (parsed) {
            ++accepted;
            // An accepted sheet is held to the disc's own consistency check, where an empty string
            // means nothing was found.
            EXPECT_EQ(parsed.value->Check(), "") << sheet;
            // The file has 400 sectors, a PREGAP piece is worth 150 and a POSTGAP piece 5. The
            // bound catches a disc whose lengths have run away.
            EXPECT_LE(parsed.value->leadOut, 400u + 300u) << sheet;
        } else {
            EXPECT_FALSE(parsed.error.empty()) << sheet;
        }
    }
    // A parser that refused each sheet would pass the loop above, so at least one must have been
    // accepted.
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace kv::sim
