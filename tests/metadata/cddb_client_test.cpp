#include "metadata/cddb_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/cddb_settings.h"
#include "metadata/cddb_http.h"
#include "metadata/ini_store.h"
#include "platform/deadline.h"
#include "platform/virtual/test_platform.h"
#include "tests/metadata/ini_file.h"
#include "tests/metadata/loopback_server.h"
#include "tests/metadata/toc_fixtures.h"

namespace kv::metadata {
namespace {

using testing::ExampleToc;
using testing::FixedToc;
using testing::LoopbackServer;
using testing::MsfToc;

// The disc id follows from the numbers after it: the starts 150, 14270 and 34945 are 2, 190 and
// 465 seconds at 75 frames a second, whose digits add up to 2 + 10 + 15 = 27 = 0x1b; 0x02ce is
// 718, and 03 is the track count. In the hello part the @ of the address and the blank in the
// client name have become plus signs.
constexpr std::string_view kExampleQueryBody =
    "cmd=cddb+query+1b02ce03+3+150+14270+34945+718&hello=user+example.org+KestVantaro+2.01&proto=3";
constexpr std::string_view kExampleReadBody =
    "cmd=cddb+read+rock+1b02ce03&hello=user+example.org+KestVantaro+2.01&proto=3";
constexpr std::string_view kHttpHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
// TTITLE1 comes twice, one title split over two lines. The parts join without a separator, so the
// blank that ends the first has to survive to give "Second Song".
constexpr std::string_view kEntry =
    "# xmcd\r\nDISCID=1b02ce03\r\nDTITLE=Some Artist / Some Album\r\n"
    "TTITLE0=First Song\r\nTTITLE1=Second \r\nTTITLE1=Song\r\nTTITLE2=Third\r\n"
    "EXTD=\r\n.\r\n";

// The announced length counts the CR LF that closes the body, hence the + 2: cmd=x is 5 bytes and
// is announced as 7.
std::string ExpectedPost(std::string_view host, std::string_view agent, std::string_view body) {
    return "POST http://" + std::string(host) +
           "/~cddb/cddb.cgi HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "User-Agent: " +
           std::string(agent) + "\r\nContent-Length: " + std::to_string(body.size() + 2) + "\r\n\r\n" +
           std::string(body) + "\r\n";
}

class CddbClientTest : public ::testing::Test {
protected:
    // The resets come first, so that the options below land on defaults and not on what another
    // test left behind.
    void SetUp() override {
        ResetCddbSettings();
        ResetRecentDiscs();
        // What the component's driver open hands over, aimed at the test server.
        SetCddbOption(kOptServerName, "127.0.0.1", 0);
        SetCddbOption(kOptCgiScript, "/~cddb/cddb.cgi", 0);
        SetCddbOption(kOptUserEmail, "user@example.org", 0);
        SetCddbOption(kOptClientName, "KestVantaro 2.01", 0);
        SetCddbOption(kOptServerPort, std::nullopt, server.port());
        SetCddbOption(kOptStoreResults, std::nullopt, 1);
    }
    void TearDown() override {
        ResetCddbSettings();
        ResetRecentDiscs();
    }

    // count goes in as the size of matches, 5, and the query replaces it with the number found.
    // Both are rebuilt for each call, so matches from an earlier query can't pass for new ones.
    int Query(FixedToc& toc, CddbSource source = CddbSource::Server, std::int32_t timeOut = 4000) {
        matches = {};
        result = CddbQueryResult{static_cast<std::int32_t>(matches.size()), matches};
        return CddbQuery(toc, result, source, timeOut);
    }
    std::filesystem::path IniPath() { return tp.directory() / "cdplayer.ini"; }

    platform::TestPlatform tp;
    LoopbackServer server;
    std::array<CddbMatch, 5> matches;
    CddbQueryResult result;
};

TEST_F(CddbClientTest, QueryPostsTheExampleBodyByteForByte) {
    server.QueueReply(std::string(kHttpHeader) + "200 rock 1b02ce03 Some Artist / Some Album\r\n");
    FixedToc toc(ExampleToc());
    ASSERT_EQ(Query(toc), kStatusOk);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header's agent says 1.06 although the client name was set to 2.01: the option reaches
    // the hello part of the body and not this header.
    EXPECT_EQ(requests[0], ExpectedPost("127.0.0.1", "KestVantaro 1.06", kExampleQueryBody));
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(matches[0].genre, "rock");
    EXPECT_EQ(matches[0].discIdText, "1b02ce03");
    EXPECT_EQ(matches[0].exact, 1);
    EXPECT_EQ(matches[0].artist, "Some Artist");
    EXPECT_EQ(matches[0].title, "Some Album");
    // The time-out passed to the query ends up in the shared settings, so it outlasts the call.
    EXPECT_EQ(Settings().timeOut, 4000);
    // The computed id and the match's id both lead to the disc's section.
    EXPECT_EQ(FindRememberedDisc("1b02ce03").iniDiscId, 0x0A395Au);
    EXPECT_EQ(RecentDiscs().recentIndex, 1);
}

TEST_F(CddbClientTest, ReadPostsTheReadBodyAndStoresTheEntry) {
    server.QueueReply(std::string(kHttpHeader) + "200 rock 1b02ce03 Some Artist / Some Album\r\n");
    // Replies are handed out in queue order, one per connection: the query takes the first and the
    // read this one.
    server.QueueReply(std::string(kHttpHeader) + "210 rock 1b02ce03 CD database entry follows\r\n" +
                      std::string(kEntry));
    FixedToc toc(ExampleToc());
    ASSERT_EQ(Query(toc), kStatusOk);
    std::string text;
    ASSERT_EQ(CddbRead(matches[0], text, 2999), kStatusOk);
    EXPECT_EQ(text, kEntry);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], ExpectedPost("127.0.0.1", "KestVantaro 1.06", kExampleReadBody));

    const auto sections = testing::ParseIni(testing::ReadWhole(IniPath()));
    ASSERT_EQ(sections.size(), 1u);
    // The section name is the sum of the track starts, each packed as minute, second and frame
    // bytes: 0x000200 + 0x030A14 + 0x072D46 = 0x0A395A, written without the leading zero.
    EXPECT_EQ(sections[0].name, "A395A");
    // Titles are stored under zero-based track numbers, and order lists the same numbers with a
    // blank after each, the last included.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"artist", "Some Artist"}, {"title", "Some Album"}, {"numtracks", "3"}, {"0", "First Song"},
        {"1", "Second Song"},      {"2", "Third"},          {"order", "0 1 2 "}};
    EXPECT_EQ(sections[0].entries, stored);

    // The store now answers for the disc without the server.
    ASSERT_EQ(Query(toc, CddbSource::LocalStore), kStatusOk);
    ASSERT_EQ(result.count, 1);
    // A match from the store carries a fixed genre and the section name, where a server match has
    // the CDDB genre and id.
    EXPECT_EQ(matches[0].genre, "cdplayerini");
    EXPECT_EQ(matches[0].discIdText, "A395A");
    EXPECT_EQ(matches[0].exact, 1);
    ASSERT_EQ(CddbRead(matches[0], text, 2999), kStatusOk);
    // The read writes to the match it was given: the genre went in as cdplayerini and comes out as
    // rock.
    EXPECT_EQ(matches[0].genre, "rock");
    // This text is rebuilt from the section, so the comment line, DISCID, EXTD and the closing dot
    // of the server's entry are gone.
    EXPECT_EQ(text, "DTITLE=Some Artist / Some Album\r\nTTITLE0=First Song\r\nTTITLE1=Second Song\r\n"
                    "TTITLE2=Third\r\n");
    EXPECT_EQ(server.Connections(), 2);
}

// Covers another status, a 210 without a line end, an empty reply, and a header without its blank
// line, where the digits 210 occur but not as a status line. The caller's text has to stay as it
// was each time.
TEST_F(CddbClientTest, ReadRepliesOtherThan210FailAndStoreNothing) {
    const std::vector<std::string> replies = {
        std::string(kHttpHeader) + "401 rock 1b02ce03 No such CD entry in database.\r\n",
        "210 rock 1b02ce03 but no line feed at all",
        "",
        "HTTP/1.0 200 OK\r\nno blank line 210\r\n",
    };
    // Links the id to a section up front, as a query would, so that the missing file shows that
    // nothing was stored and not just that no section was known.
    RememberDisc(0x0A395A, 0x1B02CE03, 3);
    CddbMatch match;
    match.genre = "rock";
    match.discIdText = "1b02ce03";
    for (const std::string& reply : replies) {
        server.QueueReply(reply);
        std::string text = "untouched";
        EXPECT_EQ(CddbRead(match, text, 2999), kStatusFailed) << reply;
        EXPECT_EQ(text, "untouched");
    }
    EXPECT_FALSE(std::filesystem::exists(IniPath()));

    // A bare 210 reply is read as well; with storeResults 0 nothing is stored.
    SetCddbOption(kOptStoreResults, std::nullopt, 0);
    server.QueueReply("210 rock 1b02ce03\r\nTTITLE0=A\r\n.\r\n");
    std::string text;
    EXPECT_EQ(CddbRead(match, text, 2999), kStatusOk);
    EXPECT_EQ(text, "TTITLE0=A\r\n.\r\n");
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

// The query reports kStatusOk for every case in the table, even for an error status or an empty
// reply; a caller has to look at the count to tell whether something was found.
TEST_F(CddbClientTest, QueryStatusesFromTheServer) {
    std::string sevenMatches = "211 Found inexact matches, list follows (until terminating `.')\r\n";
    for (int i = 1; i <= 7; ++i) {
        sevenMatches += "rock 0000000" + std::to_string(i) + " Artist " + std::to_string(i) + " / Album\r\n";
    }
    sevenMatches += ".\r\n";
    struct Case {
        std::string reply;
        int count;
    };
    const std::vector<Case> cases = {
        {std::string(kHttpHeader) + "200 rock 1b02ce03 A / T\r\n", 1},
        {"200 rock 1b02ce03 A / T\r\n", 1}, // no HTTP header
        {std::string(kHttpHeader) + sevenMatches, 5},
        {std::string(kHttpHeader) + "202 No match for disc ID 1b02ce03.\r\n", 0},
        {std::string(kHttpHeader) + "500 Command syntax error.\r\n", 0},
        {"200 rock 1b02ce03 A / T", 0}, // no CR LF anywhere
        {"", 0},
    };
    FixedToc toc(ExampleToc());
    for (const Case& c : cases) {
        server.QueueReply(c.reply);
        ASSERT_EQ(Query(toc), kStatusOk);
        EXPECT_EQ(result.count, c.count) << c.reply;
    }
    // The seven-match list kept its first five in order, none exact.
    server.QueueReply(sevenMatches);
    Query(toc);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(matches[static_cast<std::size_t>(i)].discIdText, "0000000" + std::to_string(i + 1));
        EXPECT_EQ(matches[static_cast<std::size_t>(i)].exact, 0);
    }
    // Each listed id is linked to this disc: an entry stored for the fifth
    // still lands in section A395A.
    EXPECT_EQ(FindRememberedDisc("00000005").iniDiscId, 0x0A395Au);
}

TEST_F(CddbClientTest, ReplyIsCutByThe128ByteReceiveRule) {
    // 2048-byte reply buffer: pieces of 128 until less than 128 of the 2047
    // bytes of room remain, so 15 x 128 = 1920 bytes at most.
    std::string reply = "211 list\r\n";
    // This line ends at byte 38, well inside the limit. The x padding after it forms one long line
    // that must not count as a match.
    reply += "rock 00000001 Early / Kept\r\n";
    reply.resize(1900, 'x');
    // The second match starts at offset 1902, after the CR LF, so the cut leaves its first 18
    // bytes, "rock 00000002 Late", without a line end.
    reply += "\r\nrock 00000002 Late / Lost\r\n.\r\n"; // straddles byte 1920
    reply.resize(3000, 'y');
    server.QueueReply(reply);
    // Filled with z so that a missing terminator would show in ReplyText.
    std::vector<char> buffer(kQueryReplySize, 'z');
    EXPECT_EQ(HttpExchangeDirect("/~cddb/cddb.cgi", "cmd=x", std::nullopt, buffer), 1920);
    EXPECT_EQ(ReplyText(buffer), std::string_view(reply).substr(0, 1920));

    // The same reply through a whole query: the half line at the cut isn't taken as a match.
    server.QueueReply(reply);
    FixedToc toc(ExampleToc());
    Query(toc);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(matches[0].discIdText, "00000001");
}

TEST_F(CddbClientTest, PortUsesItsLow16Bits) {
    // Adding 65536 leaves the low 16 bits unchanged, so the connection must still reach the test
    // server.
    SetCddbOption(kOptServerPort, std::nullopt, 65536 + server.port());
    server.QueueReply("200 rock 1b02ce03 A / T\r\n");
    FixedToc toc(ExampleToc());
    Query(toc);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(server.Connections(), 1);
}

// Each byte arrives well within the receive time-out, so only a bound on the
// whole exchange ends it: 60 bytes at 200 ms would take 12 s.
TEST_F(CddbClientTest, TricklingServerEndsAtTheDeadlineAndIsCounted) {
    // At a setting of 1000 the receive time-out is 666 ms, more than three of the 200 ms gaps, so
    // it doesn't fire. About five bytes arrive before the deadline, far from a whole line.
    server.QueueTrickle("200 rock 1b02ce03 A slow artist / A slow album, one byte at a time\r\n", 200);
    FixedToc toc(ExampleToc());
    // The counter isn't reset here, so the check is against its value before the query and not
    // against zero.
    const std::uint64_t expired = platform::ExpiredDeadlines();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(toc, CddbSource::Server, 1000), kStatusOk);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.count, 0); // the match line never came whole
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_GT(platform::ExpiredDeadlines(), expired);
}

// Settings 0, 1 and 2 give per-call time-outs of 0, which means none: a
// server that answers after 0.3 s is waited for (the overall bound still
// holds). 3 gives per-call bounds of 1 and 2 ms, which such a server misses.
TEST_F(CddbClientTest, TimeOutsBelowThreeWaitForALateServer) {
    // A missed bound isn't reported as an error: the case with 3 still returns kStatusOk, with no
    // match.
    const std::vector<std::pair<std::int32_t, int>> cases = {{0, 1}, {1, 1}, {2, 1}, {3, 0}};
    for (const auto& [timeOut, count] : cases) {
        server.QueueLate(std::string(kHttpHeader) + "200 rock 1b02ce03 Some Artist / Some Album\r\n", 300);
        FixedToc toc(ExampleToc());
        EXPECT_EQ(Query(toc, CddbSource::Server, timeOut), kStatusOk) << timeOut;
        EXPECT_EQ(result.count, count) << timeOut;
    }
}

TEST_F(CddbClientTest, CancelEndsAnExchangeWithoutATimeOut) {
    server.QueueSilence();
    std::vector<char> buffer(kQueryReplySize);
    // Set directly, since this test calls the exchange itself and not the query, which would store
    // its own time-out.
    Settings().timeOut = 0; // no per-call bounds; the default deadline is 30 s
    // The 100 ms give the exchange time to connect, send and settle into its receive, so the
    // cancel meets a wait in progress.
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::CancelBlockingWaits();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpExchangeDirect("/~cddb/cddb.cgi", "cmd=x", std::nullopt, buffer), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joining before the resume fixes the order: the cancel has been issued by the time the waits
    // are allowed again.
    canceller.join();
    platform::ResumeBlockingWaits();
    // 5 s lies well below the 30 s default deadline, so a pass means that the cancel ended the
    // wait and not the deadline.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(server.Requests().size(), 1u); // the request went out before the cancel

    // Resumed, the next exchange runs as usual.
    server.QueueReply("200 rock 1b02ce03 A / T\r\n");
    // The server handles one connection at a time and reaches this one once it has seen the
    // cancelled client close.
    EXPECT_GT(HttpExchangeDirect("/~cddb/cddb.cgi", "cmd=x", std::nullopt, buffer), 0);
}

TEST_F(CddbClientTest, UnresolvableHostOrUnreadableDiscFindsNothing) {
    // The .invalid domain is reserved and doesn't resolve, so the query has no address to connect
    // to.
    SetCddbOption(kOptServerName, "no-such-host.invalid", 0);
    FixedToc toc(ExampleToc());
    EXPECT_EQ(Query(toc), kStatusOk);
    EXPECT_EQ(result.count, 0);

    SetCddbOption(kOptServerName, "127.0.0.1", 0);
    FixedToc unreadable(ExampleToc());
    unreadable.readable = false;
    // Taken after the first query, whose disc was readable and may have been remembered although
    // the host wasn't found.
    const int remembered = RecentDiscs().recentIndex;
    EXPECT_EQ(Query(unreadable), kStatusOk);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(RecentDiscs().recentIndex, remembered); // nothing more was remembered
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(CddbClientTest, LocalStoreQueryAsksNoServer) {
    FixedToc toc(ExampleToc());
    ASSERT_EQ(Query(toc, CddbSource::LocalStore), kStatusOk);
    EXPECT_EQ(result.count, 0);
    // numtracks alone is enough for the section to count as a match; artist and titles may be
    // missing.
    testing::WriteWhole(IniPath(), "[A395A]\r\nnumtracks=3\r\n");
    ASSERT_EQ(Query(toc, CddbSource::LocalStore), kStatusOk);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(server.Connections(), 0);
    // A store query remembers the disc too, under the CDDB id computed from its contents, though
    // no server named that id.
    EXPECT_EQ(FindRememberedDisc("1b02ce03").iniDiscId, 0x0A395Au);
}

// Runs outside the fixtures, so it resets the settings itself at both ends.
TEST(CddbQueryBody, NinetyNineTracksWithTheLongestSettingsFitIn1024Bytes) {
    ResetCddbSettings();
    SetCddbOption(kOptUserEmail, std::string(100, 'e'), 0);
    SetCddbOption(kOptClientName, std::string(100, 'c'), 0);
    std::vector<int> offsets;
    for (int k = 0; k < 99; ++k) {
        // 99 offsets of six digits, each with its plus sign, take 99 x 7 = 693 bytes, the bulk of
        // the body.
        offsets.push_back(449000 + k * 10); // six-digit offsets near 99:50
    }
    DiscIdRecord disc;
    ASSERT_TRUE(DiscIdFromToc(MsfToc(1, offsets, 449999), disc));
    const std::string body = BuildQueryBody(disc);
    EXPECT_LT(body.size(), kQueryBodySize);
    // Of the 100 characters given, 63 remain of the address and 59 of the client name, which
    // bounds what the settings can add to the body.
    EXPECT_TRUE(body.ends_with(std::string(63, 'e') + "+" + std::string(59, 'c') + "&proto=3"));
    ResetCddbSettings();
}

// Sockets that record what the exchange asks of them and answer from a
// script, for the parts that a real server can't show exactly.
class ScriptedSockets : public platform::Sockets {
public:
    // started is a balance and not a total: Cleanup takes it back down, so 0 after an exchange
    // means that start-ups and releases matched.
    bool Startup() override {
        ++started;
        return true;
    }
    void Cleanup() override { --started; }
    // A fixed handle will do, as the other methods ignore the handle they get.
    platform::SocketHandle CreateTcp() override { return 7; }
    bool SetTimeouts(platform::SocketHandle, std::uint32_t s, std::uint32_t r) override {
        sendMs = s;
        receiveMs = r;
        ++timeoutCalls;
        return true;
    }
    bool SetDeadline(platform::SocketHandle, std::uint32_t totalMs) override {
        deadlineMs = totalMs;
        return true;
    }
    std::optional<std::uint32_t> Resolve(std::string_view host) override {
        resolved = std::string(host);
        if (host == "unknown") {
            return std::nullopt;
        }
        return 0x7F000001;
    }
    bool Connect(platform::SocketHandle, std::uint32_t, std::uint16_t p) override {
        port = p;
        return true;
    }
    // Accepts the bytes in one go and replaces what was sent before. Comparing sent with a whole
    // request therefore also requires the exchange to pass it in a single call.
    std::int64_t Send(platform::SocketHandle, std::span<const std::uint8_t> bytes) override {
        sent.assign(bytes.begin(), bytes.end());
        return static_cast<std::int64_t>(bytes.size());
    }
    // Hands out the least of the piece size, the caller's room and what is left of the script;
    // with nothing left that is 0, which reads as a closed connection. at must not exceed the
    // reply's size, or the unsigned difference wraps: a test that puts in a shorter reply has to
    // set at back to 0.
    std::int64_t Receive(platform::SocketHandle, std::span<std::uint8_t> buffer) override {
        receiveSizes.push_back(buffer.size());
        const std::size_t n = std::min({piece, buffer.size(), reply.size() - at});
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
        at += n;
        return static_cast<std::int64_t>(n);
    }
    void Close(platform::SocketHandle) override { ++closed; }

    std::string reply;
    std::size_t piece = 128;
    std::size_t at = 0;
    int started = 0;
    int closed = 0;
    int timeoutCalls = 0;
    // No test here expects 99, so a time-out that was really set to 0 differs from one that was
    // left alone.
    std::uint32_t sendMs = 99, receiveMs = 99;
    std::uint32_t deadlineMs = 99;
    std::uint16_t port = 0;
    std::string resolved;
    std::string sent;
    std::vector<std::size_t> receiveSizes;
};

class ScriptedExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCddbSettings();
        tp.platform().sockets = &sockets;
        SetCddbOption(kOptServerName, "cddb.example", 0);
    }
    void TearDown() override { ResetCddbSettings(); }
    platform::TestPlatform tp;
    ScriptedSockets sockets;
    // One byte is kept for the terminator, which leaves 2047 bytes of room.
    std::vector<char> reply = std::vector<char>(2048);
};

TEST_F(ScriptedExchange, TimeOutsAreAThirdAndTwoThirdsOfTheSetting) {
    // The order of the arithmetic shows at 2: a third is 0 and twice that is 0, whereas 2 x 2 / 3
    // would give 1. 4000 gives 1333 and twice that, 2666.
    const std::vector<std::array<std::int32_t, 3>> cases = {
        {4000, 1333, 2666}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 2}};
    for (const auto& [timeOut, sendMs, receiveMs] : cases) {
        Settings().timeOut = timeOut;
        HttpExchangeDirect("/s", "b", std::nullopt, reply);
        EXPECT_EQ(sockets.sendMs, static_cast<std::uint32_t>(sendMs)) << timeOut;
        EXPECT_EQ(sockets.receiveMs, static_cast<std::uint32_t>(receiveMs)) << timeOut;
        // The setting bounds the whole exchange; without one (below 3) the default does.
        EXPECT_EQ(sockets.deadlineMs, timeOut >= 3 ? static_cast<std::uint32_t>(timeOut) : 30000u) << timeOut;
    }
    EXPECT_EQ(sockets.started, 0); // every start-up released
    EXPECT_EQ(sockets.closed, static_cast<int>(cases.size()));
}

TEST_F(ScriptedExchange, ReceivesInPiecesOf128UntilLessRoomRemains) {
    // Short pieces of 100: room 2047 shrinks to 47 after 20 of them.
    sockets.reply = std::string(5000, 'r');
    // After 19 pieces 147 bytes of room remain, enough to ask for another 128; the 20th brings the
    // room below that.
    sockets.piece = 100;
    EXPECT_EQ(HttpExchangeDirect("/s", "b", std::nullopt, reply), 2000);
    EXPECT_EQ(ReplyText(reply).size(), 2000u);
    // Checked before the calls further down can add to the list.
    EXPECT_EQ(sockets.receiveSizes, std::vector<std::size_t>(20, 128));

    // A reply buffer below 129 bytes receives nothing; a closed connection
    // (0) ends the loop early.
    sockets.at = 0;
    // 127 bytes of room are one short of a piece. The z filling shows that the terminator is
    // written even when nothing is received.
    std::vector<char> small(128, 'z');
    EXPECT_EQ(HttpExchangeDirect("/s", "b", std::nullopt, small), 0);
    EXPECT_EQ(ReplyText(small), "");
    sockets.reply = "short";
    sockets.at = 0;
    EXPECT_EQ(HttpExchangeDirect("/s", "b", std::nullopt, reply), 5);
    EXPECT_EQ(ReplyText(reply), "short");
}

TEST_F(ScriptedExchange, UnresolvableHostReleasesEverythingAndLeavesTheReplyEmpty) {
    SetCddbOption(kOptServerName, "unknown", 0);
    std::fill(reply.begin(), reply.end(), 'z');
    EXPECT_EQ(HttpExchangeDirect("/s", "b", std::nullopt, reply), 0);
    EXPECT_EQ(ReplyText(reply), "");
    EXPECT_EQ(sockets.started, 0);
    // One close without a connection: the socket exists before the name is looked up, so a failed
    // lookup has to release it.
    EXPECT_EQ(sockets.closed, 1);
    EXPECT_TRUE(sockets.sent.empty());
}

TEST_F(ScriptedExchange, GetFormAndProxyPath) {
    Settings().usePost = 0;
    // The port keeps its low 16 bits: 65616 - 65536 = 80.
    SetCddbOption(kOptServerPort, std::nullopt, 65616);
    HttpExchangeDirect("/~cddb/cddb.cgi", "cmd=cddb+stat", std::nullopt, reply);
    // The GET form is a single line without version or headers; the body becomes the query string.
    EXPECT_EQ(sockets.sent, "GET /~cddb/cddb.cgi?cmd=cddb+stat\r\n");
    EXPECT_EQ(sockets.port, 80);

    // Through the proxy: its host and port, no time-outs, always POST with
    // the proxy path's agent, the absolute URI still naming the server.
    SetCddbOption(kOptProxyName, "proxy.example", 0);
    SetCddbOption(kOptProxyPort, std::nullopt, 3128);
    // The direct exchange above has already counted a call.
    sockets.timeoutCalls = 0;
    // usePost is still 0 here, and the proxy path sends a POST all the same. The extra header
    // brings its own CR LF and goes in ahead of Content-Length.
    HttpExchangeViaProxy("/~cddb/cddb.cgi", "cmd=x", "X-Extra: 1\r\n", reply);
    EXPECT_EQ(sockets.resolved, "proxy.example");
    EXPECT_EQ(sockets.port, 3128);
    EXPECT_EQ(sockets.timeoutCalls, 0);
    // With no per-call time-outs, this bound is what ends a proxy exchange that stalls.
    EXPECT_EQ(sockets.deadlineMs, kDefaultExchangeDeadlineMs);
    EXPECT_EQ(sockets.sent,
              "POST http://cddb.example/~cddb/cddb.cgi HTTP/1.0\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: KestVantaro 1.05\r\n"
              "X-Extra: 1\r\nContent-Length: 7\r\n\r\ncmd=x\r\n");
}

} // namespace
} // namespace kv::metadata
