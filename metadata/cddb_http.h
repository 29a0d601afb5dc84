// One HTTP exchange with the CDDB server (or a proxy), and the readers that
// cut its reply into CDDB lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/deadline.h"

namespace kv::metadata {

// Replies arrive in pieces of at most this many bytes; reception stops as
// soon as less room than this is left in the reply buffer.
inline constexpr std::size_t kReceiveChunk = 128;

// The whole of one exchange (connect, send, the reply) is bounded by the
// time-out setting; without one (0, 1 and 2, whose per-call time-outs come
// out as 0, or the proxy path, which sets none) by this default, so no
// server can hold a lookup.
inline constexpr std::uint32_t kDefaultExchangeDeadlineMs = platform::kDefaultNetworkDeadlineMs;
inline constexpr std::int32_t kLeastTimedSetting = 3;
std::uint32_t ExchangeDeadlineMs(std::int32_t timeOutMs);

// Clears the reply buffer, connects to the server (settings serverName,
// serverPort), sends the request for script and body, receives into reply.
// The reply always stays NUL-terminated. Answers the total of the receive
// results (nobody uses it). The send and receive time-outs are timeOut / 3
// and twice that; the deadline is ExchangeDeadlineMs(timeOut). A cancel of
// the platform's blocking waits ends the exchange with what has arrived.
std::int64_t HttpExchangeDirect(std::string_view script, std::string_view body,
                                std::optional<std::string_view> extraHeaders, std::span<char> reply);
// The same through the proxy (proxyName, proxyPort), always with the POST
// form and the User-Agent of the proxy path.
std::int64_t HttpExchangeViaProxy(std::string_view script, std::string_view body,
                                  std::optional<std::string_view> extraHeaders, std::span<char> reply);

// The request text each path sends (exposed for the exchanges' tests).
std::string BuildPostRequest(std::string_view userAgent, std::string_view script, std::string_view body,
                             std::optional<std::string_view> extraHeaders);
std::string BuildGetRequest(std::string_view body);

// The text held in a NUL-terminated reply buffer.
std::string_view ReplyText(std::span<const char> reply);

// When the text begins with "HTTP", moves past the first blank line (CR LF
// CR LF); otherwise, or without a blank line, the cursor stays.
void SkipHttpHeader(std::string_view& cursor);

// Takes the next line ending in CR LF into line, cut to size - 2 characters,
// and moves the cursor past that CR LF. Without a CR LF ahead, the cursor
// moves to the end and the line is empty: lines end only at CR LF. With no
// text at the cursor nothing happens (the line keeps its contents).
void ReadReplyLine(std::string_view& cursor, std::string& line, std::size_t size);

} // namespace kv::metadata
