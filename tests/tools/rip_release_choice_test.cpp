/*
 * Checks how one release is picked from several that MusicBrainz lists for a disc, and how the
 * pick is worded for the user. A parsed answer with two releases tries the user's preferences;
 * small hand-built releases then isolate one ranking rule at a time. Each pick is judged by its
 * release, its medium index and, where wording matters, its exact line.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/musicbrainz_answers.h"
#include "tools/vantaro/ripping/release_choice.h"

namespace kv::tools::rip {
namespace {

using testing::Bytes;
using testing::kTwoReleasesAnswer;

constexpr const char* kDiscId = "lwHl8fGzJyLXQR33ug60E8jhf4k-";
constexpr const char* kGb = "11111111-1111-1111-1111-111111111111";
constexpr const char* kUs = "22222222-2222-2222-2222-222222222222";

// The second disc of the answer's releases: three minutes in three tracks.
const MbDisc kNightDisc{kDiscId, {4500, 4500, 4500}};

TEST(ReleaseChoice, PreferencesAndBestFit) {
    const std::vector<MbRelease> releases = ParseMusicBrainzAnswer(Bytes(kTwoReleasesAnswer)).releases;
    ASSERT_EQ(releases.size(), 2u);
    struct Case {
        ReleasePreference preference;
        // Null where the preference must leave the disc without a pick.
        const char* chosen;
        const char* line;
    };
    // A preference is a release id, then a country. The id outranks the country: US's id with GB
    // still gives US. The country ignores case, and one that no release has falls back to the best
    // fit among them all. An id that is not in the list gives no pick at all, rather than a
    // different release from the one asked for.
    const Case cases[] = {
        // GB's lengths match to the millisecond, US's are 2 s off in all.
        {{}, kGb, "release 11111111-1111-1111-1111-111111111111 (best fit of 2 releases)"},
        {{"", "US"},
         kUs,
         "release 22222222-2222-2222-2222-222222222222 (country US, best fit of 2 releases)"},
        {{"", "us"},
         kUs,
         "release 22222222-2222-2222-2222-222222222222 (country US, best fit of 2 releases)"},
        {{"", "FR"},
         kGb,
         "release 11111111-1111-1111-1111-111111111111 (none from FR; best fit of 2 releases)"},
        {{kUs, "GB"}, kUs, "release 22222222-2222-2222-2222-222222222222 (as asked)"},
        {{"33333333-3333-3333-3333-333333333333", ""},
         nullptr,
         "release 33333333-3333-3333-3333-333333333333 is not among the disc's 2 releases"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ReleasePick pick = ChooseRelease(releases, kNightDisc, c.preference);
        EXPECT_EQ(pick.line, c.line);
        // With no pick there is nothing to look into, so the checks below, which go through the
        // pointer, are skipped.
        if (c.chosen == nullptr) {
            EXPECT_EQ(pick.release, nullptr);
            continue;
        }
        ASSERT_NE(pick.release, nullptr);
        EXPECT_EQ(pick.release->id, c.chosen);
        EXPECT_EQ(pick.medium, 1u); // the second disc of two
        // The release passed over must still be reported, so the user can ask for it by id next
        // time.
        ASSERT_EQ(pick.others.size(), 1u);
        EXPECT_NE(pick.others[0]->id, c.chosen);
    }
}

// Lengths are in milliseconds, while the disc counts sectors, 75 to the second; a length of 0
// stands for one that is not known.
MbMedium Medium(std::vector<std::int64_t> lengthsMs, std::vector<std::string> discIds = {}) {
    MbMedium medium;
    medium.discIds = std::move(discIds);
    for (const std::int64_t ms : lengthsMs) {
        MbTrack track;
        track.lengthMs = ms;
        medium.tracks.push_back(track);
    }
    return medium;
}

MbRelease Release(std::string id, std::vector<MbMedium> media) {
    MbRelease release;
    release.id = std::move(id);
    release.media = std::move(media);
    return release;
}

TEST(ReleaseChoice, TheDiscIdThenTheTrackCountThenTheLengthsDecide) {
    const MbDisc disc{"DISC", {7500, 15000}}; // 100 s and 200 s
    struct Case {
        const char* what;
        std::vector<MbRelease> releases;
        const char* chosen;
        std::size_t medium;
    };
    // The rules rank in the order of the test's name. A medium with the disc id wins though it is
    // 10 + 10 = 20 s off and its rival 0. Without ids, 0.5 + 1 = 1.5 s off beats 30 s. The track
    // count comes before both: three tracks with the right id lose to two tracks that are 50 + 150
    // = 200 s off.
    const Case cases[] = {
        {"the medium with the disc id beats closer lengths",
         {Release("near", {Medium({100000, 200000})}), Release("id", {Medium({90000, 210000}, {"DISC"})})},
         "id",
         0},
        {"the closer lengths win among media without the id",
         {Release("far", {Medium({100000, 230000})}), Release("near", {Medium({100500, 199000})})},
         "near",
         0},
        {"a track count that differs never fits",
         {Release("three", {Medium({100000, 200000, 1000}, {"DISC"})}),
          Release("two", {Medium({50000, 50000})})},
         "two",
         0},
        {"the fitting medium of a release is found",
         {Release("box", {Medium({1000}), Medium({1000, 1000, 1000}), Medium({100000, 200000})})},
         "box",
         2},
        {"a medium with lengths beats one without",
         {Release("none", {Medium({0, 0})}), Release("some", {Medium({150000, 250000})})},
         "some",
         0},
        {"a tie keeps the server's order",
         {Release("first", {Medium({100000, 200000})}), Release("second", {Medium({100000, 200000})})},
         "first",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReleasePick pick = ChooseRelease(c.releases, disc, {});
        ASSERT_NE(pick.release, nullptr) << pick.line;
        EXPECT_EQ(pick.release->id, c.chosen);
        // The index counts from 0 over all media of the release, also those that do not fit, hence
        // 2 for the box.
        EXPECT_EQ(pick.medium, c.medium);
    }
    // An empty list gets the same answer as a list where nothing fits. Only the null and the line
    // are looked at, since the releases passed in are temporaries.
    const ReleasePick none = ChooseRelease({Release("one", {Medium({1000})})}, disc, {});
    EXPECT_EQ(none.release, nullptr);
    EXPECT_EQ(none.line, "no release has a medium of 2 tracks");
    EXPECT_EQ(ChooseRelease({}, disc, {}).line, "no release has a medium of 2 tracks");
}

TEST(ReleaseChoice, DescribesAReleaseForTheUser) {
    const std::vector<MbRelease> releases = ParseMusicBrainzAnswer(Bytes(kTwoReleasesAnswer)).releases;
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(DescribeRelease(releases[0]),
              "Second Light (2001-03-05, GB, Kest Records, catalog KV 001, barcode "
              "5012345678900): 11111111-1111-1111-1111-111111111111");
    // Fields the release lacks go together with their separators, and a date without a day stays
    // as it is. With no fields at all the parentheses go too; those around "untitled" stand in for
    // the title.
    EXPECT_EQ(DescribeRelease(releases[1]), "Second Light (2001-06, US, Kest America): "
                                            "22222222-2222-2222-2222-222222222222");
    EXPECT_EQ(DescribeRelease(MbRelease{}), "(untitled): ");
}

} // namespace
} // namespace kv::tools::rip
