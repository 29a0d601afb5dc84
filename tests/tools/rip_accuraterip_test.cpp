/*
 * Checks the path from a dBAR file's bytes to a verdict on a track, first in memory and then over
 * HTTP. The first tests lay out responses by hand, parse them and judge tracks against the result.
 * The lookup tests queue a reply on a loopback server, run the lookup against its port and compare
 * the line it reports, the verdicts it gives and the request it sent. Replies are queued before
 * the lookup starts, since the lookup runs to its end within the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/deadline.h"
#include "platform/platform.h"
#include "tests/metadata/loopback_server.h"
#include "tools/vantaro/ripping/accuraterip_lookup.h"
#include "tools/vantaro/ripping/dbar_file.h"

namespace kv::tools::rip {
namespace {

using metadata::testing::LoopbackServer;

// Lowest byte first, whatever the host's own order: 0x1b02ce03 is appended as 03 ce 02 1b.
void Le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
}

// The last three hex digits of the first id, read backwards, are the folders of the request's
// path: 0001b2c3 gives 3/c/2.
const AccurateRipId kDisc{3, 0x0001b2c3, 0x00d4e5f6, 0x1b02ce03};

// One response in the dBAR layout, bytes laid out by hand.
std::string Response(const AccurateRipId& id, std::initializer_list<DbarTrack> tracks) {
    // The count byte and three ids make a 13-byte header and each track adds 9 bytes, so a
    // response of three tracks takes 13 + 27 = 40.
    std::string bytes(1, static_cast<char>(tracks.size()));
    Le32(bytes, id.id1);
    Le32(bytes, id.id2);
    Le32(bytes, id.cddb);
    for (const DbarTrack& t : tracks) {
        bytes += static_cast<char>(t.confidence);
        Le32(bytes, t.checksum);
        Le32(bytes, t.frame450);
    }
    return bytes;
}

DbarFile Parse(const std::string& bytes) {
    return ParseDbar(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Track 1 has the same sum in both responses, track 2 has two different sums, and track 3 is empty
// in the second. Defined after kDisc because it is built from it at start-up.
const std::string kTwoPressings =
    Response(kDisc, {{12, 0x11111111, 0xa1}, {5, 0x22222222, 0xa2}, {7, 0x33333333, 0xa3}}) +
    Response(kDisc, {{3, 0x11111111, 0xb1}, {2, 0x2222aaaa, 0xb2}, {0, 0, 0}});

TEST(RipDbar, ParsesEveryResponseAndStopsAtDamage) {
    const DbarFile good = Parse(kTwoPressings);
    ASSERT_EQ(good.responses.size(), 2u);
    EXPECT_EQ(good.damage, "");
    EXPECT_EQ(good.responses[0].trackCount, 3);
    EXPECT_EQ(good.responses[0].id1, kDisc.id1);
    EXPECT_EQ(good.responses[0].id2, kDisc.id2);
    EXPECT_EQ(good.responses[0].cddb, kDisc.cddb);
    EXPECT_EQ(good.responses[1].tracks[1].checksum, 0x2222aaaau);
    EXPECT_EQ(good.responses[1].tracks[0].frame450, 0xb1u);

    struct Case {
        std::string bytes;
        std::size_t responses;
        const char* damage;
    };
    // The cuts fall at known places in the 80 bytes: 79 leaves the second response one byte short,
    // 45 leaves 5 bytes of its header, and 13 zero bytes make a whole header that counts no
    // tracks. A count of 255 asks for 13 + 255 x 9 = 2308 bytes.
    const Case damaged[] = {
        {kTwoPressings.substr(0, kTwoPressings.size() - 1), 1, "response 2 truncated (39 of 40 bytes)"},
        {kTwoPressings.substr(0, 45), 1, "truncated header after 1 responses"},
        {kTwoPressings.substr(0, 40) + std::string(13, '\0'), 1, "response 2 has no tracks"},
        // A count byte that claims far more than the file holds.
        {std::string(1, '\xff') + kTwoPressings.substr(1, 20), 0, "response 1 truncated (21 of 2308 bytes)"},
        {"", 0, "empty file"},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.damage);
        const DbarFile file = Parse(c.bytes);
        // Responses read whole before the damage are kept.
        EXPECT_EQ(file.responses.size(), c.responses);
        EXPECT_EQ(file.damage, c.damage);
    }
}

TEST(RipDbar, VerdictsOfTracks) {
    const DbarFile file = Parse(kTwoPressings);
    // Differs from kDisc in the first id alone, which is enough to make it another disc.
    const AccurateRipId otherDisc{3, 0x0001b2c4, 0x00d4e5f6, 0x1b02ce03};
    struct Case {
        const AccurateRipId& disc;
        int track;
        AccurateRipSums sums;
        const char* verdict;
    };
    // The sums are v1, then v2; 0x0badf00d and 0x0badf00e stand in no entry. Track 1's v2 sum is
    // in both responses, hence 12 + 3 = 15. Track 4 lies past the disc's three and is judged like
    // an unknown disc.
    const Case cases[] = {
        {kDisc, 1, {0x0badf00d, 0x11111111}, "accurately ripped (v2, confidence 15)"}, // both pressings
        {kDisc, 2, {0x0badf00d, 0x2222aaaa}, "accurately ripped (v2, confidence 2)"},
        {kDisc, 2, {0x22222222, 0x0badf00d}, "accurately ripped (v1, confidence 5)"},
        {kDisc, 3, {0x0badf00d, 0x0badf00e}, "not matched (7 submissions)"},
        {kDisc, 3, {0, 0}, "not matched (7 submissions)"}, // a zero sum never matches an empty entry
        {otherDisc, 1, {0x0badf00d, 0x11111111}, "disc not in database"},
        {kDisc, 4, {0x0badf00d, 0x11111111}, "disc not in database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(JudgeTrack(file, c.disc, c.track, c.sums).Text(), c.verdict);
    }
}

TEST(RipDbar, ARepeatedResponseCountsOnce) {
    const std::string first =
        Response(kDisc, {{12, 0x11111111, 0xa1}, {5, 0x22222222, 0xa2}, {7, 0x33333333, 0xa3}});
    // The first response now stands three times in the file. Counting each copy would give 12 + 3
    // + 12 + 12 = 39 instead of 15, and 21 submissions for track 3 instead of 7.
    const DbarFile file = Parse(kTwoPressings + first + first);
    EXPECT_EQ(JudgeTrack(file, kDisc, 1, {0x0badf00d, 0x11111111}).Text(),
              "accurately ripped (v2, confidence 15)");
    EXPECT_EQ(JudgeTrack(file, kDisc, 3, {0, 0}).Text(), "not matched (7 submissions)");
}

// The entries a log shows beside a track's sums: each distinct response's
// sum once, never an empty entry (confidence 0), nothing for another disc.
TEST(RipDbar, TrackEntriesOfTheDiscsDistinctResponses) {
    const std::string first =
        Response(kDisc, {{12, 0x11111111, 0xa1}, {5, 0x22222222, 0xa2}, {7, 0x33333333, 0xa3}});
    const DbarFile file = Parse(kTwoPressings + first);
    const auto checksums = [&](const AccurateRipId& disc, int track) {
        std::vector<std::pair<std::uint32_t, int>> held;
        for (const DbarTrack& t : TrackEntries(file, disc, track)) {
            held.emplace_back(t.checksum, t.confidence);
        }
        return held;
    };
    using Held = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(checksums(kDisc, 2), (Held{{0x22222222, 5}, {0x2222aaaa, 2}}));
    EXPECT_EQ(checksums(kDisc, 3), (Held{{0x33333333, 7}}));
    // Tracks are numbered from 1, so 0 and 4 are both outside a disc of three and give an empty
    // list.
    EXPECT_EQ(checksums(kDisc, 0), Held{});
    EXPECT_EQ(checksums(kDisc, 4), Held{});
    EXPECT_EQ(checksums({3, 0x0001b2c4, 0x00d4e5f6, 0x1b02ce03}, 1), Held{});
}

TEST(RipHttp, ServerAddresses) {
    // Without a port the address gets 80. A colon must have a host before it and a number after it
    // that fits a port, so 70000 is refused, as is 8x with its trailing letter.
    EXPECT_EQ(ParseServerAddress("www.accuraterip.com")->port, 80);
    EXPECT_EQ(ParseServerAddress("127.0.0.1:8080")->host, "127.0.0.1");
    EXPECT_EQ(ParseServerAddress("127.0.0.1:8080")->port, 8080);
    EXPECT_FALSE(ParseServerAddress(""));
    EXPECT_FALSE(ParseServerAddress(":80"));
    EXPECT_FALSE(ParseServerAddress("host:"));
    EXPECT_FALSE(ParseServerAddress("host:70000"));
    EXPECT_FALSE(ParseServerAddress("host:8x"));
}

class RipLookupTest : public ::testing::Test {
protected:
    // The default deadline only bounds a lookup that hangs; tests about waiting pass their own.
    AccurateRipLookup Lookup(std::uint32_t deadlineMs = 5000) {
        HttpLimits limits;
        limits.deadlineMs = deadlineMs;
        return LookupAccurateRip({"127.0.0.1", server.port()}, kDisc, limits);
    }
    // The length is that of the full body, so a reply cut afterwards can be told from a whole one.
    static std::string Ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    LoopbackServer server;
};

TEST_F(RipLookupTest, FetchesTheDiscsFileAndJudgesItsTracks) {
    server.QueueReply(Ok(kTwoPressings));
    const AccurateRipLookup lookup = Lookup();
    ASSERT_TRUE(lookup.found) << lookup.line;
    EXPECT_EQ(lookup.line, "AccurateRip (127.0.0.1): 2 responses");
    EXPECT_EQ(lookup.Judge(kDisc, 1, {0, 0x11111111}).Text(), "accurately ripped (v2, confidence 15)");
    EXPECT_EQ(lookup.Judge(kDisc, 3, {0, 0x44444444}).Text(), "not matched (7 submissions)");
    ASSERT_EQ(server.Requests().size(), 1u);
    // Compared in full, so a change to the path, the header order or the HTTP version shows here.
    EXPECT_EQ(server.Requests()[0],
              "GET /accuraterip/3/c/2/dBAR-003-0001b2c3-00d4e5f6-1b02ce03.bin HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\nUser-Agent: vantaro\r\nConnection: close\r\n\r\n");
}

TEST_F(RipLookupTest, FailuresGiveALineAndAVerdictForEveryTrack) {
    struct Case {
        std::string reply;
        const char* line;
        const char* verdict;
    };
    // The second body is complete by its Content-Length, so it reaches the parser, which finds 21
    // of 40 bytes. The third is cut in transit: its headers take 79 bytes, so 100 leave 21 of the
    // 80 in the body. Only the 404 says that the disc is unknown; the other failures leave the
    // track unchecked, with the line as the reason.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "AccurateRip (127.0.0.1): disc not in database", "disc not in database"},
        {Ok("\x03" + std::string(20, 'x')),
         "AccurateRip (127.0.0.1): damaged database file (response 1 truncated (21 of 40 bytes))",
         "not checked (AccurateRip (127.0.0.1): damaged database file (response 1 truncated (21 of 40 "
         "bytes)))"},
        {Ok(kTwoPressings).substr(0, 100), "AccurateRip (127.0.0.1): reply cut short (21 of 80 bytes)",
         "not checked (AccurateRip (127.0.0.1): reply cut short (21 of 80 bytes))"},
        {"HTTP/1.1 503 Busy\r\n\r\n", "AccurateRip (127.0.0.1): server answered 503",
         "not checked (AccurateRip (127.0.0.1): server answered 503)"},
        {"SSH-2.0-OpenSSH\r\n", "AccurateRip (127.0.0.1): reply ended inside its headers",
         "not checked (AccurateRip (127.0.0.1): reply ended inside its headers)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        server.QueueReply(c.reply);
        const AccurateRipLookup lookup = Lookup();
        EXPECT_FALSE(lookup.found);
        EXPECT_EQ(lookup.line, c.line);
        // This sum is in kTwoPressings, yet a failed lookup must not report a match.
        EXPECT_EQ(lookup.Judge(kDisc, 1, {0, 0x11111111}).Text(), c.verdict);
    }
}

// A real-clock smoke test: a server that never answers ends at the deadline.
TEST_F(RipLookupTest, ASilentServerEndsAtTheDeadline) {
    server.QueueSilence();
    const AccurateRipLookup lookup = Lookup(200);
    EXPECT_FALSE(lookup.found);
    EXPECT_EQ(lookup.line, "AccurateRip (127.0.0.1): time-out waiting for the reply");
}

// The program's cancel (Ctrl-C) ends the exchange through the same bound.
TEST_F(RipLookupTest, ACancelEndsTheLookup) {
    server.QueueSilence();
    // Cancelled before the lookup begins, so no second thread is needed. The deadline of 60
    // seconds keeps a time-out from ending the wait first, and waits are resumed straight after,
    // before the checks, so that later tests can block again.
    platform::CancelBlockingWaits();
    const AccurateRipLookup lookup = Lookup(60000);
    platform::ResumeBlockingWaits();
    EXPECT_FALSE(lookup.found);
    EXPECT_EQ(lookup.line, "AccurateRip (127.0.0.1): cancelled");
}

// The proxy the environment names sees the request (for the whole URL), and
// its answer is the one used.
TEST_F(RipLookupTest, GoesThroughTheProxyTheEnvironmentNames) {
    LoopbackServer proxy;
    proxy.QueueReply(Ok(kTwoPressings));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("http_proxy", proxyUrl.c_str(), 1);
    // The variable belongs to the whole process, so it is set for this one call and removed before
    // the checks, one of which can leave the test early.
    const AccurateRipLookup lookup = Lookup();
    ::unsetenv("http_proxy");
    EXPECT_TRUE(lookup.found) << lookup.line;
    // The disc's own server must see no connection at all, which shows that the answer came from
    // the proxy.
    EXPECT_EQ(server.Connections(), 0);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].starts_with("GET http://127.0.0.1:" + std::to_string(server.port()) +
                                                "/accuraterip/3/c/2/dBAR-003-0001b2c3-00d4e5f6-1b02ce03.bin "
                                                "HTTP/1.0\r\n"))
        << proxy.Requests()[0];
}

} // namespace
} // namespace kv::tools::rip
