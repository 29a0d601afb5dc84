/*
 * Gives the process a log file of its own and thins out old ones. StartRunLog lists the folder,
 * lets RunLogsToRemove choose the surplus, deletes those that no process has locked, then installs
 * a platform whose file service swaps one path for another. The name format carries the rest: its
 * fixed-width UTC stamp makes text order time order, and IsRunLogName keeps unrelated files out of
 * the deletion. Call StartRunLog once, before the component opens its log, since only later opens
 * are redirected.
 */
#include "tools/vantaro/host/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace kv::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kComponentLogName = "vantaro.log";

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The platform's files, with the component's log name leading to this run's
// file; every other name passes through.
class RunLogFiles final : public platform::Files {
public:
    RunLogFiles(platform::Files& inner, std::string logPath) : inner_(inner), logPath_(std::move(logPath)) {}
    std::unique_ptr<platform::File> Create(std::string_view path, platform::FileShare share) override {
        return inner_.Create(Map(path), share);
    }
    bool Exists(std::string_view path) override { return inner_.Exists(Map(path)); }

private:
    // Only the exact name is redirected; a path with a folder in front passes through. The
    // returned view may point into logPath_, so it holds only while this object lives.
    std::string_view Map(std::string_view path) const {
        return path == kComponentLogName ? std::string_view(logPath_) : path;
    }
    platform::Files& inner_;
    std::string logPath_;
};

// A log that a running program still writes is locked by it (the
// platform's files hold a lock while open).
bool HeldByARunningProgram(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The shared request conflicts with a writer's exclusive lock, and LOCK_NB makes it fail at
    // once instead of waiting. Any other flock failure also counts as held, which keeps the file.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

std::string RunLogName(long long unixSeconds, long pid) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return "vantaro-" + std::string(stamp) + "-" + std::to_string(pid) + ".log";
}

bool IsRunLogName(std::string_view name) {
    // vantaro-YYYYMMDDTHHMMSSZ-<pid>.log
    constexpr std::string_view prefix = "vantaro-";
    constexpr std::string_view suffix = ".log";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    // 8 digits, "T", 6 digits and "Z-" fill indexes 0 to 16, so more than 17 characters guarantees
    // a pid digit and keeps the fixed indexes in range. Only the shape is checked, not whether the
    // date exists.
    return name.size() > 17 && AllDigits(name.substr(0, 8)) && name[8] == 'T' &&
           AllDigits(name.substr(9, 6)) && name.substr(15, 2) == "Z-" && AllDigits(name.substr(17));
}

std::vector<std::string> RunLogsToRemove(std::vector<std::string> names, std::size_t keep) {
    std::erase_if(names, [](const std::string& name) { return !IsRunLogName(name); });
    std::sort(names.begin(), names.end());
    const std::size_t kept = keep == 0 ? 0 : keep - 1; // room for the one about to start
    if (names.size() <= kept) {
        return {};
    }
    // The newest names sit at the end, so cutting the tail leaves the oldest to delete: 25 logs
    // with keep 20 give kept 19 and 6 names.
    names.resize(names.size() - kept);
    return names;
}

std::string StartRunLog(const std::string& stateDirectory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(stateDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    for (const std::string& name : RunLogsToRemove(std::move(names), kKeptRunLogs)) {
        const fs::path file = fs::path(stateDirectory) / name;
        // A held log is skipped without choosing another in its place, so more than kKeptRunLogs
        // can remain.
        if (!HeldByARunningProgram(file)) {
            fs::remove(file, ec);
        }
    }
    std::string path =
        (fs::path(stateDirectory) / RunLogName(static_cast<long long>(std::time(nullptr)), ::getpid()))
            .string();
    // The composition the component reaches through the platform: the host's
    // services, with our files in front. Lives for the process.
    static platform::Platform composed = platform::Current();
    // Must bind to the host's file service before composed.files is replaced below; otherwise
    // Create would forward to itself endlessly.
    static RunLogFiles files(*composed.files, path);
    composed.files = &files;
    platform::Install(&composed);
    return path;
}

} // namespace kv::tools
