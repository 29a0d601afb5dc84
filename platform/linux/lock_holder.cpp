/*
 * Finds the process that holds a flock lock on a file by matching the file's device and inode
 * against the text of /proc/locks. FlockHolderOf gets those numbers from an open descriptor, reads
 * the table and hands both to FlockHolderIn, which splits the text into lines and fields and
 * returns the first usable pid. A failed step gives an empty answer, so callers cannot tell "no
 * holder" from "could not find out".
 */
#include "platform/linux/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/linux/atomic_file.h"

namespace kv::platform {
namespace {

// /proc/locks grows with every lock on the machine; a bound keeps a busy
// system's table from costing more than a glance.
constexpr std::size_t kProcLocksLimit = 4 * 1024 * 1024;

// Runs of spaces count as one separator. The fields are views into the line, so the table's text
// must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return fields;
}

// The whole text must be a number: "12x", an empty text and a value too large for Number all give
// nullopt.
template <typename Number> std::optional<Number> Parse(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "fe:00:10953372": major and minor in hex, the inode in decimal.
bool SameFile(std::string_view id, std::uint32_t major, std::uint32_t minor, std::uint64_t inode) {
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string_view::npos ? first : id.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    // A part that failed to parse is an empty optional, which equals no number, so a malformed id
    // simply does not match.
    return Parse<std::uint32_t>(id.substr(0, first), 16) == major &&
           Parse<std::uint32_t>(id.substr(first + 1, second - first - 1), 16) == minor &&
           Parse<std::uint64_t>(id.substr(second + 1), 10) == inode;
}

} // namespace

std::optional<std::int64_t> FlockHolderIn(std::string_view procLocks, std::uint32_t major,
                                          std::uint32_t minor, std::uint64_t inode) {
    while (!procLocks.empty()) {
        const std::size_t end = std::min(procLocks.find('\n'), procLocks.size());
        const std::vector<std::string_view> fields = Fields(procLocks.substr(0, end));
        // The last line may lack its newline; then end + 1 would lie past the text, and removing
        // that much is undefined.
        procLocks.remove_prefix(std::min(end + 1, procLocks.size()));
        // "1: FLOCK  ADVISORY  WRITE 8538 fe:00:10953372 0 EOF"
        if (fields.size() < 6 || fields[1] != "FLOCK" || !SameFile(fields[5], major, minor, inode)) {
            continue;
        }
        const std::optional<std::int64_t> pid = Parse<std::int64_t>(fields[4], 10);
        if (pid && *pid > 0) {
            return pid;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> FlockHolderOf(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return std::nullopt;
    }
    std::string table;
    if (ReadWholeFile("/proc/locks", kProcLocksLimit, table) != ReadOutcome::Ok) {
        return std::nullopt;
    }
    return FlockHolderIn(table, major(file.st_dev), minor(file.st_dev), file.st_ino);
}

} // namespace kv::platform
