/*
 * Builds database files in memory from one window of noise and checks which shift the pressing
 * search finds in them. The fixture sums its own samples at a chosen shift, wraps the sums in
 * responses and joins these into a file; the search then gets the same window and must lead back
 * to that shift. Expected sums thus come from the window itself, not from stored audio. A separate
 * table test checks how a verdict and a search result combine into one result.
 */
#include <gtest/gtest.h>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/other_pressing.h"

namespace kv::tools::rip {
namespace {

using testing::XorshiftAudio;

// With a maximum shift of 2940 this is 3000 samples a side, so a pressing can still be built at
// 2941, one past the range searched.
constexpr int kMargin = kPressingMaxShift + 60;
constexpr std::uint64_t kTrackSamples = 20 * kSamplesPerSector;
constexpr AccurateRipId kDisc{2, 0x00021111, 0x00042222, 0x11022202};

// Track 1 of a two-track disc as ripped, with margin samples of its
// neighbours on either side (noise: only their sums matter here).
class Pressings : public ::testing::Test {
protected:
    Pressings() : window_(XorshiftAudio(12, kTrackSamples + 2 * kMargin)) {}

    ShiftWindow Window() const { return {window_, kTrackSamples, kMargin, false, false}; }

    // A pressing whose track 1 is our samples at that shift, as the database
    // holds it: a response of v1 sums, and with v2 one of v2 sums beside it.
    std::vector<DbarResponse> PressingAt(int shift, std::uint8_t confidence, bool v2) const {
        // The result is dereferenced unchecked, so the shift has to stay within the margin.
        const AccurateRipSums sums = *SumsAtShift(Window(), shift);
        std::vector<DbarResponse> responses = {Response(confidence, sums.v1)};
        if (v2) {
            responses.push_back(Response(confidence, sums.v2));
        }
        return responses;
    }

    static DbarResponse Response(std::uint8_t confidence, std::uint32_t sum) {
        // The sum under test goes to track 1. Track 2 is a fixed entry of confidence 1, there to
        // fill the two tracks that kDisc names.
        return {2, kDisc.id1, kDisc.id2, kDisc.cddb, {{confidence, sum, 0}, {1, 0xdead, 0}}};
    }

    static DbarFile File(std::initializer_list<std::vector<DbarResponse>> pressings) {
        DbarFile file;
        for (const auto& responses : pressings) {
            file.responses.insert(file.responses.end(), responses.begin(), responses.end());
        }
        return file;
    }

    std::vector<std::uint8_t> window_;
};

TEST_F(Pressings, AnEntryMadeAtAnotherOffsetIsAnOtherPressingMatch) {
    struct Case {
        int shift;
        bool v2;
        const char* text;
    };
    const Case cases[] = {
        {12, true, "accurately ripped, other pressing (offset +12, confidence 5)"},
        {-7, false, "accurately ripped, other pressing (offset -7, confidence 5)"},
        {kPressingMaxShift, true, "accurately ripped, other pressing (offset +2940, confidence 5)"},
        {-kPressingMaxShift, true, "accurately ripped, other pressing (offset -2940, confidence 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DbarFile file = File({PressingAt(c.shift, 5, c.v2)});
        const auto match = FindOtherPressing(Window(), file, kDisc, 1);
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->offset, c.shift);
        // Where the file holds both sums of the pressing, version 2 is the one reported.
        EXPECT_EQ(match->version, c.v2 ? 2 : 1);
        EXPECT_EQ(match->Text(), c.text);
    }
}

TEST_F(Pressings, NothingBeyondTheRangeNorAtOurOwnOffset) {
    // 2941 and -2941 are the first shifts past either end. At 0 the entry equals our own sums,
    // which is a plain match and not another pressing.
    for (const int shift : {kPressingMaxShift + 1, -kPressingMaxShift - 1, 0}) {
        SCOPED_TRACE(shift);
        const DbarFile file = File({PressingAt(shift, 5, true)});
        EXPECT_FALSE(FindOtherPressing(Window(), file, kDisc, 1).has_value());
    }
    const DbarFile file = File({PressingAt(12, 5, true)});
    EXPECT_FALSE(FindOtherPressing(Window(), file, kDisc, 2).has_value()) << "track 2's entry is another sum";
}

TEST_F(Pressings, ARepeatedResponseCountsOnceAndTheStrongestPressingWins) {
    const auto plus12 = PressingAt(12, 5, true);
    // Adding up the copies would give +12 a confidence of 15 and let it beat 8. Counted once it
    // has 5, so -30 wins although it stands last in the file.
    const DbarFile file = File({plus12, plus12, plus12, PressingAt(-30, 8, false)});
    const auto match = FindOtherPressing(Window(), file, kDisc, 1);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->offset, -30);
    EXPECT_EQ(match->confidence, 8);

    // The v1 and v2 responses of a pressing are not added together either: 5, not 10.
    const DbarFile repeated = File({plus12, plus12});
    EXPECT_EQ(FindOtherPressing(Window(), repeated, kDisc, 1)->confidence, 5);
}

} // namespace
} // namespace kv::tools::rip

namespace kv::tools::rip {
namespace {

// The JSON's verdict from the plain verdict and the pressings' search: a
// pressing's match stands for the track, else each status maps to its own.
TEST(PressingResults, VerdictAndPressingGiveTheStructuredResult) {
    // After the status come version, confidence, submissions and reason.
    ArVerdict matched{ArStatus::Matched, 2, 12, 0, ""};
    ArVerdict notMatched{ArStatus::NotMatched, 0, 0, 9, ""};
    ArVerdict absent{ArStatus::NotInDatabase, 0, 0, 0, ""};
    ArVerdict unavailable{ArStatus::Unavailable, 0, 0, 0, "server answered 500"};
    const struct {
        ArVerdict verdict;
        std::optional<PressingMatch> pressing;
        ArResultStatus status;
        int version, confidence, offset, submissions;
        const char* reason;
    } cases[] = {
        {matched, std::nullopt, ArResultStatus::Matched, 2, 12, 0, 0, ""},
        {notMatched, PressingMatch{-12, 1, 5}, ArResultStatus::OtherPressing, 1, 5, -12, 0, ""},
        {notMatched, std::nullopt, ArResultStatus::NotMatched, 0, 0, 0, 9, ""},
        {absent, std::nullopt, ArResultStatus::NotInDatabase, 0, 0, 0, 0, ""},
        {unavailable, std::nullopt, ArResultStatus::NotChecked, 0, 0, 0, 0, "server answered 500"},
    };
    for (const auto& c : cases) {
        // In the second row the pressing's offset -12, version 1 and confidence 5 replace the
        // verdict's zeros, and the 9 submissions become 0; in the third, without a pressing, the 9
        // stays.
        const ArResult r = ArResultOf(c.verdict, c.pressing);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::tie(r.version, r.confidence, r.offset, r.submissions),
                  std::tie(c.version, c.confidence, c.offset, c.submissions));
        EXPECT_EQ(r.reason, c.reason);
    }
}

} // namespace
} // namespace kv::tools::rip
