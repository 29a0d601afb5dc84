// The MusicBrainz lookup of a disc: by its disc id through the web service's
// JSON interface, and when the id is unknown by its TOC. The service's rules
// are kept: a User-Agent naming the program, its version and a contact URL;
// at most one request a second (the next one starts a second after the last
// one ended, on the platform's clock); a 503 (rate limited) gives a line
// and is asked again after the time the answer asks for, a few times.
// Every failure is a line; nothing throws.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tools/vantaro/ripping/http_client.h"
#include "tools/vantaro/ripping/musicbrainz_answer.h"

namespace kv::tools::rip {

inline constexpr std::string_view kMusicBrainzServer = "https://musicbrainz.org";
// Where the service's operators can reach whoever runs this program.
inline constexpr std::string_view kMusicBrainzContact = "https://kestvantaro.org/vantaro";

// "vantaro/VERSION ( CONTACT )"
std::string MusicBrainzUserAgent(std::string_view version);

struct MusicBrainzQuery {
    std::string server; // base URL, e.g. kMusicBrainzServer
    std::string discId;
    std::string toc; // MusicBrainzToc; empty: no TOC lookup
    std::string userAgent;
    std::uint32_t deadlineMs = 10000; // each exchange
    std::size_t maxBytes = 4u << 20;
};

enum class MbOutcome { Found, Unknown, Failed, Cancelled };

struct MusicBrainzResult {
    MbOutcome outcome = MbOutcome::Failed;
    bool byToc = false;
    std::vector<MbRelease> releases;
    std::string answer;             // the JSON that found them, for the cache
    std::vector<std::string> lines; // for stderr and the log, in order
};

class MusicBrainzClient {
public:
    explicit MusicBrainzClient(HttpFetch fetch = HttpGet);
    MusicBrainzResult Lookup(const MusicBrainzQuery& query);

    // Above this a Retry-After is not waited for.
    static constexpr std::uint32_t kLongestRetryWaitS = 30;
    static constexpr int kAttempts = 3;
    static constexpr std::uint32_t kRequestSpacingMs = 1000;

private:
    // One exchange, paced and asked again on 503; nullopt when cancelled.
    std::optional<HttpResponse> Exchange(const HttpRequest& request, const std::string& where,
                                         std::vector<std::string>& lines);
    bool WaitMs(std::uint32_t ms);

    HttpFetch fetch_;
    std::optional<platform::Tick> lastEnd_;
};

} // namespace kv::tools::rip
