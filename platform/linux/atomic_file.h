// Whole-file reads and atomic replacement, and a cross-process lock, for the
// stores that keep their data in small text files (registry, profiles).
#pragma once
#include <cstddef>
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

// Writes contents to "<target>.tmp", flushes it to disk, renames it over
// target and flushes the directory. A crash at any point leaves either the
// old or the new file whole. Callers serialise writers with a FileLock, so
// the fixed temp name is theirs alone; a stale one from a crash is replaced.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view contents,
                         const RenameStep& rename = {});

// flock(LOCK_EX) on "<target>.lock" for the lifetime of the object. Blocks
// until the other process lets go; the kernel drops it if that one dies.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& target);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace kv::platform
