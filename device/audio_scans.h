// The device layer's loops over audio bytes. They sit in a file of their own
// so that the fuzz build can leave them without coverage by naming the file
// (fuzz/coverage_ignorelist.txt): their comparisons steer nothing, and their
// one outcome is a branch of the caller, which keeps its coverage.
#pragma once
#include <cstdint>

namespace kv::device {

// What the read test fills a buffer with before the read, to see which bytes
// the read left untouched.
constexpr std::uint8_t kFillByte = 0xAA;

// Whether bytes[begin, end) hold the fill pattern for a run of words long
// enough to say the read left them untouched.
bool HasFillRun(const std::uint8_t* bytes, std::int64_t begin, std::int64_t end);

} // namespace kv::device
