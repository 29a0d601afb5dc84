/*
 * Reads small files whole, replaces them by way of a synced temp file and a rename, and serialises
 * writers with flock on a separate ".lock" file. A writer is expected to hold a FileLock, check
 * locked(), and only then call WriteFileAtomically, which does not look at the lock itself. Both
 * resolve symbolic links through WriteTarget, so that a link and its target share one lock and one
 * temp name. The default wait is an atomic; the notice function and the set of lock files given up
 * on share one mutex.
 */
#include "platform/linux/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/lock_holder.h"

namespace kv::platform {
namespace {

// A write may take only part of the bytes, so each pass drops what was taken and goes on with the
// rest; a signal that interrupts the call only repeats it.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::uint32_t InitialLockWait() {
    const char* configured = std::getenv("KV_LOCK_WAIT_MS");
    if (configured == nullptr || *configured == '\0') {
        return kDefaultLockWaitMs;
    }
    char* end = nullptr;
    const unsigned long ms = std::strtoul(configured, &end, 10);
    // Trailing text, or a value above one hour, falls back to the default: "250" gives 250, while
    // "250ms" and "3600001" both give 5000.
    return *end == '\0' && ms <= 3600000 ? static_cast<std::uint32_t>(ms) : kDefaultLockWaitMs;
}

std::atomic<std::uint32_t>& LockWait() {
    static std::atomic<std::uint32_t> wait{InitialLockWait()};
    return wait;
}

std::mutex& NoticeMutex() {
    static std::mutex mutex;
    return mutex;
}

LockNotice& Notice() {
    static LockNotice notice;
    return notice;
}

// The notice runs with the mutex held, and the mutex is not recursive: a notice must not call
// SetLockNotice or ReportFileNotice, nor take a FileLock, or it would block on itself.
void Report(const std::string& message) {
    std::lock_guard lock(NoticeMutex());
    if (Notice()) {
        Notice()(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

// Keyed by the lock file's path as text, so two spellings of one path are remembered separately.
std::set<std::string>& GaveUp() {
    static std::set<std::string> files;
    return files;
}

bool GaveUpOn(const std::string& lockFile) {
    std::lock_guard lock(NoticeMutex());
    return GaveUp().count(lockFile) != 0;
}

void MarkGaveUp(const std::string& lockFile, bool gaveUp) {
    std::lock_guard lock(NoticeMutex());
    if (gaveUp) {
        GaveUp().insert(lockFile);
    } else {
        GaveUp().erase(lockFile);
    }
}

} // namespace

void SetLockWaitMs(std::uint32_t ms) {
    LockWait().store(ms);
}

std::uint32_t LockWaitMs() {
    return LockWait().load();
}

void ReportFileNotice(const std::string& message) {
    Report(message);
}

void SetLockNotice(LockNotice notice) {
    std::lock_guard lock(NoticeMutex());
    Notice() = std::move(notice);
}

std::filesystem::path WriteTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) { // the system's own limit on a chain
        std::error_code error;
        if (!std::filesystem::is_symlink(current, error)) {
            return current;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(current, error);
        if (error) {
            return current;
        }
        // A relative link counts from the directory that holds the link, not from the current one:
        // /a/x linking to b/y leads to /a/b/y.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current;
}

ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::size_t limit, std::string& out) {
    out.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    char buffer[8192];
    ReadOutcome outcome = ReadOutcome::Ok;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            outcome = ReadOutcome::Failed;
            break;
        }
        if (got == 0) {
            break;
        }
        // Checked before appending, so out never grows past limit; a file of exactly limit bytes
        // still passes.
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            outcome = ReadOutcome::TooLarge;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (outcome != ReadOutcome::Ok) {
        out.clear();
    }
    return outcome;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         const RenameStep& rename) {
    const std::filesystem::path target = WriteTarget(path);
    const std::filesystem::path temp = target.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    // No old file means nothing to copy, and the mode from open stands. Otherwise fchmod is
    // needed, as open's mode is cut by the umask and is ignored for a temp file that already
    // exists.
    const bool modeKept = ::stat(target.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    const bool written = modeKept && WriteAll(fd, contents) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        return false;
    }
    const int renamed =
        rename ? rename(temp.c_str(), target.c_str()) : std::rename(temp.c_str(), target.c_str());
    if (renamed != 0) {
        // The old file is untouched; the temp is left for the next writer.
        return false;
    }
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    // Syncing the directory makes the rename itself durable. Its outcome does not change the
    // result, since the new file is already in place.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

FileLock::FileLock(const std::filesystem::path& path, std::uint32_t waitMs) {
    const std::filesystem::path target = WriteTarget(path);
    // The lock cannot sit on the target itself: each rename puts a new inode there, and a waiter
    // would end up holding the lock of the replaced one.
    const std::filesystem::path lockFile = target.string() + ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        Report("cannot lock " + target.string() + ": cannot open " + lockFile.string());
        return;
    }
    // After one wait in vain, later locks of the same file only try: the
    // holder is known to be stuck, and a lookup's many writes would each
    // wait the whole bound again.
    const bool waitedInVain = GaveUpOn(lockFile.string());
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(waitedInVain ? 0 : waitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // flock belongs to the open file, not the process, so a second FileLock on the same file
        // in this process also waits, even in the same thread.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Report("cannot lock " + target.string() + " (" + lockFile.string() + ")");
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Tested after the attempt, so even a wait of 0 tries once.
        if (Clock::now() >= end) {
            // Asked while the descriptor is still open, as the lookup needs it.
            const std::optional<std::int64_t> holder = FlockHolderOf(fd_);
            ::close(fd_);
            fd_ = -1;
            if (waitedInVain) {
                return; // reported already
            }
            MarkGaveUp(lockFile.string(), true);
            Report("gave up waiting " + std::to_string(waitMs) + " ms for " + target.string() +
                   ": its lock " + lockFile.string() + " is held by " +
                   (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
                   "; the write is skipped");
            return;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, so a short hold is noticed quickly and a
        // long one costs few wake-ups.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Success clears the mark, so the next contended lock waits its full bound and reports again.
    if (waitedInVain) {
        MarkGaveUp(lockFile.string(), false);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace kv::platform
