/*
 * Measures by how many stereo samples one read of a request landed away from another, and collects
 * those shifts until their spread is known. LandingShift tries shifts outward from zero, each
 * checked by AgreeAt's byte comparison. LandingSpread takes each shift through Add, and Settled
 * tells when enough reads have confirmed its two ends.
 */
#include "extract/start_landing.h"

#include <algorithm>
#include <cstring>

namespace kv::extract {

namespace {

constexpr std::size_t kSampleBytes = 4;

// Whether read[x] == reference[x + shift] for every sample x both hold.
bool AgreeAt(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> read, int shift,
             std::size_t samples) {
    // Clips x so that x + shift stays inside the reference: with 12 samples and shift -2, samples
    // 2 to 11 of the read are compared with 0 to 9 of the reference.
    const std::size_t first = shift < 0 ? static_cast<std::size_t>(-shift) : 0;
    const std::size_t last = shift > 0 ? samples - static_cast<std::size_t>(shift) : samples;
    const std::size_t count = last - first;
    const std::size_t refFirst = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + shift);
    return std::memcmp(read.data() + first * kSampleBytes, reference.data() + refFirst * kSampleBytes,
                       count * kSampleBytes) == 0;
}

} // namespace

std::optional<int> LandingShift(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> read,
                                int maxShift) {
    const std::size_t samples = std::min(reference.size(), read.size()) / kSampleBytes;
    if (samples < 4 || maxShift < 0) {
        return std::nullopt;
    }
    // The cap also keeps the unsigned last - first in AgreeAt from wrapping, since no shift tried
    // exceeds a quarter of the samples.
    const int widest =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(maxShift), samples / 4));
    std::optional<int> found;
    // Nearest shifts first: a steady drive agrees at once.
    for (int distance = 0; distance <= widest; ++distance) {
        for (const int shift : {distance, -distance}) {
            if (!AgreeAt(reference, read, shift, samples)) {
                continue;
            }
            if (found) {
                return std::nullopt; // two places fit: nothing tells which
            }
            found = shift;
            if (distance == 0) {
                break; // -0 is the same shift
            }
        }
    }
    return found;
}

void LandingSpread::Add(int shift) {
    if (reads_ == 0 || shift < lowest_ || shift > highest_) {
        lowest_ = reads_ == 0 ? shift : std::min(lowest_, shift);
        highest_ = reads_ == 0 ? shift : std::max(highest_, shift);
        sinceWidened_ = 0;
    } else {
        ++sinceWidened_;
    }
    ++reads_;
}

bool LandingSpread::Settled() const {
    constexpr int kFewestReads = 7;
    const int width = highest_ - lowest_ + 1;
    // Landings from -1 to 3 have width 5, so 23 reads in a row must fall inside them; the sum 2 is
    // even, which puts the middle at 1.
    return reads_ >= kFewestReads && sinceWidened_ >= 3 * width + 8 && (lowest_ + highest_) % 2 == 0;
}

} // namespace kv::extract
