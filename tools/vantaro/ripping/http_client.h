// The program's one HTTP client (libcurl): every exchange of the program with
// a web service goes through HttpGet. HTTP and HTTPS (the system's
// certificates), IPv4 and IPv6, the proxies the environment names
// (http_proxy, https_proxy, no_proxy), a bounded number of redirects, one
// deadline for the whole exchange that bounds name resolution too (the
// resolver runs on its own thread), a cap on the body, and the program's
// cancel (Ctrl-C), looked at every few milliseconds. Failures are values
// with a line that says what went wrong; nothing throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::tools::rip {

struct HttpRequest {
    std::string url;
    // Extra header lines, "Name: value"; "Name:" drops one libcurl would send.
    std::vector<std::string> headers;
    std::string userAgent; // empty: none unless a header names one
    bool http10 = false;
    std::uint32_t deadlineMs = 10000; // the whole exchange, resolution included
    std::size_t maxBodyBytes = 1u << 20;
    long maxRedirects = 5;
};

enum class HttpFailure {
    None,
    Cancelled,
    TimedOut,
    Unreachable, // resolution or connection failed
    TooLarge,
    Damaged, // not HTTP, cut short, too many redirects, TLS
};

struct HttpResponse {
    bool ok = false; // a whole reply arrived
    int status = 0;
    std::vector<std::uint8_t> body;
    std::string contentType;                        // of the last response, as sent
    std::optional<std::uint32_t> retryAfterSeconds; // from a Retry-After header
    HttpFailure failure = HttpFailure::None;
    std::string error; // when !ok
};

HttpResponse HttpGet(const HttpRequest& request);

// The exchange as its users take it, so tests can script the other side.
using HttpFetch = std::function<HttpResponse(const HttpRequest&)>;

} // namespace kv::tools::rip
