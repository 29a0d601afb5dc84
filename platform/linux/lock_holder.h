// Who holds a flock(2) lock now, from the kernel's own table (/proc/locks):
// a pid written into the lock file only names the last process that took
// it, which may have ended long ago.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::platform {

// The process holding a FLOCK lock on the file (device major:minor, inode)
// in the text of /proc/locks; waiters ("->" lines), other kinds of lock and
// pids the reader cannot see (shown as 0 or -1) are passed over.
std::optional<std::int64_t> FlockHolderIn(std::string_view procLocks, std::uint32_t major,
                                          std::uint32_t minor, std::uint64_t inode);

// The holder of a flock lock on the file open at fd, if the kernel names one.
std::optional<std::int64_t> FlockHolderOf(int fd);

} // namespace kv::platform
