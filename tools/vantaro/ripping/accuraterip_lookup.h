// The AccurateRip lookup: the disc's dBAR file fetched through the program's
// HTTP client, and the verdict of each track from it. Failures are values
// with a line that says what went wrong; nothing throws.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/vantaro/ripping/dbar_file.h"

namespace kv::tools::rip {

struct ServerAddress {
    std::string host;
    std::uint16_t port = 80;
};

// "HOST" or "HOST:PORT"; nullopt for an empty host or a bad port.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

inline constexpr std::string_view kAccurateRipServer = "www.accuraterip.com";

struct HttpLimits {
    std::uint32_t deadlineMs = 10000; // the whole exchange, name resolution included
    std::size_t maxReplyBytes = 1u << 20;
};

struct AccurateRipLookup {
    bool found = false; // file holds the disc's responses
    DbarFile file;
    std::string line; // for the log: what the lookup gave
    // The verdict of a track: from the file when found, else "not in
    // database" (404) or "not checked (why)" for every track.
    ArVerdict Judge(const AccurateRipId& disc, int trackOrdinal, const AccurateRipSums& sums) const;
    bool notInDatabase = false;
};

AccurateRipLookup LookupAccurateRip(const ServerAddress& server, const AccurateRipId& disc,
                                    const HttpLimits& limits);

} // namespace kv::tools::rip
