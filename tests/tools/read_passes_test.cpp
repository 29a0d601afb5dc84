/*
 * Checks which read of a track is kept, judged by the CRC of each read and by whether it matched
 * AccurateRip. AcceptedPass gives a choice only once the reads settle the matter; MostAgreedPass
 * picks one from reads that did not. Both choices are an index into the list of reads with a
 * verdict, which VerdictText puts into words.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tools/vantaro/ripping/read_passes.h"

namespace kv::tools::rip {
namespace {

// The name matters to the choice among unsettled reads, where a copy is preferred to a test.
ReadPass TestRead(std::uint32_t crc, bool ar = false) {
    return {"test", crc, ar};
}
ReadPass CopyRead(std::uint32_t crc, bool ar = false) {
    return {"copy", crc, ar};
}

struct AcceptCase {
    const char* name;
    std::vector<ReadPass> passes;
    std::optional<std::size_t> kept; // nullopt: not settled yet
    // Compared only where a read is kept, so the unsettled cases leave the default.
    ReadsVerdict verdict = ReadsVerdict::NoneAgree;
};

TEST(ReadPasses, AReadIsAcceptedWhenAnotherHasItsCrcOrItMatchesAccurateRip) {
    // Of two agreeing reads the later is kept: with CRCs 1, 2, 3, 1 that is index 3, not 0.
    const AcceptCase cases[] = {
        {"nothing read", {}, std::nullopt},
        {"one read", {CopyRead(1)}, std::nullopt},
        {"test and copy agree", {TestRead(1), CopyRead(1)}, 1, ReadsVerdict::TwoAgree},
        {"test and copy differ", {TestRead(1), CopyRead(2)}, std::nullopt},
        {"a re-read agrees with the test",
         {TestRead(1), CopyRead(2), TestRead(3), CopyRead(1)},
         3,
         ReadsVerdict::TwoAgree},
        {"a re-read agrees with an earlier re-read",
         {TestRead(1), CopyRead(2), TestRead(3), CopyRead(3)},
         3,
         ReadsVerdict::TwoAgree},
        {"the copy matches AccurateRip", {TestRead(1), CopyRead(2, true)}, 1, ReadsVerdict::AccurateRip},
        {"only the test matches AccurateRip", {TestRead(1, true), CopyRead(2)}, 0, ReadsVerdict::AccurateRip},
        {"agreement wins over an earlier match",
         {TestRead(1, true), CopyRead(2), TestRead(2)},
         2,
         ReadsVerdict::TwoAgree},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = AcceptedPass(c.passes);
        // Fatal on a mismatch, because the expected index is dereferenced below.
        ASSERT_EQ(choice.has_value(), c.kept.has_value());
        if (choice) {
            EXPECT_EQ(choice->kept, *c.kept);
            EXPECT_EQ(choice->verdict, c.verdict);
        }
    }
}

TEST(ReadPasses, UnsettledReadsKeepTheCrcMostShareElseTheEarliestCopy) {
    const std::vector<ReadPass> distinct = {TestRead(1), CopyRead(2), TestRead(3), CopyRead(4)};
    EXPECT_EQ(MostAgreedPass(distinct).kept, 1u);
    EXPECT_EQ(MostAgreedPass(distinct).verdict, ReadsVerdict::NoneAgree);
    const std::vector<ReadPass> shared = {TestRead(1), CopyRead(2), TestRead(3), CopyRead(3), TestRead(4)};
    EXPECT_EQ(MostAgreedPass(shared).kept, 3u); // the copy of the two that share
    // With no copy and no shared CRC the first read is kept.
    const std::vector<ReadPass> tests = {TestRead(7), {"re-read", 8, false}};
    EXPECT_EQ(MostAgreedPass(tests).kept, 0u);
}

TEST(ReadPasses, VerdictsAreWordedForTheLog) {
    EXPECT_EQ(VerdictText(ReadsVerdict::TwoAgree), "two reads agree");
    EXPECT_EQ(VerdictText(ReadsVerdict::AccurateRip), "matches AccurateRip");
    EXPECT_EQ(VerdictText(ReadsVerdict::NoneAgree), "no two reads agree");
}

} // namespace
} // namespace kv::tools::rip
