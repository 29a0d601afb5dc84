/*
 * Feeds JSON texts to ParseMusicBrainzAnswer and checks the releases, media and tracks it builds
 * from them. Two kinds of trouble are kept apart: text that is damaged as a whole (not JSON, no
 * object, too deep, too large) gives ok false, a reason in damage and no releases, while a single
 * field of the wrong type is left empty and the rest is kept. Surplus releases and tracks are
 * dropped without failing the answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/musicbrainz_answers.h"
#include "tools/vantaro/ripping/musicbrainz_answer.h"

namespace kv::tools::rip {
namespace {

using testing::Bytes;
using testing::kTwoReleasesAnswer;

MbAnswer Parse(std::string_view text, const MbAnswerLimits& limits = {}) {
    return ParseMusicBrainzAnswer(Bytes(text), limits);
}

TEST(MusicBrainzAnswer, ReadsTheReleasesOfADiscIdAnswer) {
    const MbAnswer answer = Parse(kTwoReleasesAnswer);
    ASSERT_TRUE(answer.ok) << answer.damage;
    ASSERT_EQ(answer.releases.size(), 2u);
    const MbRelease& gb = answer.releases[0];
    EXPECT_EQ(gb.id, "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(gb.title, "Second Light");
    EXPECT_EQ(gb.date, "2001-03-05");
    EXPECT_EQ(gb.country, "GB");
    EXPECT_EQ(gb.barcode, "5012345678900");
    EXPECT_EQ(gb.label, "Kest Records");
    EXPECT_EQ(gb.catalogNumber, "KV 001");
    EXPECT_EQ(gb.artist.text, "Ann Example & The Testers");
    EXPECT_EQ(gb.artist.ids, (std::vector<std::string>{"aaaaaaaa-0000-0000-0000-000000000001",
                                                       "aaaaaaaa-0000-0000-0000-000000000002"}));
    EXPECT_EQ(gb.releaseGroupId, "99999999-0000-0000-0000-000000000001");
    EXPECT_EQ(gb.originalDate, "2000-11-20");
    EXPECT_EQ(gb.genre, "");
    ASSERT_EQ(gb.media.size(), 2u);
    const MbMedium& night = gb.media[1];
    EXPECT_EQ(night.position, 2);
    EXPECT_EQ(night.title, "Night");
    EXPECT_EQ(night.discIds, std::vector<std::string>{"lwHl8fGzJyLXQR33ug60E8jhf4k-"});
    ASSERT_EQ(night.tracks.size(), 3u);
    const MbTrack& dusk = night.tracks[0];
    EXPECT_EQ(dusk.title, "Dusk");
    EXPECT_EQ(dusk.lengthMs, 60000);
    EXPECT_EQ(dusk.id, "72000000-0000-0000-0000-000000000001");
    EXPECT_EQ(dusk.recordingId, "e2000000-0000-0000-0000-000000000001");
    EXPECT_EQ(dusk.artist.text, "Ann Example feat. Guest");
    EXPECT_EQ(dusk.artist.names, (std::vector<std::string>{"Ann Example", "Guest"}));
    EXPECT_EQ(dusk.isrcs, std::vector<std::string>{"GBAAA0100001"});
    EXPECT_TRUE(night.tracks[2].artist.names.empty()); // no credit of its own: the release's applies

    const MbRelease& us = answer.releases[1];
    EXPECT_EQ(us.genre, "electronic"); // the most voted
    EXPECT_EQ(us.label, "Kest America");
    EXPECT_EQ(us.catalogNumber, ""); // null in the answer
    EXPECT_EQ(us.barcode, "");
}

TEST(MusicBrainzAnswer, DamagedAnswersAreRefusedWithAReason) {
    // Only the last case uses these limits; its body is sound JSON, so the size alone can refuse
    // it.
    MbAnswerLimits small;
    small.maxBytes = 64;
    struct Case {
        std::string body;
        MbAnswerLimits limits;
        const char* damage;
    };
    const Case cases[] = {
        {"", {}, "answer is not JSON"},
        {"<html>502 Bad Gateway</html>", {}, "answer is not JSON"},
        {R"({"releases": [)", {}, "answer is not JSON"},
        {"{\"title\": \"\xff\xfe\"}", {}, "answer is not JSON"}, // invalid UTF-8
        {"[1, 2]", {}, "answer is not a JSON object"},
        {std::string(100000, '[') + std::string(100000, ']'), {}, "answer nested deeper than 32 levels"},
        {R"({"releases": [], "pad": ")" + std::string(64, 'x') + "\"}", small, "answer larger than 64 bytes"},
    };
    // The 100000 brackets are balanced and would be valid JSON with an array on top; the expected
    // reason shows that depth is judged before the top-level type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        const MbAnswer answer = Parse(c.body, c.limits);
        EXPECT_FALSE(answer.ok);
        // Compared in full because the lookup's lines carry this text as it stands, as in
        // "MusicBrainz (mb.test): answer is not JSON".
        EXPECT_EQ(answer.damage, c.damage);
        EXPECT_TRUE(answer.releases.empty());
    }
}

// Brackets inside strings are text, not nesting.
TEST(MusicBrainzAnswer, BracketsInTextsAreNotNesting) {
    // 200 opening brackets are far past the 32 levels allowed. The escaped quote after them must
    // not end the string early either, or the [{ behind it would count.
    const std::string title(200, '[');
    const MbAnswer answer = Parse(R"({"releases": [{"id": "r", "title": ")" + title + R"(\"[{"}]})");
    ASSERT_TRUE(answer.ok) << answer.damage;
    ASSERT_EQ(answer.releases.size(), 1u);
    EXPECT_EQ(answer.releases[0].title, title + "\"[{");
}

TEST(MusicBrainzAnswer, FieldsOfTheWrongTypeAreUnknownAndTextsAreCleaned) {
    std::string longTitle = "a";
    for (int i = 0; i < 1000; ++i) {
        longTitle += "\xc3\xa9"; // two bytes each: byte 1024 is the second of one
    }
    const MbAnswer answer = Parse(R"({"releases": [
        {"id": 7, "title": "Tab\there\u0000end", "media": {"not": "an array"}},
        {"title": ")" + longTitle +
                                  R"(", "artist-credit": "nobody",
         "media": [{"position": "two", "tracks": [{"title": ["x"], "length": -5, "recording": {"length": "long"}},
                                                  {"length": 1.5, "recording": {"length": 4000, "title": "From the recording"}}]}]},
        "not a release"]})");
    ASSERT_TRUE(answer.ok) << answer.damage;
    // Two of three entries: the bare string is skipped, but objects with fields of the wrong type
    // still count as releases.
    ASSERT_EQ(answer.releases.size(), 2u);
    EXPECT_EQ(answer.releases[0].id, "");
    EXPECT_EQ(answer.releases[0].title, "Tab here end");
    EXPECT_TRUE(answer.releases[0].media.empty());
    const MbRelease& second = answer.releases[1];
    // Of the 2001 bytes, a cut at 1024 would keep the lead byte at offset 1023 without its second;
    // dropping it leaves 1 + 511 * 2 = 1023.
    EXPECT_EQ(second.title, longTitle.substr(0, 1023)); // cut before the split character
    EXPECT_TRUE(second.artist.names.empty());
    ASSERT_EQ(second.media.size(), 1u);
    EXPECT_EQ(second.media[0].position, 0);
    ASSERT_EQ(second.media[0].tracks.size(), 2u);
    EXPECT_EQ(second.media[0].tracks[0].title, "");
    // Neither -5 nor the recording's text is a length, so it stays unset rather than 0.
    EXPECT_FALSE(second.media[0].tracks[0].lengthMs);
    // 1.5 is not a whole number, so the recording's 4000 stands in; the missing title is taken
    // from there too.
    EXPECT_EQ(second.media[0].tracks[1].lengthMs, 4000);
    EXPECT_EQ(second.media[0].tracks[1].title, "From the recording");
}

TEST(MusicBrainzAnswer, CountsAreBounded) {
    std::string many = R"({"releases": [)";
    for (int i = 0; i < 150; ++i) {
        many += std::string(i ? "," : "") + R"({"id": "r", "media": [{"tracks": [{}, {}, {}]}]})";
    }
    many += "]}";
    MbAnswerLimits limits;
    limits.maxTracks = 2;
    const MbAnswer answer = Parse(many, limits);
    ASSERT_TRUE(answer.ok) << answer.damage;
    // maxTracks was the only limit changed, so 100 of the 150 is the bound that holds unasked. The
    // hundredth release still has two tracks, so the track bound is not one total for the answer.
    EXPECT_EQ(answer.releases.size(), 100u);
    EXPECT_EQ(answer.releases[99].media[0].tracks.size(), 2u);
    // A TOC lookup's answer that found nothing is whole, with no releases.
    const MbAnswer none = Parse(R"({"release-count": 0, "release-offset": 0, "releases": []})");
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.releases.empty());
}

} // namespace
} // namespace kv::tools::rip
