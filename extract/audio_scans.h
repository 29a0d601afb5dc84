// The extraction layer's loops over audio bytes: the overlap searches and the
// silence test. They sit in a file of their own so that the fuzz build can
// leave them without coverage by naming the file (fuzz/coverage_ignorelist.txt):
// their comparisons steer nothing, and their one outcome is a branch of the
// caller, which keeps its coverage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv::extract {

// SearchTail's scan: the first whole sample i < last where tail[0, length)
// starts in data.
std::optional<std::size_t> ScanForTail(const std::uint8_t* data, std::size_t last, const std::uint8_t* tail,
                                       std::size_t length);

// LocateTail's scan for a late drive: the nearest shift minShift <= k <=
// maxShift whose tail part, tail[4 k, length), starts data (size >= 4,
// length >= 12 k); the shift.
std::optional<std::size_t> ScanForLateTail(const std::uint8_t* data, std::size_t size,
                                           const std::uint8_t* tail, std::size_t length, std::size_t minShift,
                                           std::size_t maxShift);

// Offset of the last nonzero byte of bytes[0, size), if any.
std::optional<std::size_t> LastAudibleByte(const std::uint8_t* bytes, std::size_t size);

// Whether bytes[0, size) are all zero (true when there are none).
bool IsAllZero(const std::uint8_t* bytes, std::size_t size);

} // namespace kv::extract
