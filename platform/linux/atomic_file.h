// Whole-file reads and atomic replacement, and a cross-process lock, for the
// stores that keep their data in small text files (registry, profiles).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

enum class ReadOutcome { Ok, Missing, TooLarge, Failed };

// Reads at most limit bytes; a larger file is TooLarge (never read in part).
ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::size_t limit, std::string& out);

// The step that puts the finished temp file in place; rename(2) unless a test
// puts a fault there.
using RenameStep = std::function<int(const char* from, const char* to)>;

// The file a write of path lands in: path itself, or, when path is a symbolic
// link, the file it leads to (followed link by link), so that replacing the
// file keeps the user's link.
std::filesystem::path WriteTarget(const std::filesystem::path& path);

// Writes contents to "<file>.tmp" beside WriteTarget(target), with the mode
// of the file it replaces, flushes it to disk, renames it over that file and
// flushes the directory. A crash at any point leaves either the old or the
// new file whole. Callers serialise writers with a FileLock, so the fixed
// temp name is theirs alone; a stale one from a crash is replaced.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view contents,
                         const RenameStep& rename = {});

// How long a FileLock waits for another process, unless told: long enough
// for any honest writer of these small files, short enough that a stuck one
// is reported rather than waited for.
inline constexpr std::uint32_t kDefaultLockWaitMs = 5000;
// Changes the default wait ($KV_LOCK_WAIT_MS sets it at start-up too).
void SetLockWaitMs(std::uint32_t ms);
std::uint32_t LockWaitMs();

// Where a lock that could not be had is reported: one line naming the file,
// its lock file and the process holding it. Default: standard error. An
// empty function restores the default.
using LockNotice = std::function<void(const std::string& message)>;
void SetLockNotice(LockNotice notice);
// Reports another problem of such a file (one too large to read) the same way.
void ReportFileNotice(const std::string& message);

// flock(LOCK_EX) on "<file>.lock" (beside WriteTarget(target)) for the
// lifetime of the object. Waits at most waitMs for another process to let go
// (the kernel drops the lock if that one dies), then reports, naming the
// process the kernel says holds the lock, and stays unlocked. Once a wait for a file
// was in vain, later locks of it in this process only try, without a new
// message, until one succeeds.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& target) : FileLock(target, LockWaitMs()) {}
    FileLock(const std::filesystem::path& target, std::uint32_t waitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace kv::platform
