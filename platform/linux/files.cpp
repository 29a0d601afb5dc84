/*
 * Creates output files that have one writer at a time, and offers folder-relative create and
 * rename calls beside them. PosixFiles::Create opens the file, checks the shared table of open
 * inodes, takes the flock and only then empties the file. The PosixFile it returns owns the
 * descriptor and the table entry until it is destroyed. The free functions at the end work on
 * plain descriptors and use neither the table nor the lock.
 */
#include "platform/linux/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/codepage.h"

namespace kv::platform {
namespace {

class PosixFile : public File {
public:
    PosixFile(int fd, std::shared_ptr<PosixFiles::OpenTable> table,
              std::pair<std::uint64_t, std::uint64_t> identity, PosixFiles::WriteBackStep writeBack)
        : fd_(fd), table_(std::move(table)), identity_(identity), writeBack_(std::move(writeBack)) {}
    ~PosixFile() override {
        // Flush has no timer behind it, so a request it put off must be sent here, while the
        // descriptor is still open.
        if (pending_) {
            WriteBack(); // what the last interval held starts on its way too
        }
        // Unlocking, closing and erasing happen under one hold of the table's mutex, the same one
        // Create holds for its check and lock. A Create in this process therefore sees the file
        // either fully in use or fully free.
        std::lock_guard lock(table_->mutex);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        table_->open.erase(identity_);
    }
    bool Write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            // The kernel may take fewer bytes than offered; the loop goes on with the rest. After
            // a failure, the part already written stays in the file.
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }
    // Writes go straight to the kernel (no buffer of ours), so they already
    // survive the process. Flush starts their way to the disk without
    // waiting for it, at most once per kWriteBackIntervalMs: a write-back per
    // log line made the file system write each page dozens of times.
    bool Flush() override {
        const auto now = std::chrono::steady_clock::now();
        // The first Flush has no earlier time and goes straight through. With flushes at 0, 400
        // and 1000 ms, the first and third start a write-back and the second only sets pending_.
        if (lastWriteBack_ && now - *lastWriteBack_ < std::chrono::milliseconds(kWriteBackIntervalMs)) {
            pending_ = true;
            return true;
        }
        lastWriteBack_ = now;
        return WriteBack();
    }
    bool Seek(std::uint64_t offset) override {
        return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    }
    std::uint64_t Size() override {
        struct stat info {};
        // 0 stands for an empty file and also for a failed fstat.
        return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

private:
    bool WriteBack() {
        pending_ = false;
        // Offset 0 with length 0 means the whole file up to its end. The call starts the writing
        // but does not wait for it or flush metadata, so true is no promise that the data is on
        // disk.
        return (writeBack_ ? writeBack_(fd_) : ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE)) == 0;
    }

    int fd_;
    std::shared_ptr<PosixFiles::OpenTable> table_;
    std::pair<std::uint64_t, std::uint64_t> identity_;
    PosixFiles::WriteBackStep writeBack_;
    std::optional<std::chrono::steady_clock::time_point> lastWriteBack_;
    bool pending_ = false;
};

} // namespace

PosixFiles::PosixFiles(std::function<std::filesystem::path()> currentDirectory)
    : currentDirectory_(std::move(currentDirectory)), table_(std::make_shared<OpenTable>()) {}

std::filesystem::path PosixFiles::Resolve(std::string_view path) const {
    std::filesystem::path file{AnsiToUtf8(path)};
    // Without a currentDirectory function the relative path is returned unchanged, and the kernel
    // resolves it against the process's own directory.
    if (file.is_absolute() || !currentDirectory_) {
        return file;
    }
    return currentDirectory_() / file;
}

std::unique_ptr<File> PosixFiles::Create(std::string_view path, FileShare /*share*/) {
    if (path.empty()) {
        return nullptr;
    }
    const auto file = Resolve(path);
    // No O_TRUNC here: the file may be another writer's until the lock says
    // otherwise.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Device and inode identify the file itself, so two spellings of a path or two hard links
    // count as one file.
    const std::pair<std::uint64_t, std::uint64_t> identity{info.st_dev, info.st_ino};
    {
        std::lock_guard lock(table_->mutex);
        // Closing this second descriptor leaves the first writer's lock alone: a flock belongs to
        // the open file description, not to the process.
        if (table_->open.count(identity) != 0) {
            ::close(fd);
            return nullptr;
        }
        // The order matters: truncating before the lock is held would empty a file another process
        // is still writing.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        table_->open.insert(identity);
    }
    return std::make_unique<PosixFile>(fd, table_, identity, writeBack_);
}

bool PosixFiles::Exists(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    // stat follows links, so a dangling link does not exist here although Create refuses its name.
    // Directories count as existing.
    return ::stat(Resolve(path).c_str(), &info) == 0;
}

int OpenFolder(const std::filesystem::path& folder) {
    // An O_PATH descriptor serves as the anchor for the two calls below, not for reading or
    // writing. The caller closes it; -1 means failure, with the reason in errno.
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int CreateNewFileAt(int folderFd, const char* name, std::error_code& ec) {
    // O_EXCL refuses any existing name, a symlink included.
    const int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    ec = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code{};
    return fd;
}

bool RenameAt(int folderFd, const char* from, const char* to, bool replace, std::error_code& ec) {
    // Both names are looked up from the same descriptor, so moving the folder in the meantime does
    // not redirect the rename. RENAME_NOREPLACE makes the check for an existing name and the
    // rename one step in the kernel.
    const int result = ::renameat2(folderFd, from, folderFd, to, replace ? 0U : RENAME_NOREPLACE);
    ec = result != 0 ? std::error_code(errno, std::generic_category()) : std::error_code{};
    return result == 0;
}

} // namespace kv::platform
