/*
 * Keeps a running maximum of sample magnitudes over the calls to Update and turns it into decibels
 * relative to full scale on request. A byte left over at the end of a piece is held and joined to
 * the first byte of the next.
 */
#include "tools/vantaro/ripping/peak_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::tools::rip {
namespace {

int Magnitude(std::uint8_t low, std::uint8_t high) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    // Widened to int first: the magnitude of -32768 is 32768, which an int16_t cannot hold.
    return std::abs(static_cast<int>(sample));
}

} // namespace

void PeakLevel::Update(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    if (halfSample_ && !bytes.empty()) {
        peak_ = std::max(peak_, Magnitude(low_, bytes[0]));
        halfSample_ = false;
        at = 1;
    }
    // Whole samples in bulk: the largest and smallest value of each chunk,
    // a loop the compiler vectorises (the bytes are little-endian, as the
    // host is).
    constexpr std::size_t kChunk = 2048;
    std::int16_t values[kChunk];
    while (bytes.size() - at >= 2) {
        const std::size_t count = std::min(kChunk, (bytes.size() - at) / 2);
        std::memcpy(values, bytes.data() + at, count * 2);
        std::int16_t high = 0;
        std::int16_t low = 0;
        for (std::size_t i = 0; i < count; ++i) {
            high = std::max(high, values[i]);
            low = std::min(low, values[i]);
        }
        peak_ = std::max({peak_, static_cast<int>(high), -static_cast<int>(low)});
        at += count * 2;
    }
    if (at < bytes.size()) {
        low_ = bytes[at];
        halfSample_ = true;
    }
}

std::string PeakLevel::DbfsText() const {
    if (peak_ == 0) {
        return "-inf";
    }
    char text[16];
    // A peak of 16384 is half of full scale and gives -6.02; 32767 gives -0.00. Zero, which has no
    // finite logarithm, has already returned.
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(peak_ / 32768.0));
    return text;
}

} // namespace kv::tools::rip
