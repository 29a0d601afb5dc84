/*
 * Checks a rip log on disk against the checksum it carries and turns the verdict into a message
 * and an exit code. ReadLog loads the file whole, up to a size limit, and VerifyLogFile hands the
 * text to rip::VerifyLog. Verdicts on the log go to stdout, while failures to read or hash it go
 * to stderr.
 */
#include "tools/vantaro/host/verify_log_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/log_proof.h"

namespace kv::tools {
namespace {

// A rip log is a few kilobytes; a file far larger is not one, and reading
// it whole would only cost memory.
constexpr std::size_t kMaxLogBytes = std::size_t{16} << 20;

std::optional<std::string> ReadLog(const std::string& path, std::string& error) {
    // Binary mode keeps the bytes as they are on disk, which the checksum depends on.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    // The size is tested after each read, so text can pass the limit by at most one 64 KiB buffer.
    // That excess is what the check below recognises; a file of exactly 16 MiB is still accepted.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxLogBytes) {
        text.append(buffer, got);
    }
    // Must be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "read error";
        return std::nullopt;
    }
    if (text.size() > kMaxLogBytes) {
        error = "larger than a rip log can be";
        return std::nullopt;
    }
    return text;
}

} // namespace

int VerifyLogFile(const std::string& path) {
    // For messages only; the file is opened by the path as given.
    const std::string shown = VisibleText(path);
    std::string error;
    const std::optional<std::string> log = ReadLog(path, error);
    if (!log) {
        std::fprintf(stderr, "vantaro: cannot read %s: %s\n", shown.c_str(), error.c_str());
        return kExitLost;
    }
    switch (rip::VerifyLog(*log)) {
    case rip::LogProof::Matches:
        std::printf("%s: log checksum matches\n", shown.c_str());
        return kExitOk;
    case rip::LogProof::Differs:
        std::printf("%s: log checksum does not match: the log was changed\n", shown.c_str());
        return kExitLost;
    case rip::LogProof::NoChecksum:
        std::printf("%s: no log checksum on the last line\n", shown.c_str());
        return kExitLost;
    case rip::LogProof::Unhashable:
        break;
    }
    std::fprintf(stderr, "vantaro: cannot compute the SHA-256 of %s\n", shown.c_str());
    return kExitLost;
}

} // namespace kv::tools
