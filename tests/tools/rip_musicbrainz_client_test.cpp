// The MusicBrainz lookup over a scripted HTTP exchange on the virtual clock:
// the requests it makes, their spacing, the TOC fallback, 503 and failures.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/virtual/test_platform.h"
#include "tests/tools/musicbrainz_answers.h"
#include "tools/vantaro/ripping/musicbrainz_client.h"

namespace kv::tools::rip {
namespace {

constexpr const char* kDiscId = "lwHl8fGzJyLXQR33ug60E8jhf4k-";
// First track, last track, lead-out, then the start of each track, in sectors of 1/75 s: track 1
// runs from 150 to 4650, which is 4500 sectors or 60 s.
constexpr const char* kToc = "1 3 13650 150 4650 9150";
// Query() gives the server with a slash at its end, so this also checks that joining the path does
// not double it.
constexpr const char* kById = "http://mb.test/ws/2/discid/lwHl8fGzJyLXQR33ug60E8jhf4k-"
                              "?inc=recordings+artist-credits+labels+isrcs+release-groups&fmt=json";
// Without a known id the path takes "-", and the TOC goes in the query with its spaces as "+".
constexpr const char* kByToc = "http://mb.test/ws/2/discid/-?toc=1+3+13650+150+4650+9150&cdstubs=no"
                               "&inc=recordings+artist-credits+labels+isrcs+release-groups&fmt=json";

// ok is true even for 404 or 503, as an exchange that ended with a status is complete; the client
// has to look at the status itself.
HttpResponse Status(int status, std::string_view body = "", std::optional<std::uint32_t> retryAfter = {}) {
    HttpResponse response;
    response.ok = true;
    response.status = status;
    response.body.assign(body.begin(), body.end());
    response.retryAfterSeconds = retryAfter;
    return response;
}

// No status and no body: ok keeps its default, and error is the text the lookup is expected to put
// in its line.
HttpResponse Failure(HttpFailure failure, std::string error) {
    HttpResponse response;
    response.failure = failure;
    response.error = std::move(error);
    return response;
}

// Replaces the network with a script: replies holds what the exchanges answer, in order, sent
// records what was asked and when, and test supplies the virtual clock, so waits of seconds cost
// no real time and can be compared exactly.
class MusicBrainzClientTest : public ::testing::Test {
protected:
    struct Sent {
        HttpRequest request;
        std::uint64_t at; // virtual ms
    };
    // Each exchange takes 250 virtual ms.
    MusicBrainzClient Client() {
        // The function keeps a pointer to the fixture, so a client must not outlive its test.
        return MusicBrainzClient([this](const HttpRequest& request) {
            // Taken before the clock moves, so "at" is the start of the exchange; the gap between
            // two entries is 250 ms of exchange plus the wait.
            sent.push_back({request, test.clock().Elapsed()});
            test.clock().Advance(250);
            // front() on an empty deque is undefined; an unplanned request gets a failure instead,
            // which shows up in the result and in sent.
            if (replies.empty()) {
                return Failure(HttpFailure::Unreachable, "no reply scripted");
            }
            HttpResponse reply = replies.front();
            replies.pop_front();
            return reply;
        });
    }
    static MusicBrainzQuery Query() {
        MusicBrainzQuery query;
        query.server = "http://mb.test/";
        query.discId = kDiscId;
        query.toc = kToc;
        query.userAgent = MusicBrainzUserAgent("2.2.4");
        return query;
    }
    platform::TestPlatform test;
    std::deque<HttpResponse> replies;
    std::vector<Sent> sent;
};

TEST_F(MusicBrainzClientTest, LooksUpTheDiscIdWithTheServicesHeaders) {
    replies.push_back(Status(200, testing::kTwoReleasesAnswer));
    MusicBrainzClient client = Client();
    const MusicBrainzResult result = client.Lookup(Query());
    EXPECT_EQ(result.outcome, MbOutcome::Found);
    EXPECT_FALSE(result.byToc);
    EXPECT_EQ(result.releases.size(), 2u);
    EXPECT_EQ(result.answer, testing::kTwoReleasesAnswer);
    EXPECT_EQ(result.lines, std::vector<std::string>{"MusicBrainz (mb.test): 2 releases by disc id"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.url, kById);
    EXPECT_EQ(sent[0].request.userAgent, "vantaro/2.2.4 ( https://kestvantaro.org/vantaro )");
    EXPECT_EQ(sent[0].request.headers, std::vector<std::string>{"Accept: application/json"});
}

// An unknown id is asked again by TOC, a second after the first answer.
TEST_F(MusicBrainzClientTest, FallsBackToTheTocOneSecondLater) {
    struct Case {
        const char* what;
        HttpResponse first;
        const char* firstLine;
    };
    // Both a 404 and a 200 with an empty list lead to the TOC request; only the first line
    // reported differs.
    const Case cases[] = {
        {"404", Status(404, R"({"error": "Not Found"})"), "MusicBrainz (mb.test): disc id not known"},
        {"no releases", Status(200, R"({"id": "x", "releases": []})"),
         "MusicBrainz (mb.test): no release has this disc id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture lives through all the cases, so the record of the last one has to go before
        // requests are counted.
        sent.clear();
        replies = {c.first, Status(200, testing::kTwoReleasesAnswer)};
        MusicBrainzClient client = Client();
        const MusicBrainzResult result = client.Lookup(Query());
        EXPECT_EQ(result.outcome, MbOutcome::Found);
        EXPECT_TRUE(result.byToc);
        EXPECT_EQ(result.lines,
                  (std::vector<std::string>{c.firstLine, "MusicBrainz (mb.test): 2 releases by TOC"}));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].request.url, kByToc);
        EXPECT_EQ(sent[1].at - sent[0].at, 250u + 1000u); // a second after the first one ended
    }
}

TEST_F(MusicBrainzClientTest, UnknownEitherWayIsUnknown) {
    // The second answer is a good reply with nothing in it, so the outcome is Unknown, not Failed.
    replies = {Status(404), Status(200, R"({"release-count": 0, "releases": []})")};
    MusicBrainzClient client = Client();
    const MusicBrainzResult result = client.Lookup(Query());
    EXPECT_EQ(result.outcome, MbOutcome::Unknown);
    EXPECT_EQ(result.lines, (std::vector<std::string>{"MusicBrainz (mb.test): disc id not known",
                                                      "MusicBrainz (mb.test): no release has this TOC"}));
}

TEST_F(MusicBrainzClientTest, RequestsStayASecondApartAcrossLookups) {
    replies = {Status(200, testing::kTwoReleasesAnswer), Status(200, testing::kTwoReleasesAnswer)};
    // One client serves both lookups: when its last exchange ended has to be remembered after
    // Lookup has returned.
    MusicBrainzClient client = Client();
    client.Lookup(Query());
    client.Lookup(Query());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at - sent[0].at, 1250u);
}

TEST_F(MusicBrainzClientTest, A503IsAskedAgainAfterTheTimeItAsks) {
    // The first 503 names 3 s and the second names nothing. The release is still found by disc id
    // in the end, so a 503 does not count as an unknown id.
    replies = {Status(503, "", 3), Status(503), Status(200, testing::kTwoReleasesAnswer)};
    MusicBrainzClient client = Client();
    const MusicBrainzResult result = client.Lookup(Query());
    EXPECT_EQ(result.outcome, MbOutcome::Found);
    EXPECT_EQ(result.lines,
              (std::vector<std::string>{"MusicBrainz (mb.test): rate limited (503), asking again in 3 s",
                                        "MusicBrainz (mb.test): rate limited (503), asking again in 1 s",
                                        "MusicBrainz (mb.test): 2 releases by disc id"}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].at - sent[0].at, 250u + 3000u);
    EXPECT_EQ(sent[2].at - sent[1].at, 250u + 1000u); // no Retry-After: the spacing
}

TEST_F(MusicBrainzClientTest, FailuresEndTheLookupWithALine) {
    struct Case {
        const char* what;
        std::deque<HttpResponse> replies;
        std::vector<std::string> lines;
        std::size_t requests;
    };
    // A 503 gets three tries in all, so there are two announced waits and then the status; 3600 s
    // is more than the client will wait, so it stops after one. The other failures are not retried
    // and do not lead to the TOC request, hence their single request.
    const Case cases[] = {
        {"503 every time",
         {Status(503), Status(503), Status(503)},
         {"MusicBrainz (mb.test): rate limited (503), asking again in 1 s",
          "MusicBrainz (mb.test): rate limited (503), asking again in 1 s",
          "MusicBrainz (mb.test): server answered 503"},
         3},
        {"a wait too long",
         {Status(503, "", 3600)},
         {"MusicBrainz (mb.test): rate limited (503), asked to wait 3600 s; not waiting",
          "MusicBrainz (mb.test): server answered 503"},
         1},
        {"damaged JSON",
         {Status(200, R"({"releases": [{"id": )")},
         {"MusicBrainz (mb.test): answer is not JSON"},
         1},
        {"server error", {Status(500, "oops")}, {"MusicBrainz (mb.test): server answered 500"}, 1},
        {"no server",
         {Failure(HttpFailure::Unreachable, "cannot connect to mb.test:80")},
         {"MusicBrainz (mb.test): cannot connect to mb.test:80"},
         1},
        {"too large",
         {Failure(HttpFailure::TooLarge, "reply larger than 4194304 bytes")},
         {"MusicBrainz (mb.test): reply larger than 4194304 bytes"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        replies = c.replies;
        MusicBrainzClient client = Client();
        const MusicBrainzResult result = client.Lookup(Query());
        EXPECT_EQ(result.outcome, MbOutcome::Failed);
        EXPECT_TRUE(result.releases.empty());
        EXPECT_EQ(result.lines, c.lines);
        EXPECT_EQ(sent.size(), c.requests);
    }
}

TEST_F(MusicBrainzClientTest, ACancelEndsTheWaitForTheNextRequest) {
    MusicBrainzClient client([this](const HttpRequest& request) {
        sent.push_back({request, test.clock().Elapsed()});
        // The clock is not advanced here, so the cancel falls due 5 s into the client's 20 s wait,
        // not during the exchange.
        test.clock().ScheduleAfter(5000, [] { platform::CancelBlockingWaits(); });
        return Status(503, "", 20);
    });
    const MusicBrainzResult result = client.Lookup(Query());
    // Resumed before the checks, since the cancel would otherwise still hold in the tests that
    // follow.
    platform::ResumeBlockingWaits();
    EXPECT_EQ(result.outcome, MbOutcome::Cancelled);
    EXPECT_EQ(result.lines.back(), "MusicBrainz (mb.test): cancelled");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_LT(test.clock().Elapsed(), 6000u); // not the 20 s asked
}

} // namespace
} // namespace kv::tools::rip
