/*
 * Performs one blocking GET through libcurl and returns either a whole reply or a failure with a
 * line of text. HttpGet creates the handles, Configure sets the options, and Run drives the
 * transfer while OnBody and OnHeader fill a Transfer on HttpGet's stack. On an error code,
 * Describe combines that Transfer with libcurl's timings to say how far the exchange got. The easy
 * handle must still be alive at that point, since the timings are read from it.
 */
#include "tools/vantaro/ripping/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "platform/deadline.h"

namespace kv::tools::rip {
namespace {

// libcurl's global set-up, once per process, before the first exchange.
void InitialiseCurlOnce() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the others wait here until the global set-up is done.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the callbacks collect while the transfer runs.
struct Transfer {
    std::size_t maxBodyBytes = 0;
    std::vector<std::uint8_t> body;
    bool overCap = false;
    bool headersComplete = false; // of the last response seen
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The body never grows past the cap, so the subtraction cannot wrap, and no sum is formed that
    // could overflow. With a cap of 100 and 90 bytes held, a piece of 10 is kept and a piece of 11
    // ends the transfer. The flag lets Describe tell this from other write errors.
    if (bytes > transfer.maxBodyBytes - transfer.body.size()) {
        transfer.overCap = true;
        return 0; // ends the transfer with a write error
    }
    transfer.body.insert(transfer.body.end(), data, data + bytes);
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // libcurl hands over one complete header line for each call, line ending included, so an empty
    // line marks the end of a response's headers.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headersComplete = false; // a redirect's next response begins
    } else if (line == "\r\n" || line == "\n") {
        transfer.headersComplete = true;
    }
    return size * count;
}

struct Target {
    std::string host;
    std::string port;
};

Target TargetOf(const std::string& url) {
    Target target;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // A URL that does not parse leaves host and port empty; the result is used only for error
    // lines, so that is not reported separately.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return target;
    }
    const auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(parsed.get(), which, &text, flags) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        // libcurl allocates the text and the caller must free it with curl_free, which accepts
        // null when the part was missing.
        curl_free(text);
        return value;
    };
    target.host = part(CURLUPART_HOST, 0);
    // With this flag a URL without a port yields its scheme's default, so an https URL reads as
    // port 443 in the error line.
    target.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return target;
}

HttpResponse Failed(HttpFailure failure, std::string why) {
    HttpResponse response;
    response.failure = failure;
    response.error = std::move(why);
    return response;
}

curl_off_t TimeInfo(CURL* easy, CURLINFO what) {
    curl_off_t value = 0;
    curl_easy_getinfo(easy, what, &value);
    return value;
}

// The line for a transfer libcurl ended with an error, in the words the
// program has always used for the AccurateRip lookup.
HttpResponse Describe(CURL* easy, CURLcode code, const Transfer& transfer, const HttpRequest& request,
                      const char* detail) {
    const Target target = TargetOf(request.url);
    const std::string where = target.host + ":" + target.port;
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        return Failed(HttpFailure::Cancelled, "cancelled");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failed(HttpFailure::Unreachable, "cannot resolve " + target.host);
    case CURLE_COULDNT_CONNECT:
        return Failed(HttpFailure::Unreachable, "cannot connect to " + where);
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl leaves a phase's time at 0 until that phase is finished. A nonzero connect time
        // therefore means the wait was for the reply, a nonzero lookup time alone means it was for
        // the connection, and neither means the name was still being resolved.
        if (TimeInfo(easy, CURLINFO_CONNECT_TIME_T) > 0) {
            return Failed(HttpFailure::TimedOut, "time-out waiting for the reply");
        }
        if (TimeInfo(easy, CURLINFO_NAMELOOKUP_TIME_T) > 0) {
            return Failed(HttpFailure::TimedOut, "time-out connecting to " + where);
        }
        return Failed(HttpFailure::TimedOut, "time-out resolving " + target.host);
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        // Two routes lead to the cap: libcurl refuses an announced length above it before the body
        // is read, and OnBody stops a body that outgrows it. A write error without overCap falls
        // through to the general line below.
        if (transfer.overCap || code == CURLE_FILESIZE_EXCEEDED) {
            return Failed(HttpFailure::TooLarge,
                          "reply larger than " + std::to_string(request.maxBodyBytes) + " bytes");
        }
        break;
    case CURLE_PARTIAL_FILE: {
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return Failed(HttpFailure::Damaged, "reply cut short (" + std::to_string(transfer.body.size()) +
                                                " of " + std::to_string(length) + " bytes)");
    }
    case CURLE_TOO_MANY_REDIRECTS:
        return Failed(HttpFailure::Damaged,
                      "more than " + std::to_string(request.maxRedirects) + " redirects");
    default:
        break;
    }
    // These codes can also occur after the headers, so the line is used only if a connection was
    // made and the last response's empty line never arrived.
    if (!transfer.headersComplete && TimeInfo(easy, CURLINFO_CONNECT_TIME_T) > 0 &&
        (code == CURLE_GOT_NOTHING || code == CURLE_UNSUPPORTED_PROTOCOL ||
         code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_RECV_ERROR)) {
        return Failed(HttpFailure::Damaged, "reply ended inside its headers");
    }
    // The error buffer holds the more specific text but may have been left empty; then the code's
    // standard text is used.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return Failed(HttpFailure::Damaged, "exchange with " + where + " failed: " + text);
}

bool Configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer,
               char* errorBuffer) {
    // libcurl takes 0 as no time limit for the transfer, so a deadline of 0 becomes 1 ms.
    const long deadline = static_cast<long>(std::max<std::uint32_t>(request.deadlineMs, 1));
    bool set = true;
    const auto opt = [&](CURLoption option, auto value) {
        // The first refused option makes the result false and skips the ones after it.
        // curl_easy_setopt is variadic and converts nothing, so each value must already have the
        // type its option expects, hence 1L and the curl_off_t cast.
        set = set && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    opt(CURLOPT_ERRORBUFFER, errorBuffer);
    opt(CURLOPT_URL, request.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is held to the same two schemes, so a server cannot send the client on to a local
    // file or another protocol.
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, request.maxRedirects);
    opt(CURLOPT_TIMEOUT_MS, deadline);
    opt(CURLOPT_CONNECTTIMEOUT_MS, deadline);
    opt(CURLOPT_NOSIGNAL, 1L); // no alarm() for the resolver: it has a thread
    opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    opt(CURLOPT_WRITEFUNCTION, OnBody);
    // Only the address is stored, so the Transfer has to outlive the run.
    opt(CURLOPT_WRITEDATA, &transfer);
    opt(CURLOPT_HEADERFUNCTION, OnHeader);
    opt(CURLOPT_HEADERDATA, &transfer);
    opt(CURLOPT_HTTP_VERSION, request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (headers != nullptr) {
        opt(CURLOPT_HTTPHEADER, headers);
    }
    if (!request.userAgent.empty()) {
        opt(CURLOPT_USERAGENT, request.userAgent.c_str());
    }
    return set;
}

// Runs the transfer, looking at the program's cancel between short polls:
// libcurl's own progress calls come only about once a second.
CURLcode Run(CURLM* multi, CURL* easy) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (platform::BlockingWaitsCancelled()) {
            // Borrowing this code lets Describe report a cancel like any other libcurl ending. The
            // test comes before the first perform, so an exchange begun after a cancel sends
            // nothing.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // The wait ends early on socket activity and otherwise after kCancelCheckMs, which bounds
        // how late a cancel is noticed. It is skipped once nothing is running.
        if (running > 0 &&
            curl_multi_poll(multi, nullptr, 0, platform::kCancelCheckMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        // The transfer's own result arrives only as a message, and it must be read before the
        // handle is removed, because removal discards it.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
            }
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

} // namespace

HttpResponse HttpGet(const HttpRequest& request) {
    InitialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        return Failed(HttpFailure::Damaged, "cannot start an HTTP exchange");
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& line : request.headers) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        // A failed append leaves the old list intact and still owned. A successful one usually
        // returns the same head, so ownership is released before the reset; otherwise reset would
        // free the list it is about to hold.
        if (longer == nullptr) {
            return Failed(HttpFailure::Damaged, "cannot start an HTTP exchange");
        }
        (void)headers.release();
        headers.reset(longer);
    }
    Transfer transfer;
    transfer.maxBodyBytes = request.maxBodyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (!Configure(easy.get(), request, headers.get(), transfer, errorBuffer)) {
        return Failed(HttpFailure::Damaged, "cannot set up an HTTP exchange for " + request.url);
    }
    const CURLcode code = Run(multi.get(), easy.get());
    if (code != CURLE_OK) {
        return Describe(easy.get(), code, transfer, request, errorBuffer);
    }
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
        // The wait is held to 86400 seconds: 90000 becomes 86400, while 120 stays as it is. A
        // missing header or a zero leaves the field empty.
        response.retryAfterSeconds = static_cast<std::uint32_t>(std::min<curl_off_t>(retryAfter, 86400));
    }
    const char* contentType = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
        contentType != nullptr) {
        // The text belongs to the easy handle, so it is copied before the handle is cleaned up.
        response.contentType = contentType;
    }
    // Success here means that a whole reply arrived, whatever its status: a 404 also has ok set,
    // and the caller has to look at status.
    response.ok = true;
    response.status = static_cast<int>(status);
    response.body = std::move(transfer.body);
    return response;
}

} // namespace kv::tools::rip
