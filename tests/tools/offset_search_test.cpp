/*
 * Tests the search for a drive's read offset, from checksums up to the decision.
 * V1SumsAtEveryShift and SumsAtShift take a track with a margin on both sides and sum it as if it
 * started earlier or later; they are checked against direct sums and an independent oracle.
 * MatchShifts then looks the sums up in an AccurateRip database and yields candidates, which
 * ConfirmOffset tries on a second track. OffsetDisc supplies made-up audio, reads of it as a
 * shifted drive would deliver them, and the database that fits.
 */
#include <gtest/gtest.h>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/offset_matches.h"
#include "tools/vantaro/ripping/shift_sums.h"

namespace kv::tools::rip {
namespace {

using testing::XorshiftAudio;

constexpr int kMargin = kOffsetSearchMargin;

// The plain way to the sum, one full pass for one position of the track, as the reference for the
// fast sums. The checksum needs the length in advance to know where the skipped end of a last
// track begins.
std::uint32_t DirectV1(std::span<const std::uint8_t> track, bool first, bool last) {
    AccurateRipChecksum sum(track.size() / kBytesPerSample, first, last);
    sum.Update(track);
    return sum.Result().v1;
}

struct WindowCase {
    const char* name;
    std::uint32_t sectors;
    bool first;
    bool last;
};

TEST(ShiftSums, EveryShiftEqualsTheSumTakenDirectly) {
    // A sector has 588 samples, so the skipped edge of 2940 is 5 sectors. At 8 sectors some audio
    // remains beside one skipped edge and at 12 beside two, while a track of 5 sectors that is
    // both first and last has nothing left to sum.
    const WindowCase cases[] = {
        {"a middle track", 8, false, false},
        {"the first track: from position 2940", 8, true, false},
        {"the last track: its last 2940 left out", 8, false, true},
        {"the only track", 12, true, true},
        {"too short to count at all", 5, true, true},
        {"shorter than the margin", 1, false, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t samples = std::uint64_t{c.sectors} * kSamplesPerSector;
        // The seed depends on the length alone, 8 * 31 + 7 = 255 for the three cases of 8 sectors.
        // They share their audio and differ only in which edge is skipped.
        const auto bytes = XorshiftAudio(c.sectors * 31 + 7, samples + 2 * kMargin);
        const ShiftWindow window{bytes, samples, kMargin, c.first, c.last};
        const std::vector<std::uint32_t> sums = V1SumsAtEveryShift(window);
        // One sum for each shift from -kMargin to kMargin with 0 among them, so shift s is found
        // at index s + kMargin.
        ASSERT_EQ(sums.size(), std::size_t{2 * kMargin + 1});
        for (int shift = -kMargin; shift <= kMargin; ++shift) {
            // Shift -kMargin starts at the first byte of the buffer and shift kMargin ends at its
            // last, so the loop uses the margins up to their edges and never leaves them.
            const auto track =
                std::span(bytes).subspan((kMargin + shift) * kBytesPerSample, samples * kBytesPerSample);
            ASSERT_EQ(sums[static_cast<std::size_t>(shift + kMargin)], DirectV1(track, c.first, c.last))
                << "shift " << shift;
        }
    }
}

// The sums at shift 0 of a track framed by foreign neighbours are the
// independent oracle's (tests/tools/accuraterip_oracle.py, as in
// rip_checksums_test.cpp), both sums, with the edge skips.
TEST(ShiftSums, ShiftZeroGivesTheOracleSums) {
    struct OracleCase {
        std::uint32_t seed;
        bool first;
        bool last;
        AccurateRipSums sums;
    };
    const OracleCase cases[] = {
        {1, false, false, {0xbb79a5fc, 0xbbfd28ac}},
        {2, true, false, {0x634bd9af, 0x63af2ae2}},
        {3, false, true, {0xf3beeb32, 0xf3dfc608}},
    };
    for (const OracleCase& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const std::uint64_t samples = 10 * kSamplesPerSector;
        // The neighbours come from other seeds than the track, so a sum that took in even one
        // sample of the margin would miss the oracle's value.
        std::vector<std::uint8_t> bytes = XorshiftAudio(c.seed + 100, kMargin);
        const auto track = XorshiftAudio(c.seed, samples);
        bytes.insert(bytes.end(), track.begin(), track.end());
        const auto after = XorshiftAudio(c.seed + 200, kMargin);
        bytes.insert(bytes.end(), after.begin(), after.end());
        const ShiftWindow window{bytes, samples, kMargin, c.first, c.last};
        EXPECT_EQ(V1SumsAtEveryShift(window).at(kMargin), c.sums.v1);
        EXPECT_EQ(SumsAtShift(window, 0), c.sums);
    }
}

TEST(ShiftSums, RefusesAWindowThatIsNotItsLayout) {
    const auto bytes = XorshiftAudio(9, 100 + 2 * 10);
    const std::span<const std::uint8_t> all(bytes);
    const ShiftWindow good{all, 100, 10, false, false};
    ASSERT_TRUE(good.Valid());
    // A valid window holds exactly the track and two margins, here 100 + 2 * 10 = 120 samples. In
    // the last entry the length is 2^64 - 15, and adding 20 wraps around to 5, just the number of
    // samples given. A check that only adds and compares would accept it.
    const ShiftWindow bad[] = {
        {all.first(all.size() - kBytesPerSample), 100, 10, false, false}, // a sample short
        {all.first(all.size() - 1), 100, 10, false, false},               // a byte short
        {all, 101, 10, false, false},                                     // track too long
        {all, 100, -1, false, false},                                     // negative margin
        // Fewer samples than the margins, and a length that makes up for it
        // only by wrapping around.
        {all.first(5 * kBytesPerSample), ~std::uint64_t{0} - 14, 10, false, false},
    };
    for (const ShiftWindow& window : bad) {
        EXPECT_FALSE(window.Valid());
        EXPECT_TRUE(V1SumsAtEveryShift(window).empty());
        EXPECT_FALSE(SumsAtShift(window, 0).has_value());
    }
    // A shift may go as far as the margin and no further: 10 is answered, while 11 would need a
    // sample outside the window.
    EXPECT_FALSE(SumsAtShift(good, 11).has_value());
    EXPECT_FALSE(SumsAtShift(good, -11).has_value());
    EXPECT_TRUE(SumsAtShift(good, 10).has_value());
}

// A disc of three tracks, as a drive with read offset N delivers it when
// read without correction: position p holds the disc's sample p - N, and
// samples off the disc read as silence.
class OffsetDisc {
public:
    // Start(4) is the end of track 3, so this makes the whole disc, 75 sectors or 44100 samples.
    OffsetDisc() : audio_(XorshiftAudio(77, Start(4))) {}

    // Gives a track's first sample by adding up the lengths, in sectors, of those before it. Track
    // 4 is allowed and means the end of the disc, which Length(3) needs; a higher number would
    // read beyond the array.
    static std::uint64_t Start(int track) {
        constexpr std::uint64_t kLengths[] = {20, 30, 25};
        std::uint64_t at = 0;
        for (int t = 1; t < track; ++t) {
            at += kLengths[t - 1] * kSamplesPerSector;
        }
        return at;
    }
    static std::uint64_t Length(int track) { return Start(track + 1) - Start(track); }

    // Borrows from audio_, so the span is valid only as long as the disc object.
    std::span<const std::uint8_t> TrueTrack(int track) const {
        return std::span(audio_).subspan(Start(track) * kBytesPerSample, Length(track) * kBytesPerSample);
    }

    // Delivers a track and its margins as the drive would. With offset 6 the entry at kMargin
    // holds the disc's sample Start(track) - 6, so the track itself begins at kMargin + 6. The
    // shift at which the sums match is thus the drive's offset, with the same sign.
    std::vector<std::uint8_t> DriveRead(int track, int driveOffset) const {
        const auto total = static_cast<std::int64_t>(audio_.size() / kBytesPerSample);
        const auto count = static_cast<std::int64_t>(Length(track)) + 2 * kMargin;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * kBytesPerSample, 0);
        for (std::int64_t j = 0; j < count; ++j) {
            // Signed on purpose, since a margin can reach before sample 0 or past the end of the
            // disc. Such positions keep the zeros the buffer was made with.
            const std::int64_t disc = static_cast<std::int64_t>(Start(track)) - kMargin + j - driveOffset;
            if (disc >= 0 && disc < total) {
                std::copy_n(audio_.begin() + disc * kBytesPerSample, kBytesPerSample,
                            bytes.begin() + j * kBytesPerSample);
            }
        }
        return bytes;
    }

    // The window refers to the caller's bytes, which must outlive it. Tracks 1 and 3 are the
    // disc's edges, where the checksum leaves samples out.
    static ShiftWindow Window(std::span<const std::uint8_t> bytes, int track) {
        return {bytes, Length(track), kMargin, track == 1, track == 3};
    }

    AccurateRipSums TrueSums(int track) const {
        AccurateRipChecksum sum(Length(track), track == 1, track == 3);
        sum.Update(TrueTrack(track));
        return sum.Result();
    }

    // The database as it stands: v1 submissions in one response, v2 in another.
    DbarFile Database(std::uint8_t v1Confidence, std::uint8_t v2Confidence) const {
        DbarResponse v1{3, kDisc.id1, kDisc.id2, kDisc.cddb, {}};
        DbarResponse v2 = v1;
        for (int t = 1; t <= 3; ++t) {
            v1.tracks.push_back({v1Confidence, TrueSums(t).v1, 0});
            v2.tracks.push_back({v2Confidence, TrueSums(t).v2, 0});
        }
        return {{v1, v2}, ""};
    }

    static constexpr AccurateRipId kDisc{3, 0x00012345, 0x00abcdef, 0x2a04b103};

private:
    std::vector<std::uint8_t> audio_;
};

TEST(OffsetMatches, FindsTheDriveOffsetOnOneTrackAndConfirmsItOnAnother) {
    const OffsetDisc disc;
    const DbarFile database = disc.Database(3, 9);
    for (const int offset : {-1234, -6, 0, 6, 102, 667, 1776, kMargin, -kMargin}) {
        // The list includes no offset, both signs and the two ends of the margin, where the track
        // touches the edge of what was read.
        SCOPED_TRACE("offset " + std::to_string(offset));
        const auto searched = disc.DriveRead(2, offset);
        const std::vector<ShiftMatch> candidates =
            MatchShifts(OffsetDisc::Window(searched, 2), database, OffsetDisc::kDisc, 2, kMargin);
        ASSERT_FALSE(candidates.empty());
        // Both sums match at the right shift, and the match reported is version 2 with confidence
        // 9, not version 1 with 3. Track 3 then has to agree at the same shift.
        EXPECT_EQ(candidates.front(), (ShiftMatch{offset, 2, 9}));

        const auto confirming = disc.DriveRead(3, offset);
        const auto found =
            ConfirmOffset(candidates, OffsetDisc::Window(confirming, 3), database, OffsetDisc::kDisc, 3);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->offset, offset);
        EXPECT_EQ(found->second, (ShiftMatch{offset, 2, 9}));
    }
}

TEST(OffsetMatches, AV1OnlyDatabaseMatchesAsV1) {
    const OffsetDisc disc;
    DbarFile database = disc.Database(4, 0);
    // Drops the v2 response, the second of the two, so only the v1 sums with confidence 4 can
    // match.
    database.responses.pop_back();
    const auto searched = disc.DriveRead(2, 48);
    const auto candidates =
        MatchShifts(OffsetDisc::Window(searched, 2), database, OffsetDisc::kDisc, 2, kMargin);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates.front(), (ShiftMatch{48, 1, 4}));
}

TEST(OffsetMatches, ASecondTrackThatDoesNotAgreeDecidesNothing) {
    const OffsetDisc disc;
    const DbarFile database = disc.Database(3, 9);
    auto searched = disc.DriveRead(2, 102);
    const auto candidates =
        MatchShifts(OffsetDisc::Window(searched, 2), database, OffsetDisc::kDisc, 2, kMargin);
    ASSERT_FALSE(candidates.empty());

    auto damaged = disc.DriveRead(3, 102);
    // The position is sample 5000 of the track as it lies in this read. It is well before the 2940
    // samples left out at the end of the last track, so the changed bit does reach the sum.
    damaged[(kMargin + 102 + 5000) * kBytesPerSample] ^= 1; // one bit of the track, as read
    EXPECT_FALSE(ConfirmOffset(candidates, OffsetDisc::Window(damaged, 3), database, OffsetDisc::kDisc, 3));

    // This track is intact and would match at 103, but the candidates come from a read at 102. One
    // sample of disagreement is enough for no answer.
    const auto otherOffset = disc.DriveRead(3, 103);
    EXPECT_FALSE(
        ConfirmOffset(candidates, OffsetDisc::Window(otherOffset, 3), database, OffsetDisc::kDisc, 3));
}

TEST(OffsetMatches, TakesTheStrongestCandidateTheSecondTrackConfirms) {
    const OffsetDisc disc;
    const DbarFile database = disc.Database(3, 9);
    const auto confirming = disc.DriveRead(3, 667);
    // Strongest first. Offset 12 has confidence 40 but fails on the second track, so the next one,
    // 667, is taken: confidence decides the order of trying, not the result.
    const std::vector<ShiftMatch> candidates = {{12, 2, 40}, {667, 2, 9}, {-5, 1, 2}};
    const auto found =
        ConfirmOffset(candidates, OffsetDisc::Window(confirming, 3), database, OffsetDisc::kDisc, 3);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, 667);
    EXPECT_EQ(found->first, candidates[1]);
}

TEST(OffsetMatches, ADiscTheDatabaseDoesNotHoldMatchesNoShift) {
    const OffsetDisc disc;
    const DbarFile database = disc.Database(3, 9);
    const auto searched = disc.DriveRead(2, 6);
    AccurateRipId other = OffsetDisc::kDisc;
    // One id that differs makes it another disc, even though the sums in the database would fit.
    // The same empty result is wanted for track 4, which the disc lacks, and for a database
    // without responses.
    other.id2 += 1;
    EXPECT_TRUE(MatchShifts(OffsetDisc::Window(searched, 2), database, other, 2, kMargin).empty());
    EXPECT_TRUE(
        MatchShifts(OffsetDisc::Window(searched, 2), database, OffsetDisc::kDisc, 4, kMargin).empty());
    EXPECT_TRUE(MatchShifts(OffsetDisc::Window(searched, 2), {}, OffsetDisc::kDisc, 2, kMargin).empty());
}

// Silence sums alike at every shift: it matches the database's sum of a
// silent track anywhere, and so places no offset at all.
TEST(OffsetMatches, ATrackWhoseSumsAreAlikeAtEveryShiftPlacesNone) {
    const std::uint64_t samples = 20 * kSamplesPerSector;
    const std::vector<std::uint8_t> silence((samples + 2 * kMargin) * kBytesPerSample, 0);
    // The sums of zeros are zero at each shift, and the response gives track 2 the sum 0 with
    // confidence 5. Without a guard every shift would be a candidate.
    const ShiftWindow window{silence, samples, kMargin, false, false};
    const DbarResponse response{
        3, OffsetDisc::kDisc.id1, OffsetDisc::kDisc.id2, OffsetDisc::kDisc.cddb, {{}, {5, 0, 0}, {}}};
    const DbarFile database{{response}, ""};
    EXPECT_TRUE(MatchShifts(window, database, OffsetDisc::kDisc, 2, kMargin).empty());
}

TEST(OffsetMatches, ARepeatedResponseCountsOnce) {
    const OffsetDisc disc;
    DbarFile database = disc.Database(3, 9);
    database.responses.push_back(database.responses[1]); // the v2 response twice
    DbarResponse otherDisc = database.responses[0];
    otherDisc.id1 += 1;
    database.responses.push_back(otherDisc);
    const auto responses = DistinctDiscResponses(database, OffsetDisc::kDisc);
    // Of four responses two remain: the repeated one is counted once and the one with another id1
    // is dropped. Otherwise one submission could weigh twice.
    EXPECT_EQ(responses.size(), 2u);
    EXPECT_EQ(MatchSums(responses, 2, disc.TrueSums(2)), (ShiftMatch{0, 2, 9}));
    // With no v2 sum that fits, the match falls back to v1 and its confidence of 3. The shift
    // reads 0 because MatchSums is given sums and no position.
    EXPECT_EQ(MatchSums(responses, 2, {disc.TrueSums(2).v1, 0}), (ShiftMatch{0, 1, 3}));
    EXPECT_FALSE(MatchSums(responses, 2, {1, 2}).has_value());
}

} // namespace
} // namespace kv::tools::rip
