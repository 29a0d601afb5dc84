// The rules that turn the analysis' measurements into findings.
#include <gtest/gtest.h>

#include <array>

#include "tools/vantaro/ripping/drive_analysis.h"

namespace kv::tools::rip {
namespace {

// The numbers in a row are milliseconds: the disc's least time, the first read, the re-read, and
// the read after a flush, which is absent when it was not timed. In the third row 30 ms is above
// the disc's 8 ms, yet under a quarter of 158 (39.5), so the cache is still found; with no flush
// timing, the flush stays unknown.
TEST(DriveAnalysis, CacheFromTimings) {
    const struct {
        const char* what;
        CacheTimings timings;
        Finding cache;
        Finding flush;
    } cases[] = {
        // 32 sectors: at 48x the disc needs 8 ms, at 4x 107 ms.
        {"a re-read faster than the disc", {8, 158, 3, 157}, Finding::Yes, Finding::Yes},
        {"the flush leaves the cache", {8, 158, 3, 2}, Finding::Yes, Finding::No},
        {"a re-read a quarter of the first, above the top speed's time",
         {8, 158, 30, std::nullopt},
         Finding::Yes,
         Finding::Unknown},
        {"a re-read at the disc's pace", {8, 158, 107, std::nullopt}, Finding::No, Finding::Unknown},
        {"a drive that charges no time", {8, 0, 0, 0}, Finding::Unknown, Finding::Unknown},
        {"not measured", {0, 0, 0, std::nullopt}, Finding::Unknown, Finding::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CacheFrom(c.timings), c.cache) << c.what;
        EXPECT_EQ(FlushDefeatsFrom(c.timings), c.flush) << c.what;
    }
}

// A sector holds whether its two reads agreed and whether C2 flagged it. Only a sector whose reads
// differ can test the pointers: a flag on an agreeing sector leaves them untested, and a single
// unflagged difference makes them blind even beside a flagged one.
TEST(DriveAnalysis, C2FromTwoReads) {
    const C2Sector same{true, false};
    const C2Sector sameFlagged{true, true};
    const C2Sector differsFlagged{false, true};
    const C2Sector differsUnflagged{false, false};
    EXPECT_EQ(C2From(true, {}), C2Finding::NotReturned);
    EXPECT_EQ(C2From(false, {}), C2Finding::Unknown);
    EXPECT_EQ(C2From(false, {same, sameFlagged}), C2Finding::Untested);
    EXPECT_EQ(C2From(false, {same, differsFlagged}), C2Finding::Accurate);
    EXPECT_EQ(C2From(false, {differsFlagged, differsUnflagged}), C2Finding::Blind);
}

// One bit for each of a sector's 2352 audio bytes makes 294 bytes.
TEST(DriveAnalysis, AnyC2Flag) {
    std::array<std::uint8_t, 294> field{};
    EXPECT_FALSE(AnyC2Flag(field.data(), field.size()));
    field[293] = 0x01; // the last byte's last bit: the sector's last audio byte
    EXPECT_TRUE(AnyC2Flag(field.data(), field.size()));
    // The length bounds the scan: with 293 the flag in byte 293 lies just outside.
    EXPECT_FALSE(AnyC2Flag(field.data(), 293));
}

TEST(DriveAnalysis, FeaturesReadBackFromJson) {
    const DriveFeatures features{Finding::Yes, Finding::No,      Finding::Unknown,
                                 Finding::Yes, C2Finding::Blind, "2027-01-03 04:10:00 UTC"};
    EXPECT_EQ(FeaturesFromJson(FeaturesJson(features)), features);
    // Each damaged form starts from a fresh good copy, so the refusal can only come from the one
    // change made to it.
    nlohmann::json wrong = FeaturesJson(features);
    wrong["c2"] = "sometimes";
    EXPECT_FALSE(FeaturesFromJson(wrong));
    wrong = FeaturesJson(features);
    wrong.erase("leadIn");
    EXPECT_FALSE(FeaturesFromJson(wrong));
    wrong = FeaturesJson(features);
    wrong["analysed"] = std::string(65, '2');
    EXPECT_FALSE(FeaturesFromJson(wrong));
    EXPECT_FALSE(FeaturesFromJson(nlohmann::json::array()));
}

TEST(DriveAnalysis, TheLogsWords) {
    DriveFeatures f{Finding::Yes, Finding::Yes,        Finding::Yes,
                    Finding::No,  C2Finding::Untested, "2027-01-03 04:10:00 UTC"};
    EXPECT_EQ(FeaturesSummary(f),
              "cache: caches audio; PARANOID's flush (a read at LBA 0) defeats it; over-read: "
              "lead-in yes, lead-out no; C2 pointers: returned (accuracy not tested) (analysed "
              "2027-01-03 04:10:00 UTC)");
    // The flush finding is still Yes here, but its words go with the cache's: without a known
    // cache there is nothing to defeat. An empty time likewise drops the closing "(analysed ...)".
    f.cache = Finding::Unknown;
    f.c2 = C2Finding::NotReturned;
    f.analysedUtc.clear();
    EXPECT_EQ(FeaturesSummary(f),
              "cache: unknown (the drive's timing tells nothing); over-read: lead-in yes, "
              "lead-out no; C2 pointers: not returned");
}

} // namespace
} // namespace kv::tools::rip
