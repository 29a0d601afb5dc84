/*
 * Puts a stream of its own in place of stderr, whose write callback passes the bytes on to
 * descriptor 2 and splits them into lines to find the run's last error. PrintFailureDocument later
 * builds its document from that error, or from the exit status when none was seen. WatchErrorLines
 * must therefore run before the messages it is to catch are written.
 */
#include "tools/vantaro/host/json_failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/json_documents.h"

namespace kv::tools {
namespace {

constexpr std::string_view kPrefix = "vantaro: ";
constexpr std::size_t kMaxLine = 4096; // an error line longer than this is kept cut

bool documentPrinted = false;
std::string currentLine;
std::string lastError;

// Other lines leave lastError as it was: after "vantaro: no disc" and then "done", it still holds
// "no disc".
void TakeLine() {
    if (currentLine.starts_with(kPrefix)) {
        lastError = currentLine.substr(kPrefix.size());
    }
    currentLine.clear();
}

// The stream's writes go to fd 2 whole (stderr stays unbuffered), and each
// finished line is looked at.
ssize_t WriteAndWatch(void*, const char* data, std::size_t size) {
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    for (std::size_t at = 0; at < size;) {
        const ssize_t wrote = ::write(STDERR_FILENO, data + at, size - at);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break; // stderr is gone: the lines are still watched below
        }
        at += static_cast<std::size_t>(wrote);
    }
    // The stream is unbuffered, so one line can arrive over several calls; currentLine carries the
    // beginning across them.
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            TakeLine();
        } else if (data[i] == '\r') {
            currentLine.clear(); // a progress line redrawn
        } else if (currentLine.size() < kMaxLine) {
            currentLine += data[i];
        }
    }
    // The full size is reported even after a failed write, as a shorter count would put the stream
    // into its error state.
    return static_cast<ssize_t>(size);
}

const char* MeaningOf(int status) {
    switch (status) {
    case kExitLost:
        return "audio lost or replaced, a track failed, or a file not written";
    case kExitUsage:
        return "usage error or bad drive spec";
    case kExitNoDisc:
        return "no disc, drive not ready, no audio track or unreadable TOC";
    default:
        return status >= 128 ? "cancelled by a signal" : "failed";
    }
}

} // namespace

void PrintDocument(const nlohmann::json& document) {
    std::printf("%s\n", rip::DocumentText(document).c_str());
    std::fflush(stdout);
    documentPrinted = true;
}

void WatchErrorLines() {
    cookie_io_functions_t functions{};
    functions.write = WriteAndWatch;
    if (FILE* watched = fopencookie(nullptr, "w", functions)) {
        std::setvbuf(watched, nullptr, _IONBF, 0);
        // Text still held by the old stream goes out first, which keeps the order of the output.
        std::fflush(stderr);
        stderr = watched;
    }
}

void PrintFailureDocument(std::string_view command, int status) {
    if (status == kExitOk || documentPrinted) {
        return;
    }
    if (!currentLine.empty()) {
        TakeLine(); // a last line without its newline
    }
    PrintDocument({{"command", command},
                   {"exitStatus", status},
                   {"error", lastError.empty() ? std::string(MeaningOf(status)) : lastError}});
}

} // namespace kv::tools
