#include "extract/audio_scans.h"

#include <algorithm>
#include <cstring>

namespace kv::extract {
namespace {

std::uint32_t WordAt(const std::uint8_t* bytes, std::size_t at) {
    std::uint32_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    return word;
}

// Offset of the first whole sample of bytes[0, n) (n >= 4) unlike the one it
// starts with, else of the last one. Audio that starts with silence matches
// silence anywhere up to there: comparing that one sample first settles such
// places without a whole comparison.
std::size_t ProbeAt(const std::uint8_t* bytes, std::size_t n) {
    const std::uint32_t first = WordAt(bytes, 0);
    for (std::size_t at = 4; at + 4 <= n; at += 4) {
        if (WordAt(bytes, at) != first) {
            return at;
        }
    }
    return n - 4;
}

} // namespace

std::optional<std::size_t> ScanForTail(const std::uint8_t* data, std::size_t last, const std::uint8_t* tail,
                                       std::size_t length) {
    const std::uint32_t first = WordAt(tail, 0);
    const std::size_t probe = length >= 4 ? ProbeAt(tail, length) : 0;
    const std::uint32_t probeWord = length >= 4 ? WordAt(tail, probe) : first;
    for (std::size_t i = 0; i < last; i += 4) {
        if (WordAt(data, i) == first && WordAt(data, i + probe) == probeWord &&
            std::memcmp(data + i, tail, length) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ScanForLateTail(const std::uint8_t* data, std::size_t size,
                                           const std::uint8_t* tail, std::size_t length, std::size_t minShift,
                                           std::size_t maxShift) {
    const std::uint32_t head = WordAt(data, 0);
    const std::size_t probe = ProbeAt(data, std::min(size, length));
    const std::uint32_t probeWord = WordAt(data, probe);
    const std::uint32_t tailEnd = WordAt(tail, length - 4);
    for (std::size_t k = minShift; k <= maxShift; ++k) {
        const std::size_t part = length - 4 * k;
        if (size <= part) {
            continue; // a match must leave a byte after the tail
        }
        // Silence before the tail's end matches silence at the block's
        // start: the part's last sample settles that too.
        if (WordAt(tail, 4 * k) == head && (probe + 4 > part || WordAt(tail, 4 * k + probe) == probeWord) &&
            WordAt(data, part - 4) == tailEnd && std::memcmp(data, tail + 4 * k, part) == 0) {
            return k;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> LastAudibleByte(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) {
        if (bytes[i - 1] != 0) {
            return i - 1;
        }
    }
    return std::nullopt;
}

bool IsAllZero(const std::uint8_t* bytes, std::size_t size) {
    // All zero when the first byte is and every byte equals the next: one
    // library compare, many bytes at a time.
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

} // namespace kv::extract
