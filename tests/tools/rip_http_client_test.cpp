/*
 * Runs HttpGet against a real loopback server and checks what comes back for good replies,
 * redirects, oversized bodies, a dead port, a slow server and a cancel. A test queues what the
 * server is to say, builds a request with Request(), and then calls HttpGet, which blocks until
 * the exchange is over, so the script has to be in place first. Afterwards the response shows the
 * client's view, while the server's Requests() and Connections() show the other end.
 * HttpResponse::ok stands for a finished exchange, not for a 2xx status.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/deadline.h"
#include "tests/metadata/loopback_server.h"
#include "tools/vantaro/ripping/http_client.h"

namespace kv::tools::rip {
namespace {

using metadata::testing::LoopbackServer;

class HttpClientTest : public ::testing::Test {
protected:
    HttpRequest Request(const std::string& path = "/a") const {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        request.deadlineMs = 5000;
        return request;
    }
    // Content-Length is counted from the body, so the announced size matches it; replies that need
    // another framing or a header of their own are written out by hand in the tests.
    static std::string Reply(const std::string& head, const std::string& body) {
        return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    static std::string Text(const HttpResponse& response) {
        return std::string(response.body.begin(), response.body.end());
    }
    LoopbackServer server;
};

TEST_F(HttpClientTest, SendsTheAgentAndHeadersAndReturnsTheBody) {
    server.QueueReply(Reply("200 OK", "{\"id\":1}"));
    HttpRequest request = Request("/ws/2/discid/x?fmt=json");
    request.userAgent = "vantaro/1.0 ( https://example.org )";
    request.headers = {"Accept: application/json"};
    const HttpResponse response = HttpGet(request);
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(Text(response), "{\"id\":1}");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string sent = server.Requests()[0];
    EXPECT_TRUE(sent.starts_with("GET /ws/2/discid/x?fmt=json HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nUser-Agent: vantaro/1.0 ( https://example.org )\r\n"), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("\r\nAccept: application/json\r\n"), std::string::npos) << sent;
}

TEST_F(HttpClientTest, FollowsRedirectsUpToItsBound) {
    server.QueueReply("HTTP/1.1 301 Moved\r\nLocation: /b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    server.QueueReply(Reply("200 OK", "moved here"));
    const HttpResponse moved = HttpGet(Request());
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(Text(moved), "moved here");
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(server.Requests()[1].starts_with("GET /b HTTP/1.1\r\n"));

    HttpRequest looping = Request();
    looping.maxRedirects = 2;
    // Four replies are queued though three are used: the first request and the two followed
    // redirects each get a 302, and the third 302 goes over the bound.
    for (int i = 0; i < 4; ++i) {
        server.QueueReply(
            "HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    const HttpResponse loop = HttpGet(looping);
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.failure, HttpFailure::Damaged);
    EXPECT_EQ(loop.error, "more than 2 redirects");
    // Two connections from the first half of the test and three from the loop; with Connection:
    // close each request needs its own.
    EXPECT_EQ(server.Connections(), 2 + 3);
}

// The cap holds whether the server announces the size or just streams on.
TEST_F(HttpClientTest, ABodyOverTheCapIsRefused) {
    const std::string big(5000, 'x');
    const std::string replies[] = {
        Reply("200 OK", big),
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1388\r\n" + big +
            "\r\n0\r\n\r\n",
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply.substr(0, 60));
        server.QueueReply(reply);
        HttpRequest request = Request();
        request.maxBodyBytes = 4096;
        const HttpResponse response = HttpGet(request);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.failure, HttpFailure::TooLarge);
        EXPECT_EQ(response.error, "reply larger than 4096 bytes");
        EXPECT_LE(response.body.size(), 4096u);
    }
    // The cap is inclusive: a body of exactly 4096 bytes still arrives whole.
    server.QueueReply(Reply("200 OK", big.substr(0, 4096)));
    HttpRequest exact = Request();
    exact.maxBodyBytes = 4096;
    EXPECT_EQ(HttpGet(exact).body.size(), 4096u);
}

TEST_F(HttpClientTest, RetryAfterIsPassedOn) {
    server.QueueReply("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\nContent-Length: 0\r\n\r\n");
    const HttpResponse response = HttpGet(Request());
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.retryAfterSeconds, 3u);
}

TEST_F(HttpClientTest, NoServerIsUnreachable) {
    HttpRequest request = Request();
    request.url = "http://127.0.0.1:1/a"; // a port nothing listens on
    const HttpResponse response = HttpGet(request);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.failure, HttpFailure::Unreachable);
    EXPECT_EQ(response.error, "cannot connect to 127.0.0.1:1");
}

// Real-clock smoke test: a server that sends a byte now and then cannot hold
// the exchange past its one deadline.
TEST_F(HttpClientTest, ATricklingServerEndsAtTheDeadline) {
    // The whole reply is 259 bytes, 59 of head and 200 of body, so at 20 ms a byte it would take
    // about 5.2 s. Bytes keep arriving, so a limit on idle time alone would not end it at 300 ms.
    server.QueueTrickle(Reply("200 OK", std::string(200, 'x')), 20);
    HttpRequest request = Request();
    request.deadlineMs = 300;
    const auto start = platform::Deadline::Clock::now();
    const HttpResponse response = HttpGet(request);
    const auto took = platform::Deadline::Clock::now() - start;
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.failure, HttpFailure::TimedOut);
    EXPECT_EQ(response.error, "time-out waiting for the reply");
    EXPECT_LT(took, std::chrono::seconds(4)); // far below the trickle's 5 s
}

TEST_F(HttpClientTest, ACancelEndsTheExchange) {
    server.QueueSilence();
    // Cancelled before the request starts, so the state has to last until it is resumed; the 60 s
    // deadline keeps a time-out from ending the exchange first.
    platform::CancelBlockingWaits();
    HttpRequest request = Request();
    request.deadlineMs = 60000;
    const HttpResponse response = HttpGet(request);
    // Not tied to this fixture: resumed before the checks so that later tests can wait again.
    platform::ResumeBlockingWaits();
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.failure, HttpFailure::Cancelled);
    EXPECT_EQ(response.error, "cancelled");
}

} // namespace
} // namespace kv::tools::rip
