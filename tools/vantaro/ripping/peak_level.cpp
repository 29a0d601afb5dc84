#include "tools/vantaro/ripping/peak_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kv::tools::rip {
namespace {

int Magnitude(std::uint8_t low, std::uint8_t high) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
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
    for (; at + 1 < bytes.size(); at += 2) {
        peak_ = std::max(peak_, Magnitude(bytes[at], bytes[at + 1]));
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
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(peak_ / 32768.0));
    return text;
}

} // namespace kv::tools::rip
