// Output files with exclusive sharing.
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
#include <utility>

#include "platform/files.h"

namespace kv::platform {

class PosixFiles : public Files {
public:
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
};

} // namespace kv::platform
