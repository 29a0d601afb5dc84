/*
 * Looks up a disc and fetches its entry, from a CDDB server or from the local ini store. A query
 * computes the disc ids, records how they belong together, then fills the match list from the
 * chosen source. The caller passes one of those matches to the read, where the genre alone decides
 * between store and server. Request details come from the process-wide settings, into which each
 * query writes its time-out, so a later server read runs with that value too.
 */
#include "metadata/cddb_client.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/cddb_settings.h"
#include "metadata/cddb_http.h"
#include "metadata/ini_store.h"

namespace kv::metadata {
namespace {

// The byte count is passed on, but the callers here ignore it: a failed exchange reaches them as
// an empty reply text.
std::int64_t Exchange(std::string_view body, std::span<char> reply) {
    const CddbSettings& s = Settings();
    if (s.useProxy == 1) {
        return HttpExchangeViaProxy(s.cgiScript, body, std::nullopt, reply);
    }
    return HttpExchangeDirect(s.cgiScript, body, std::nullopt, reply);
}

// The values go in raw; both body builders run PlusEncode over the text that contains them.
std::string Hello() {
    const CddbSettings& s = Settings();
    return "&hello=" + s.userEmail + "+" + s.clientName + "&proto=3";
}

} // namespace

std::string BuildQueryBody(const DiscIdRecord& disc) {
    char head[64];
    // The id is padded to eight hex digits: id 0x0a0b0c02 with two tracks at 150 and 20000 gives
    // "cmd=cddb+query+0a0b0c02+2+150+20000+" before the tail. The head needs at most 36
    // characters, so 64 is enough.
    std::snprintf(head, sizeof head, "cmd=cddb+query+%08x+%d+", static_cast<unsigned>(disc.discId),
                  disc.numTracks);
    std::string body = head;
    for (int k = 0; k < disc.numTracks; ++k) {
        body += std::to_string(disc.TrackOffset(k));
        body += '+';
    }
    std::string tail = std::to_string(disc.TotalSeconds()) + Hello();
    PlusEncode(tail);
    return body + tail;
}

std::string BuildReadBody(const CddbMatch& match) {
    std::string tail = Hello();
    PlusEncode(tail);
    return "cmd=cddb+read+" + match.genre + "+" + match.discIdText + tail;
}

int CddbQuery(MsfTocSource& toc, CddbQueryResult& result, CddbSource source, std::int32_t timeOutMs) {
    Settings().timeOut = timeOutMs;
    DiscIdRecord disc;
    // An unreadable table of contents counts as a query without matches, so callers must look at
    // count, not just at the status.
    if (ComputeDiscId(toc, disc) != kStatusOk) {
        result.count = 0;
        return kStatusOk;
    }
    const std::uint32_t iniDiscId = ComputeIniDiscId(toc);
    const auto numTracks = static_cast<std::uint32_t>(disc.numTracks);
    RememberDisc(iniDiscId, static_cast<std::uint32_t>(disc.discId), numTracks);

    if (source == CddbSource::Server) {
        const std::string body = BuildQueryBody(disc);
        std::vector<char> reply(kQueryReplySize);
        Exchange(body, reply);
        ParseQueryReply(ReplyText(reply), result);
        for (std::int32_t i = 0; i < result.count; ++i) {
            const CddbMatch& match = result.matches[static_cast<std::size_t>(i)];
            const auto matchId =
                static_cast<std::uint32_t>(std::strtoul(match.discIdText.c_str(), nullptr, 16));
            // Linked to this disc's section even when the server's id differs.
            RememberDisc(ComputeIniDiscId(toc), matchId, numTracks);
        }
        return kStatusOk;
    }

    const std::string section = IniSectionName(iniDiscId);
    // The local answer is written into slot 0 of the caller's vector, which is not grown here; an
    // empty vector therefore yields no match.
    if (IniHasEntry(section) != 0 && !result.matches.empty()) {
        CddbMatch& match = result.matches[0];
        match.genre = kIniGenre;
        match.discIdText = section;
        // The marker genre set above and this section name are what CddbRead later uses to go to
        // the store.
        match.exact = 1;
        result.count = 1;
    } else {
        result.count = 0;
    }
    return kStatusOk;
}

int CddbQuery(device::CdHandle handle, CddbQueryResult& result, CddbSource source, std::int32_t timeOutMs) {
    CdHandleToc toc(handle);
    return CddbQuery(toc, result, source, timeOutMs);
}

int CddbRead(CddbMatch& match, std::string& text, std::size_t size) {
    if (match.genre == kIniGenre) {
        return ReadIniEntry(match, text, size);
    }
    const std::string body = BuildReadBody(match);
    std::vector<char> reply(size);
    Exchange(body, reply);
    std::string_view cursor = ReplyText(reply);
    SkipHttpHeader(cursor);
    // Only code 210 is accepted. An empty reply from a failed exchange also ends here, with text
    // untouched.
    if (!cursor.starts_with("210")) {
        return kStatusFailed;
    }
    const std::size_t lf = cursor.find('\n');
    if (lf == std::string_view::npos) {
        return kStatusFailed;
    }
    // The status line is dropped and everything after it is kept as received.
    text.assign(cursor.substr(lf + 1));
    if (Settings().storeResults == 1 && !text.empty()) {
        WriteIniEntry(match, text);
    }
    return kStatusOk;
}

} // namespace kv::metadata
