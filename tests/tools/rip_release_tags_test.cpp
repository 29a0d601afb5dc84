/*
 * Checks the tags built for one track from a parsed MusicBrainz release, given the release, a
 * medium index and a track index. The full list is compared once for a release that knows a lot; a
 * sparser one then shows what is inherited, what is left out, and what remains when the indexes
 * point past the release.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tools/musicbrainz_answers.h"
#include "tools/vantaro/ripping/release_tags.h"

namespace kv::tools::rip {
namespace {

using testing::Bytes;
using testing::kTwoReleasesAnswer;
using Comments = std::vector<std::pair<std::string, std::string>>;

TEST(ReleaseTags, ATrackOfTheSecondDiscCarriesEveryFieldTheReleaseKnows) {
    const std::vector<MbRelease> releases = ParseMusicBrainzAnswer(Bytes(kTwoReleasesAnswer)).releases;
    ASSERT_EQ(releases.size(), 2u);
    // The comparison covers order and repeats as well as texts, so moving a tag in the builder
    // fails here. ARTIST holds the whole credit as one text, while ARTISTS and the artist ids come
    // once per artist. The track's ids end in 1 and 3, the album's in 1 and 2, which shows the two
    // credits are not mixed up.
    const Comments expected = {
        {"ARTIST", "Ann Example feat. Guest"},
        {"ARTISTS", "Ann Example"},
        {"ARTISTS", "Guest"},
        {"ALBUMARTIST", "Ann Example & The Testers"},
        {"ALBUM", "Second Light"},
        {"TITLE", "Dusk"},
        {"TRACKNUMBER", "1"},
        {"TRACKTOTAL", "3"},
        {"DISCNUMBER", "2"},
        {"DISCTOTAL", "2"},
        {"DATE", "2001-03-05"},
        {"ORIGINALDATE", "2000-11-20"},
        {"LABEL", "Kest Records"},
        {"CATALOGNUMBER", "KV 001"},
        {"BARCODE", "5012345678900"},
        {"ISRC", "GBAAA0100001"},
        {"RELEASECOUNTRY", "GB"},
        {"MEDIA", "CD"},
        {"MUSICBRAINZ_ALBUMID", "11111111-1111-1111-1111-111111111111"},
        {"MUSICBRAINZ_RELEASEGROUPID", "99999999-0000-0000-0000-000000000001"},
        {"MUSICBRAINZ_TRACKID", "e2000000-0000-0000-0000-000000000001"},
        {"MUSICBRAINZ_RELEASETRACKID", "72000000-0000-0000-0000-000000000001"},
        {"MUSICBRAINZ_ARTISTID", "aaaaaaaa-0000-0000-0000-000000000001"},
        {"MUSICBRAINZ_ARTISTID", "aaaaaaaa-0000-0000-0000-000000000003"},
        {"MUSICBRAINZ_ALBUMARTISTID", "aaaaaaaa-0000-0000-0000-000000000001"},
        {"MUSICBRAINZ_ALBUMARTISTID", "aaaaaaaa-0000-0000-0000-000000000002"},
    };
    // Both indexes count from 0 but the tags count from 1: medium 1, track 0 becomes DISCNUMBER 2,
    // TRACKNUMBER 1.
    EXPECT_EQ(ReleaseTrackTags(releases[0], 1, 0).comments, expected);
}

// A track without a credit of its own takes the release's; what the release
// does not know (barcode, catalog number, ISRC) is left out, and its genre
// is the source's own.
TEST(ReleaseTags, OnlyWhatTheSourceKnows) {
    const std::vector<MbRelease> releases = ParseMusicBrainzAnswer(Bytes(kTwoReleasesAnswer)).releases;
    ASSERT_EQ(releases.size(), 2u);
    const Comments us = ReleaseTrackTags(releases[1], 1, 2).comments;
    // Gathers all values under a name, so comparing with a list of one also fails when a tag is
    // written twice.
    const auto value = [&](const std::string& name) {
        std::vector<std::string> values;
        for (const auto& [key, text] : us) {
            if (key == name) {
                values.push_back(text);
            }
        }
        return values;
    };
    EXPECT_EQ(value("ARTIST"), std::vector<std::string>{"Ann Example"});
    EXPECT_EQ(value("ALBUMARTIST"), std::vector<std::string>{"Ann Example"});
    EXPECT_EQ(value("TITLE"), std::vector<std::string>{"Small Hours (US edit)"});
    EXPECT_EQ(value("GENRE"), std::vector<std::string>{"electronic"});
    EXPECT_EQ(value("MUSICBRAINZ_TRACKID"), std::vector<std::string>{"e2000000-0000-0000-0000-000000000004"});
    for (const char* absent : {"BARCODE", "CATALOGNUMBER", "ISRC"}) {
        EXPECT_TRUE(value(absent).empty()) << absent;
    }
    // A field that is not known must have no comment at all; an empty text would be a tag without
    // a value.
    for (const auto& [key, text] : us) {
        EXPECT_FALSE(text.empty()) << key;
    }
    // Past the medium's tracks (or its media) only the release's own fields.
    const Comments beyond = ReleaseTrackTags(releases[1], 7, 0).comments;
    // The release's own credit still leads the list when there is no track to take one from.
    EXPECT_EQ(beyond.front(), (std::pair<std::string, std::string>{"ARTIST", "Ann Example"}));
    for (const auto& [key, text] : beyond) {
        EXPECT_TRUE(key != "TITLE" && key != "TRACKNUMBER" && key != "DISCNUMBER" && key != "MEDIA") << key;
    }
}

} // namespace
} // namespace kv::tools::rip
