// Output files with exclusive sharing.
//
// Names come from the component in Windows-1252 and are opened as UTF-8, the
// encoding of file names here. A symlink where a file is to be created is
// refused, never followed: a planted link must not redirect a write.
//
// Linux has no share modes, so a Create holds flock(LOCK_EX | LOCK_NB) on the
// file for as long as it is open and this process keeps a table of the files
// it has open; a second Create of the same file, from here or from another
// process using this library, fails. Both share modes refuse a second
// Create, as a second writer is refused either way; the Read share only
// tells readers they are welcome, which needs no lock here.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/files.h"

namespace kv::platform {

// A file's Flush starts write-back at most this often. A log line survives
// the process once written; at a rip's pace of a few KB a second, a second's
// lines fill whole pages, so each page goes to the disk about once.
inline constexpr int kWriteBackIntervalMs = 1000;

class PosixFiles : public Files {
public:
    // The write-back request of a Flush; sync_file_range unless a test
    // counts them. Applies to files created afterwards.
    using WriteBackStep = std::function<int(int fd)>;
    void SetWriteBackStep(WriteBackStep step) { writeBack_ = std::move(step); }

    // currentDirectory resolves relative paths; empty: the process's own.
    explicit PosixFiles(std::function<std::filesystem::path()> currentDirectory = {});
    std::unique_ptr<File> Create(std::string_view path, FileShare share) override;
    bool Exists(std::string_view path) override;

    std::filesystem::path Resolve(std::string_view path) const;

    // Shared with the open files, which may outlive the service.
    struct OpenTable {
        std::mutex mutex;
        std::set<std::pair<std::uint64_t, std::uint64_t>> open; // (device, inode)
    };

private:
    std::function<std::filesystem::path()> currentDirectory_;
    std::shared_ptr<OpenTable> table_;
    WriteBackStep writeBack_;
};

// For hosts that write into a folder they were given: the folder opened once
// (O_PATH), a new file created in it only when nothing, not even a dangling
// symlink, has the name, and a rename that replaces an existing name only
// when told to. Each answers the system's reason in ec on failure.
int OpenFolder(const std::filesystem::path& folder);
int CreateNewFileAt(int folderFd, const char* name, std::error_code& ec);
bool RenameAt(int folderFd, const char* from, const char* to, bool replace, std::error_code& ec);

} // namespace kv::platform
