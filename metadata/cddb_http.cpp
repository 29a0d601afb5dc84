/*
 * Builds a request, sends it over one TCP connection to the server or the proxy, and gathers the
 * reply in a buffer the caller owns. The two public exchanges only pick a Peer from the settings;
 * Exchange does the socket work and closes the socket before it returns. The readers then work on
 * that buffer in place: ReplyText views it, and SkipHttpHeader and ReadReplyLine move such a view
 * forward, so the buffer must outlive the view.
 */
#include "metadata/cddb_http.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cddb_settings.h"
#include "platform/platform.h"

namespace kv::metadata {
namespace {

constexpr std::string_view kDirectAgent = "KestVantaro 1.06";
constexpr std::string_view kProxyAgent = "KestVantaro 1.05";

// host and agent are views, so the text behind them must stay unchanged until the exchange
// returns.
struct Peer {
    std::string_view host;
    std::int32_t port;
    bool timeouts;
    bool post;
    std::string_view agent;
};

std::int64_t Exchange(const Peer& peer, std::string_view script, std::string_view body,
                      std::optional<std::string_view> extraHeaders, std::span<char> reply) {
    // Clearing comes before the first early return, so a failed exchange leaves an empty text and
    // not the previous reply.
    std::fill(reply.begin(), reply.end(), '\0');
    platform::Sockets* sockets = platform::Current().sockets;
    if (sockets == nullptr || !sockets->Startup()) {
        return 0;
    }
    const platform::SocketHandle socket = sockets->CreateTcp();
    if (socket == platform::kInvalidSocket) {
        sockets->Cleanup();
        return 0;
    }
    // A negative time-out can't come from the component; it means none.
    const std::int32_t base = peer.timeouts ? std::max<std::int32_t>(Settings().timeOut, 0) : 0;
    if (peer.timeouts) {
        // A timeOut of 10000 gives 3333 ms to send and 6666 ms to receive.
        const auto sendMs = static_cast<std::uint32_t>(base / 3);
        sockets->SetTimeouts(socket, sendMs, sendMs * 2);
    }
    sockets->SetDeadline(socket, ExchangeDeadlineMs(base));
    const std::optional<std::uint32_t> address = sockets->Resolve(peer.host);
    if (!address) {
        sockets->Close(socket);
        sockets->Cleanup();
        return 0;
    }
    // A failed connection is not examined: it shows as an empty reply.
    sockets->Connect(socket, *address, static_cast<std::uint16_t>(peer.port & 0xFFFF));

    const std::string request =
        peer.post ? BuildPostRequest(peer.agent, script, body, extraHeaders) : BuildGetRequest(body);
    sockets->Send(socket, std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));

    std::int64_t total = 0;
    std::size_t filled = 0;
    // One byte stays back for the closing NUL. A buffer of 2048 bytes has 2047 of room; with full
    // pieces the loop stops after 15 of them, at 1920 bytes, since the 127 left can't hold
    // another. A buffer under 129 bytes receives nothing.
    std::size_t room = reply.empty() ? 0 : reply.size() - 1;
    while (room >= kReceiveChunk) {
        const std::int64_t got = sockets->Receive(
            socket, std::span(reinterpret_cast<std::uint8_t*>(reply.data() + filled), kReceiveChunk));
        // Zero means the peer closed, a negative value an error; the bytes already received stay.
        if (got <= 0) {
            break;
        }
        const auto count = std::min(static_cast<std::size_t>(got), kReceiveChunk);
        total += static_cast<std::int64_t>(count);
        filled += count;
        room -= count;
    }
    sockets->Close(socket);
    sockets->Cleanup();
    return total;
}

} // namespace

std::uint32_t ExchangeDeadlineMs(std::int32_t timeOutMs) {
    // Below 3 the per-call time-outs come out as 0, which means none: such a
    // setting asks for no time-out, so only the default bounds the exchange.
    return timeOutMs >= kLeastTimedSetting ? static_cast<std::uint32_t>(timeOutMs)
                                           : kDefaultExchangeDeadlineMs;
}

std::string BuildPostRequest(std::string_view userAgent, std::string_view script, std::string_view body,
                             std::optional<std::string_view> extraHeaders) {
    // The absolute URI goes out even on a direct connection, with no Host
    // header; servers of the protocol's era accept this form.
    std::string request = "POST http://";
    // The proxy path names the server here too, though it connects to the proxy. The script
    // follows with no separator, so it must bring its own leading slash.
    request += Settings().serverName;
    request += script;
    request += " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: ";
    request += userAgent;
    request += "\r\n";
    if (extraHeaders) {
        // Inserted as it stands, so each extra header must end in CR LF.
        request += *extraHeaders;
    }
    // The length counts the CR LF that follows the body.
    request += "Content-Length: " + std::to_string(body.size() + 2) + "\r\n\r\n";
    request += body;
    request += "\r\n";
    return request;
}

// With no version and no headers, this request ends at its first CR LF. The script comes from the
// settings; the script and extra headers given to the exchange are not used in this form.
std::string BuildGetRequest(std::string_view body) {
    std::string request = "GET ";
    request += Settings().cgiScript;
    request += '?';
    request += body;
    request += "\r\n";
    return request;
}

std::int64_t HttpExchangeDirect(std::string_view script, std::string_view body,
                                std::optional<std::string_view> extraHeaders, std::span<char> reply) {
    const CddbSettings& s = Settings();
    return Exchange(Peer{s.serverName, s.serverPort, true, s.usePost != 0, kDirectAgent}, script, body,
                    extraHeaders, reply);
}

std::int64_t HttpExchangeViaProxy(std::string_view script, std::string_view body,
                                  std::optional<std::string_view> extraHeaders, std::span<char> reply) {
    const CddbSettings& s = Settings();
    // The proxy path sets no time-outs: the component never selects it.
    return Exchange(Peer{s.proxyName, s.proxyPort, false, true, kProxyAgent}, script, body, extraHeaders,
                    reply);
}

std::string_view ReplyText(std::span<const char> reply) {
    const auto end = std::find(reply.begin(), reply.end(), '\0');
    return std::string_view(reply.data(), static_cast<std::size_t>(end - reply.begin()));
}

void SkipHttpHeader(std::string_view& cursor) {
    if (!cursor.starts_with("HTTP")) {
        return;
    }
    const std::size_t blank = cursor.find("\r\n\r\n");
    if (blank != std::string_view::npos) {
        // The 4 is the CR LF CR LF itself: the cursor lands on the first body character.
        cursor.remove_prefix(blank + 4);
    }
}

void ReadReplyLine(std::string_view& cursor, std::string& line, std::size_t size) {
    if (cursor.empty()) {
        return;
    }
    line.clear();
    const std::size_t end = cursor.find("\r\n");
    if (end == std::string_view::npos) {
        cursor.remove_prefix(cursor.size());
        return;
    }
    // With size 128 a line keeps at most 126 characters; the rest is dropped, since the cursor
    // moves past the whole line below.
    std::string_view copy = cursor.substr(0, size >= 2 ? size - 2 : 0);
    copy = copy.substr(0, copy.find("\r\n"));
    line.assign(copy);
    cursor.remove_prefix(end + 2);
}

} // namespace kv::metadata
