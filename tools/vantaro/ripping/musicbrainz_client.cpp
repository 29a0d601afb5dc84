/*
 * Looks up a disc at a MusicBrainz server, first by disc id and then by TOC, and records what
 * happened as lines of text. Lookup builds the URLs and judges each answer; Exchange sends one
 * request, keeps the spacing and repeats it on a 503; WaitMs does the waiting so that it can be
 * cancelled. lastEnd_ carries the spacing from one Lookup to the next, so requests that must be
 * paced together have to go through the same client.
 */
#include "tools/vantaro/ripping/musicbrainz_client.h"

#include <algorithm>

#include "platform/deadline.h"
#include "platform/platform.h"

namespace kv::tools::rip {
namespace {

// Shared by both lookups. The service answers in XML by default, and the parser reads only JSON.
constexpr std::string_view kIncludes = "inc=recordings+artist-credits+labels+isrcs+release-groups&fmt=json";

// Shortens the server's URL for the messages: scheme, path and query are dropped, a port stays.
std::string HostOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    return std::string(url.substr(0, url.find_first_of("/?")));
}

// The lookup paths start with '/', so a slash left on the base would be doubled.
std::string TrimmedBase(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

// A blank cannot stand in a URL; '+' means one in a query: "1 2 30000 150" becomes
// "1+2+30000+150".
std::string TocParameter(std::string toc) {
    std::replace(toc.begin(), toc.end(), ' ', '+');
    return toc;
}

HttpRequest RequestFor(const MusicBrainzQuery& query, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.userAgent = query.userAgent;
    request.headers = {"Accept: application/json"};
    request.deadlineMs = query.deadlineMs;
    request.maxBodyBytes = query.maxBytes;
    return request;
}

} // namespace

std::string MusicBrainzUserAgent(std::string_view version) {
    return "vantaro/" + std::string(version) + " ( " + std::string(kMusicBrainzContact) + " )";
}

MusicBrainzClient::MusicBrainzClient(HttpFetch fetch) : fetch_(std::move(fetch)) {}

// Sleeps in steps of at most kCancelCheckMs so that a cancellation is noticed soon. False means
// cancelled, also when that happened during the last step or when ms is 0.
bool MusicBrainzClient::WaitMs(std::uint32_t ms) {
    platform::Clock& clock = *platform::Current().clock;
    const platform::Tick start = clock.TickCount();
    while (clock.TickCount() - start < ms) {
        if (platform::BlockingWaitsCancelled()) {
            return false;
        }
        const std::uint32_t left = ms - (clock.TickCount() - start);
        clock.Sleep(std::min<std::uint32_t>(left, platform::kCancelCheckMs));
    }
    return !platform::BlockingWaitsCancelled();
}

std::optional<HttpResponse> MusicBrainzClient::Exchange(const HttpRequest& request, const std::string& where,
                                                        std::vector<std::string>& lines) {
    platform::Clock& clock = *platform::Current().clock;
    for (int attempt = 1;; ++attempt) {
        if (lastEnd_) {
            const platform::Tick since = clock.TickCount() - *lastEnd_;
            // Measured from the end of the last exchange: 300 ms after it, 700 ms are left to
            // wait. The first request of a client goes out at once.
            if (since < kRequestSpacingMs && !WaitMs(kRequestSpacingMs - since)) {
                return std::nullopt;
            }
        }
        HttpResponse response = fetch_(request);
        lastEnd_ = clock.TickCount();
        // The third 503 is returned like any other status, and Lookup then reports it as the
        // server's answer.
        if (!response.ok || response.status != 503 || attempt == kAttempts) {
            return response;
        }
        const std::uint32_t waitS = response.retryAfterSeconds.value_or(1);
        // Checked before the multiplication below, which therefore stays at 30000 ms or less.
        if (waitS > kLongestRetryWaitS) {
            lines.push_back(where + ": rate limited (503), asked to wait " + std::to_string(waitS) +
                            " s; not waiting");
            return response;
        }
        lines.push_back(where + ": rate limited (503), asking again in " + std::to_string(waitS) + " s");
        // A wait of 0 s does not break the spacing, since the next round still waits until a
        // second has passed since lastEnd_.
        if (!WaitMs(waitS * 1000)) {
            return std::nullopt;
        }
    }
}

// The outcome starts as Failed, so each early return for an error leaves it so. Only an unknown
// disc moves on to the next URL; a network or server error ends the lookup, since it says nothing
// about the disc.
MusicBrainzResult MusicBrainzClient::Lookup(const MusicBrainzQuery& query) {
    MusicBrainzResult result;
    const std::string base = TrimmedBase(query.server);
    const std::string where = "MusicBrainz (" + HostOf(base) + ")";
    const std::string byId = base + "/ws/2/discid/" + query.discId + "?" + std::string(kIncludes);
    const std::string byToc =
        base + "/ws/2/discid/-?toc=" + TocParameter(query.toc) + "&cdstubs=no&" + std::string(kIncludes);
    std::vector<std::string> urls;
    if (!query.discId.empty()) {
        urls.push_back(byId);
    }
    if (!query.toc.empty()) {
        urls.push_back(byToc);
    }
    for (const std::string& url : urls) {
        // The TOC URL is either the second one or, without a disc id, the only one.
        const bool tocLookup = &url != &urls.front() || query.discId.empty();
        const std::optional<HttpResponse> response = Exchange(RequestFor(query, url), where, result.lines);
        if (!response || response->failure == HttpFailure::Cancelled) {
            result.outcome = MbOutcome::Cancelled;
            result.lines.push_back(where + ": cancelled");
            return result;
        }
        if (!response->ok) {
            result.lines.push_back(where + ": " + response->error);
            return result;
        }
        if (response->status == 404) {
            result.lines.push_back(where + (tocLookup ? ": TOC not known" : ": disc id not known"));
            continue;
        }
        if (response->status != 200) {
            result.lines.push_back(where + ": server answered " + std::to_string(response->status));
            return result;
        }
        MbAnswer answer = ParseMusicBrainzAnswer(response->body, MbAnswerLimits{.maxBytes = query.maxBytes});
        if (!answer.ok) {
            result.lines.push_back(where + ": " + answer.damage);
            return result;
        }
        // An answer without releases is treated like a 404: the TOC may still find the disc.
        if (answer.releases.empty()) {
            result.lines.push_back(
                where + (tocLookup ? ": no release has this TOC" : ": no release has this disc id"));
            continue;
        }
        result.outcome = MbOutcome::Found;
        result.byToc = tocLookup;
        result.releases = std::move(answer.releases);
        // The body is kept as received, not rebuilt from the parsed releases.
        result.answer.assign(response->body.begin(), response->body.end());
        result.lines.push_back(where + ": " + std::to_string(result.releases.size()) +
                               (result.releases.size() == 1 ? " release" : " releases") +
                               (tocLookup ? " by TOC" : " by disc id"));
        return result;
    }
    // Reached when each URL tried came back without a release, and also when the query had neither
    // disc id nor TOC, in which case no request was sent.
    result.outcome = MbOutcome::Unknown;
    return result;
}

} // namespace kv::tools::rip
