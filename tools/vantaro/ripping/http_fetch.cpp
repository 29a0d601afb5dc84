/*
 * Fetches a disc's AccurateRip file with a plain HTTP/1.0 GET over the platform's sockets and
 * turns the answer into verdicts for tracks. HttpGet sends the request, reads until the server
 * closes, and leaves the splitting and checking to ParseReply. LookupAccurateRip then sorts the
 * outcome into found, not in the database, or unavailable, each with a line of text. Judge relies
 * on that result, so the lookup comes first and can then serve several tracks without another
 * exchange.
 */
#include "tools/vantaro/ripping/http_fetch.h"

#include "platform/deadline.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kv::tools::rip {
namespace {

// Closes the socket and balances Startup on every way out.
class Connection {
public:
    // A failed Startup is remembered, so the destructor calls Cleanup only to match one that
    // succeeded.
    explicit Connection(platform::Sockets& sockets) : sockets_(sockets) { started_ = sockets_.Startup(); }
    ~Connection() {
        // The socket is closed before Cleanup, while the socket library is still up. An exchange
        // that failed before creating one has nothing to close.
        if (socket_ != platform::kInvalidSocket) {
            sockets_.Close(socket_);
        }
        if (started_) {
            sockets_.Cleanup();
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool started() const { return started_; }
    platform::SocketHandle& socket() { return socket_; }

private:
    platform::Sockets& sockets_;
    bool started_ = false;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
};

HttpReply Failed(std::string why) {
    HttpReply reply;
    reply.error = std::move(why);
    return reply;
}

// Status code and body of a reply; an error when it is not HTTP or the
// body is shorter than its Content-Length.
HttpReply ParseReply(const std::vector<std::uint8_t>& raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    const std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return Failed("reply ended inside its headers");
    }
    const std::string_view head = text.substr(0, headerEnd);
    // The fixed positions below rest on this test: in "HTTP/1.1 200" the space is at index 8 and
    // the code takes up 9 to 11, so 12 characters are the least that will do.
    if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') {
        return Failed("reply is not HTTP");
    }
    int status = 0;
    if (std::from_chars(head.data() + 9, head.data() + 12, status).ec != std::errc{}) {
        return Failed("reply has no status code");
    }
    HttpReply reply;
    reply.status = status;
    // The 4 skips the empty line that ends the headers. If nothing follows it, the body is empty,
    // which is valid unless a Content-Length asks for more.
    reply.body.assign(raw.begin() + static_cast<std::ptrdiff_t>(headerEnd + 4), raw.end());
    // Content-Length, if the server sent one, tells a cut reply from a whole one.
    std::size_t at = head.find("\r\n");
    // Each round starts at the line break before a header line, so the status line is passed over.
    // The last header has no break after it within head, and npos as the length takes the rest.
    while (at != std::string_view::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
        constexpr std::string_view kLength = "content-length:";
        if (line.size() > kLength.size() &&
            std::equal(kLength.begin(), kLength.end(), line.begin(),
                       [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); })) {
            std::string_view value = line.substr(kLength.size());
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            std::size_t length = 0;
            // Only a shortfall is an error: 500 bytes against a stated 800 is a cut reply, while a
            // longer body is kept whole. A value that is not a number is ignored, as if the header
            // were absent.
            if (std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc{} &&
                reply.body.size() < length) {
                return Failed("reply cut short (" + std::to_string(reply.body.size()) + " of " +
                              std::to_string(length) + " bytes)");
            }
        }
        at = next;
    }
    reply.ok = true;
    return reply;
}

} // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    ServerAddress address;
    // Without a colon the port keeps the value ServerAddress starts with. With one, the text after
    // it must be a port: "host:8080" gives host and 8080.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is not a digit, so the end test is what
        // rejects "80x". An empty port fails with an error code, and 0 and 65536 fall outside the
        // range.
        if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(value);
        text = text.substr(0, colon);
    }
    // Catches both an empty text and one such as ":80", where nothing is left once the port is cut
    // off.
    if (text.empty()) {
        return std::nullopt;
    }
    address.host = std::string(text);
    return address;
}

HttpReply HttpGet(platform::Sockets& sockets, const ServerAddress& server, std::string_view path,
                  const HttpLimits& limits) {
    Connection connection(sockets);
    if (!connection.started()) {
        return Failed("sockets unavailable");
    }
    const std::optional<std::uint32_t> address = sockets.Resolve(server.host);
    if (!address) {
        return Failed("cannot resolve " + server.host);
    }
    // A reference into the connection, so the handle assigned next is closed by its destructor on
    // each return below.
    platform::SocketHandle& socket = connection.socket();
    socket = sockets.CreateTcp();
    if (socket == platform::kInvalidSocket) {
        return Failed("cannot create a socket");
    }
    // Only to tell a time-out from a broken connection in the line;
    // taken first, so it has run out whenever the socket's has.
    const platform::Deadline bound = platform::Deadline::In(limits.deadlineMs);
    // One bound for connect, send and the whole reply; the program's cancel
    // (Ctrl-C) ends it as well.
    if (!sockets.SetDeadline(socket, std::max<std::uint32_t>(limits.deadlineMs, 1))) {
        return Failed("cannot bound the exchange");
    }
    const auto why = [&](const std::string& what) {
        // The cancel is tested first because it also breaks off a waiting call, which would
        // otherwise be reported as a time-out or a broken connection.
        return platform::BlockingWaitsCancelled() ? std::string("cancelled")
               : bound.Expired()                  ? "time-out " + what
                                                  : "connection failed " + what;
    };
    if (!sockets.Connect(socket, *address, server.port)) {
        return Failed(platform::BlockingWaitsCancelled()
                          ? std::string("cancelled")
                          : "cannot connect to " + server.host + ":" + std::to_string(server.port));
    }
    // HTTP/1.0 with Connection: close makes the end of the stream the end of the reply, so the
    // receive loop needs no length and no chunk decoding.
    const std::string request = "GET " + std::string(path) + " HTTP/1.0\r\nHost: " + server.host +
                                "\r\nUser-Agent: vantaro\r\nConnection: close\r\n\r\n";
    std::span<const std::uint8_t> unsent(reinterpret_cast<const std::uint8_t*>(request.data()),
                                         request.size());
    while (!unsent.empty()) {
        const std::int64_t sent = sockets.Send(socket, unsent);
        if (sent <= 0) {
            return Failed(why("sending the request"));
        }
        // Send may take only part of what it is given, so the rest is offered again until nothing
        // is left.
        unsent = unsent.subspan(static_cast<std::size_t>(sent));
    }
    std::vector<std::uint8_t> raw;
    std::array<std::uint8_t, 16384> buffer{};
    for (;;) {
        const std::int64_t got = sockets.Receive(socket, buffer);
        // Zero bytes means the server closed its side, the normal end. Whether the reply was whole
        // is for ParseReply to decide.
        if (got == 0) {
            break;
        }
        if (got < 0) {
            return Failed(why("waiting for the reply"));
        }
        // The cap covers headers and body together and is tested before the piece is stored, so
        // raw never exceeds it. A reply of exactly maxReplyBytes still passes.
        if (raw.size() + static_cast<std::size_t>(got) > limits.maxReplyBytes) {
            return Failed("reply larger than " + std::to_string(limits.maxReplyBytes) + " bytes");
        }
        raw.insert(raw.end(), buffer.begin(), buffer.begin() + got);
    }
    return ParseReply(raw);
}

ArVerdict AccurateRipLookup::Judge(const AccurateRipId& disc, int trackOrdinal,
                                   const AccurateRipSums& sums) const {
    // Only a found lookup has responses to compare. Otherwise the sums are not looked at, and each
    // track gets the same status with the lookup's line as its reason.
    if (found) {
        return JudgeTrack(file, disc, trackOrdinal, sums);
    }
    ArVerdict verdict;
    verdict.status = notInDatabase ? ArStatus::NotInDatabase : ArStatus::Unavailable;
    verdict.reason = line;
    return verdict;
}

AccurateRipLookup LookupAccurateRip(platform::Sockets& sockets, const ServerAddress& server,
                                    const AccurateRipId& disc, const HttpLimits& limits) {
    AccurateRipLookup lookup;
    const std::string where = "AccurateRip (" + server.host + ")";
    const HttpReply reply = HttpGet(sockets, server, disc.UrlPath(), limits);
    if (!reply.ok) {
        lookup.line = where + ": " + reply.error;
        return lookup;
    }
    // A 404 is an answer about the disc, so it is kept apart from the failures, which say nothing
    // about whether the database has it.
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
    // Damage is fatal only when no response could be read. If some were parsed before it, they are
    // used and the line mentions the damaged rest.
    if (lookup.file.responses.empty()) {
        lookup.line = where + ": damaged database file (" + lookup.file.damage + ")";
        return lookup;
    }
    lookup.found = true;
    lookup.line = where + ": " + std::to_string(lookup.file.responses.size()) + " responses";
    if (!lookup.file.damage.empty()) {
        lookup.line += ", rest of the file damaged (" + lookup.file.damage + ")";
    }
    return lookup;
}

} // namespace kv::tools::rip
