/*
 * Checks how a CDDB reply is taken apart, from the raw text to the list of matches. A string_view
 * serves as the cursor, and SkipHttpHeader and ReadReplyLine move it past what they have consumed.
 * ParseMatchLine splits one line into the fields of a match. ParseQueryReply turns a whole reply
 * into matches, with the status deciding whether one match or a list is read. The limits on lines,
 * fields and lists are tested at their edges.
 */
#include "metadata/cddb_reply.h"

#include <gtest/gtest.h>

#include <array>

#include "device/device_log.h"
#include "metadata/cddb_http.h"

namespace kv::metadata {
namespace {

TEST(SkipHttpHeader, MovesPastTheBlankLineOnlyAfterAnHttpStatusLine) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n200 rock 1 A / B\r\n", "200 rock 1 A / B\r\n"},
        {"200 rock 1 A / B\r\n", "200 rock 1 A / B\r\n"}, // bare reply
        {"HTTP/1.0 200 OK\r\nno blank line\r\n", "HTTP/1.0 200 OK\r\nno blank line\r\n"},
        {"http/1.0 200 OK\r\n\r\n200 x\r\n", "http/1.0 200 OK\r\n\r\n200 x\r\n"}, // compared exactly
        {"", ""},
    };
    for (auto [in, out] : cases) {
        std::string_view cursor = in;
        SkipHttpHeader(cursor);
        EXPECT_EQ(cursor, out) << in;
    }
}

TEST(ReadReplyLine, LinesEndOnlyAtCrLfAndAreCutToSizeMinusTwo) {
    struct Case {
        std::string_view text;
        std::size_t size;
        std::string_view line;
        std::string_view rest;
    };
    // The size counts two bytes beyond the text, so 6 leaves 4 characters and "abcdefghij" is cut
    // to "abcd", while the cursor still passes the whole line. Without a CR LF the remaining text
    // is used up and the line comes back empty.
    const std::vector<Case> cases = {
        {"one\r\ntwo\r\n", 81, "one", "two\r\n"},
        {"\r\nnext", 81, "", "next"},
        {"no terminator", 81, "", ""},                      // a last line without CR LF is never delivered
        {"bare\nlf\nlines\r\n", 81, "bare\nlf\nlines", ""}, // a bare LF doesn't end a line
        {"abcdefghij\r\nz", 6, "abcd", "z"},                // cut, the rest of the line skipped
    };
    for (const Case& c : cases) {
        std::string_view cursor = c.text;
        std::string line = "stale";
        ReadReplyLine(cursor, line, c.size);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(cursor, c.rest) << c.text;
    }
    // Nothing at the cursor: nothing happens.
    std::string_view empty;
    // An exhausted cursor leaves the old text in the line, so a caller has to test the cursor
    // itself to notice the end.
    std::string line = "kept";
    ReadReplyLine(empty, line, 81);
    EXPECT_EQ(line, "kept");
}

TEST(ParseMatchLine, SplitsCategoryIdArtistAndTitle) {
    struct Case {
        std::string_view text;
        int accepted;
        std::string_view genre, id, artist, title;
    };
    const std::string longArtist(81, 'a');
    // A rejected line keeps the fields read up to the fault, so a caller must go by the return
    // value and not by the fields. The first slash splits artist from title, which is why "Artist
    // A/B / Album" gives "B / Album" as the title. One space before the slash is removed, not all:
    // the second case keeps one of its two.
    const std::vector<Case> cases = {
        {"rock 1b02ce03 Some Artist / Some Album", 1, "rock", "1b02ce03", "Some Artist", "Some Album"},
        {"misc   920ef00b   Massive Attack  /   Mezzanine", 1, "misc", "920ef00b", "Massive Attack ",
         "Mezzanine"},
        {"rock 1b02ce03 Artist A/B / Album", 1, "rock", "1b02ce03", "Artist A", "B / Album"},
        {"rock 1b02ce03 Artist/Title\r", 1, "rock", "1b02ce03", "Artist", "Title"},
        {"soundtrack1 1b02ce03 A / T", 1, "soundtrack1", "1b02ce03", "A", "T"}, // 11 characters
        {"soundtrack12 1b02ce03 A / T", 0, "soundtrack1", "", "", ""},          // 12: rejected
        {"rock 1b02ce031 A / T", 0, "rock", "1b02ce03", "", ""},                // 9 hex digits
        {"rock 1b02ce0x A / T", 0, "rock", "1b02ce0", "", ""},
        {"rock", 0, "rock", "", "", ""},
        {"rock 1b02ce03 no slash here", 0, "rock", "1b02ce03", "no slash here", ""},
        {"", 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CddbMatch match;
        EXPECT_EQ(ParseMatchLine(match, c.text), c.accepted);
        EXPECT_EQ(match.genre, c.genre);
        EXPECT_EQ(match.discIdText, c.id);
        EXPECT_EQ(match.artist, c.artist);
        EXPECT_EQ(match.title, c.title);
    }
}

TEST(ParseMatchLine, CutsLongArtistAndTitleAndLogsThroughTheDeviceChannel) {
    std::vector<std::string> lines;
    device::SetDeviceLogSink([&](std::string_view line) { lines.emplace_back(line); });
    CddbMatch match;
    const std::string title(100, 't');
    EXPECT_EQ(ParseMatchLine(match, "rock 1 Artist / " + title), 1);
    EXPECT_EQ(match.title, std::string(79, 't'));
    // An artist longer than 80 characters never reaches the slash: rejected.
    EXPECT_EQ(ParseMatchLine(match, "rock 1 " + std::string(81, 'a') + "/T"), 0);
    EXPECT_EQ(match.artist, std::string(80, 'a'));
    // The sink refers to the local vector, so it has to be removed before the test returns.
    device::SetDeviceLogSink({});
    // The rejected line adds an artist but no title, because parsing stops before the title is
    // reached.
    const std::vector<std::string> expected = {"Reply from FreeDB: Artist ", "Artist",
                                               "Reply from FreeDB: Title",   std::string(79, 't'),
                                               "Reply from FreeDB: Artist ", std::string(80, 'a')};
    EXPECT_EQ(lines, expected);
}

class QueryReply : public ::testing::Test {
protected:
    std::array<CddbMatch, 5> matches;
    // The count goes in as the capacity, 5, and is returned as the number of matches. The matches
    // land in the fixture's array, so a second Parse writes over those of the first.
    CddbQueryResult Parse(std::string_view reply) {
        CddbQueryResult result{static_cast<std::int32_t>(matches.size()), matches};
        ParseQueryReply(reply, result);
        return result;
    }
};

TEST_F(QueryReply, ExactMatchWithAndWithoutHttpHeader) {
    for (std::string_view reply : {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                                   "200 rock 1b02ce03 Some Artist / Some Album\r\n",
                                   "200 rock 1b02ce03 Some Artist / Some Album\r\n"}) {
        matches = {};
        const CddbQueryResult result = Parse(reply);
        ASSERT_EQ(result.count, 1);
        EXPECT_EQ(matches[0].exact, 1);
        EXPECT_EQ(matches[0].genre, "rock");
        EXPECT_EQ(matches[0].discIdText, "1b02ce03");
        EXPECT_EQ(matches[0].artist, "Some Artist");
        EXPECT_EQ(matches[0].title, "Some Album");
    }
}

TEST_F(QueryReply, InexactListKeepsTheFirstAcceptedLinesUpToCapacity) {
    // The category of the second entry has 15 characters, over the limit of 11, so its line is
    // rejected and takes no slot: the five kept are entries 1, 3, 4, 5 and 6.
    const std::string reply = "211 Found inexact matches, list follows (until terminating `.')\r\n"
                              "rock 00000001 A1 / T1\r\n"
                              "toolongcategory 00000002 bad / line\r\n"
                              "jazz 00000003 A3 / T3\r\n"
                              "blues 00000004 A4 / T4\r\n"
                              "misc 00000005 A5 / T5\r\n"
                              "folk 00000006 A6 / T6\r\n"
                              "soul 00000007 A7 / T7\r\n"
                              "rock 00000008 A8 / T8\r\n"
                              ".\r\n";
    const CddbQueryResult result = Parse(reply);
    ASSERT_EQ(result.count, 5);
    const std::array<std::string_view, 5> ids = {"00000001", "00000003", "00000004", "00000005", "00000006"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(matches[i].discIdText, ids[i]);
        EXPECT_EQ(matches[i].exact, 0);
    }
}

TEST_F(QueryReply, InexactListEndsAtDotOrAfterAHundredLines) {
    EXPECT_EQ(Parse("211 list\r\nrock 1 A / T\r\n.\r\nrock 2 B / U\r\n").count, 1);

    // 99 rejected lines then a match: the match is the 100th line, read.
    std::string filler;
    for (int i = 0; i < 99; ++i) {
        filler += "not a match\r\n";
    }
    EXPECT_EQ(Parse("211 list\r\n" + filler + "rock 1 A / T\r\n").count, 1);
    // One more rejected line pushes it to the 101st: not read.
    EXPECT_EQ(Parse("211 list\r\n" + filler + "not a match\r\nrock 1 A / T\r\n").count, 0);
}

// ReadReplyLine leaves its line untouched once the cursor is empty, so a loop that went on would
// parse the same match again until the capacity is reached.
TEST_F(QueryReply, UsedUpListNeverRepeatsItsLastLine) {
    // No "." line and nothing after the match: one match, not five copies.
    EXPECT_EQ(Parse("211 list\r\nrock 1 A / T\r\n").count, 1);
}

TEST_F(QueryReply, OtherStatusesAndUnterminatedRepliesFindNothing) {
    // Even status 200 needs a line that ends in CR LF and parses as a match.
    for (std::string_view reply :
         {"202 No match for disc ID 1b02ce03.\r\n", "403 Database entry is corrupt.\r\n",
          "200 rock 1b02ce03 Some Artist / Some Album", // no CR LF at all
          "200 rock 1b02ce03 no slash\r\n", "", "HTTP/1.0 500 Oops\r\n\r\n", "xyz\r\n"}) {
        EXPECT_EQ(Parse(reply).count, 0) << reply;
    }
    // The status comes from the leading digits: "20" gives 20, and text without a digit gives 0.
    EXPECT_EQ(ReplyStatus("211 x"), 211);
    EXPECT_EQ(ReplyStatus("20"), 20);
    EXPECT_EQ(ReplyStatus("x"), 0);
}

} // namespace
} // namespace kv::metadata
