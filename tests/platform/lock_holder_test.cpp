// Reading the kernel's lock table: only the FLOCK holder of the very file.
#include "platform/linux/lock_holder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

// Feeds lines in the format of /proc/locks to FlockHolderIn and compares the process id it
// returns. Each case is a whole table as text, with the expected holder, or nullopt when no line
// qualifies, and the reason shown on failure.
struct HolderCase {
    std::string table;
    std::optional<std::int64_t> holder;
    const char* why;
};

// The file asked about: device fe:00, inode 10953372.
TEST(FlockHolder, OnlyTheHolderOfTheFileIsNamed) {
    // Most lines differ from the first in one respect, so a failure points at the field that was
    // misread. A line counts only if kind, device, inode and pid all fit and it is not a waiter.
    const std::vector<HolderCase> cases = {
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:00:10953372 0 EOF\n", 8538, "the holder"},
        {"1: POSIX  ADVISORY  WRITE 77 fe:00:10953372 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 8538 fe:00:10953372 0 EOF\n",
         8538, "a POSIX lock is another kind"},
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:00:10953372 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 9001 fe:00:10953372 0 EOF\n",
         8538, "a waiter is no holder"},
        {"1: -> FLOCK  ADVISORY  WRITE 9001 fe:00:10953372 0 EOF\n", std::nullopt, "only a waiter"},
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:00:10953373 0 EOF\n", std::nullopt, "another inode"},
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:01:10953372 0 EOF\n", std::nullopt, "another device"},
        {"1: FLOCK  ADVISORY  WRITE 8538 00:fe:10953372 0 EOF\n", std::nullopt, "major and minor swapped"},
        {"1: FLOCK  ADVISORY  WRITE 0 fe:00:10953372 0 EOF\n", std::nullopt, "a pid we cannot see"},
        {"1: FLOCK  ADVISORY  WRITE -1 fe:00:10953372 0 EOF\n", std::nullopt, "no pid"},
        {"1: FLOCK  ADVISORY  WRITE 85x8 fe:00:10953372 0 EOF\n", std::nullopt, "a damaged pid"},
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:00:10953372", 8538, "a last line without newline"},
        {"1: FLOCK  ADVISORY  WRITE 8538\n", std::nullopt, "a cut line"},
        {"1: FLOCK  ADVISORY  WRITE 8538 fe:00\n", std::nullopt, "a cut file id"},
        {"", std::nullopt, "an empty table"},
    };
    for (const HolderCase& c : cases) {
        // The table writes the device numbers in hexadecimal and the inode in decimal, so fe:00 is
        // passed as 0xfe and 0x00.
        EXPECT_EQ(FlockHolderIn(c.table, 0xfe, 0x00, 10953372), c.holder) << c.why;
    }
}

} // namespace
} // namespace kv::platform
