/*
 * Fetches a disc's dBAR file over HTTP and turns the outcome into verdicts for its tracks.
 * LookupAccurateRip makes one request and records either parsed responses or the reason there are
 * none; Judge then works from that stored result without touching the network. Its flags separate
 * three outcomes: found, not in the database, and unavailable, the last being the case where both
 * flags stay false.
 */
#include "tools/vantaro/ripping/accuraterip_lookup.h"

#include <charconv>

#include "tools/vantaro/ripping/http_client.h"

namespace kv::tools::rip {

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    ServerAddress address;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must fill the whole rest of the text, so "host:" and "host:80x" are refused.
        // Parsing into a wider type lets 70000 be seen as out of range rather than cut to 16 bits.
        if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(value);
        text = text.substr(0, colon);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    address.host = std::string(text);
    return address;
}

ArVerdict AccurateRipLookup::Judge(const AccurateRipId& disc, int trackOrdinal,
                                   const AccurateRipSums& sums) const {
    // The file is consulted only when found is set; otherwise the lookup's log line becomes the
    // reason for each track judged.
    if (found) {
        return JudgeTrack(file, disc, trackOrdinal, sums);
    }
    ArVerdict verdict;
    verdict.status = notInDatabase ? ArStatus::NotInDatabase : ArStatus::Unavailable;
    verdict.reason = line;
    return verdict;
}

namespace {

// The request the database has always had from this program: HTTP/1.0, the
// host without its port, a plain agent name.
HttpRequest DbarRequest(const ServerAddress& server, const AccurateRipId& disc, const HttpLimits& limits) {
    HttpRequest request;
    request.url = "http://" + server.host + ":" + std::to_string(server.port) + disc.UrlPath();
    request.headers = {"Host: " + server.host, "User-Agent: vantaro", "Accept:", "Connection: close"};
    request.http10 = true;
    request.deadlineMs = limits.deadlineMs;
    request.maxBodyBytes = limits.maxReplyBytes;
    return request;
}

} // namespace

AccurateRipLookup LookupAccurateRip(const ServerAddress& server, const AccurateRipId& disc,
                                    const HttpLimits& limits) {
    AccurateRipLookup lookup;
    const std::string where = "AccurateRip (" + server.host + ")";
    const HttpResponse reply = HttpGet(DbarRequest(server, disc, limits));
    if (!reply.ok) {
        lookup.line = where + ": " + reply.error;
        return lookup;
    }
    // A 404 is an answer about the disc, not a failed lookup, so it gets its own flag and its own
    // verdict.
    if (reply.status == 404) {
        lookup.notInDatabase = true;
        lookup.line = where + ": disc not in database";
        return lookup;
    }
    if (reply.status != 200) {
        lookup.line = where + ": server answered " + std::to_string(reply.status);
        return lookup;
    }
    lookup.file = ParseDbar(reply.body);
    // A reply with status 200 but no readable response is treated as unavailable, not as an
    // unknown disc.
    if (lookup.file.responses.empty()) {
        lookup.line = where + ": damaged database file (" + lookup.file.damage + ")";
        return lookup;
    }
    lookup.found = true;
    lookup.line = where + ": " + std::to_string(lookup.file.responses.size()) + " responses";
    // Damage after at least one good response does not discard the lookup: the responses read are
    // used and the line mentions the rest.
    if (!lookup.file.damage.empty()) {
        lookup.line += ", rest of the file damaged (" + lookup.file.damage + ")";
    }
    return lookup;
}

} // namespace kv::tools::rip
