// One HTTP/1.0 GET over the platform's sockets with an overall deadline for
// the exchange (connect, send, the reply to its end), and the AccurateRip
// lookup built on it. Failures are values with a line that says what went
// wrong; nothing throws. The bound is the socket service's own deadline,
// which the program's cancel (Ctrl-C) ends too; name resolution has no
// time-out of its own in the socket service.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets.h"
#include "tools/vantaro/ripping/dbar_file.h"

namespace kv::tools::rip {

struct ServerAddress {
    std::string host;
    std::uint16_t port = 80;
};

// "HOST" or "HOST:PORT"; nullopt for an empty host or a bad port.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

inline constexpr std::string_view kAccurateRipServer = "www.accuraterip.com";

struct HttpReply {
    bool ok = false; // a whole reply arrived
    int status = 0;  // its status code
    std::vector<std::uint8_t> body;
    std::string error; // when !ok
};

struct HttpLimits {
    std::uint32_t deadlineMs = 10000;
    std::size_t maxReplyBytes = 1u << 20; // headers and body together
};

HttpReply HttpGet(platform::Sockets& sockets, const ServerAddress& server, std::string_view path,
                  const HttpLimits& limits);

struct AccurateRipLookup {
    bool found = false; // file holds the disc's responses
    DbarFile file;
    std::string line; // for the log: what the lookup gave
    // The verdict of a track: from the file when found, else "not in
    // database" (404) or "not checked (why)" for every track.
    ArVerdict Judge(const AccurateRipId& disc, int trackOrdinal, const AccurateRipSums& sums) const;
    bool notInDatabase = false;
};

AccurateRipLookup LookupAccurateRip(platform::Sockets& sockets, const ServerAddress& server,
                                    const AccurateRipId& disc, const HttpLimits& limits);

} // namespace kv::tools::rip
