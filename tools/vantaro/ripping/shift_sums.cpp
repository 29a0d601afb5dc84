#include "tools/vantaro/ripping/shift_sums.h"

#include <cstring>

namespace kv::tools::rip {
namespace {

std::uint32_t SampleAt(std::span<const std::uint8_t> bytes, std::uint64_t index) {
    std::uint32_t sample;
    std::memcpy(&sample, bytes.data() + index * kBytesPerSample, sizeof sample);
    return sample;
}

} // namespace

// Counted from the bytes down, so that no length, however large, wraps
// around into a match; and within the 32-bit weights of the sums.
bool ShiftWindow::Valid() const {
    if (margin < 0 || bytes.size() % kBytesPerSample != 0) {
        return false;
    }
    const std::uint64_t samples = bytes.size() / kBytesPerSample;
    const std::uint64_t margins = 2 * static_cast<std::uint64_t>(margin);
    return samples >= margins && samples - margins == trackSamples && trackSamples < (std::uint64_t{1} << 32);
}

// With x the window's samples and the counted track positions [f+1, t+1]
// (k = f..t, 0-based), the sum at shift d is
//   v(d) = sum_k (k+1) x[margin+d+k],  and  s(d) = sum_k x[margin+d+k].
// One shift on drops the head sample, takes in the next one past the tail,
// and lowers every other weight by one:
//   s(d+1) = s(d) - x[b+f] + x[b+t+1]
//   v(d+1) = v(d) - (f+1) x[b+f] + (t+2) x[b+t+1] - s(d+1),  b = margin+d.
// All of it modulo 2^32, as v1 is.
std::vector<std::uint32_t> V1SumsAtEveryShift(const ShiftWindow& window) {
    if (!window.Valid()) {
        return {};
    }
    const auto shifts = static_cast<std::size_t>(2 * window.margin + 1);
    std::vector<std::uint32_t> sums(shifts, 0);
    const AccurateRipRange range = CountedPositions(window.trackSamples, window.firstTrack, window.lastTrack);
    if (range.first > range.last) {
        return sums; // nothing of the track counts at any shift
    }
    const std::uint64_t f = range.first - 1;
    const std::uint64_t t = range.last - 1;
    AccurateRipChecksum atLeftmost(window.trackSamples, window.firstTrack, window.lastTrack);
    atLeftmost.Update(window.bytes.first(window.trackSamples * kBytesPerSample));
    std::uint32_t v = atLeftmost.Result().v1;
    std::uint32_t s = 0;
    for (std::uint64_t k = f; k <= t; ++k) {
        s += SampleAt(window.bytes, k);
    }
    const auto headWeight = static_cast<std::uint32_t>(f + 1);
    const auto tailWeight = static_cast<std::uint32_t>(t + 2);
    sums[0] = v;
    for (std::size_t b = 0; b + 1 < shifts; ++b) {
        const std::uint32_t head = SampleAt(window.bytes, b + f);
        const std::uint32_t tail = SampleAt(window.bytes, b + t + 1);
        s = s - head + tail;
        v = v - headWeight * head + tailWeight * tail - s;
        sums[b + 1] = v;
    }
    return sums;
}

std::optional<AccurateRipSums> SumsAtShift(const ShiftWindow& window, int shift) {
    if (!window.Valid() || shift < -window.margin || shift > window.margin) {
        return std::nullopt;
    }
    const auto from = static_cast<std::uint64_t>(window.margin + shift);
    AccurateRipChecksum sum(window.trackSamples, window.firstTrack, window.lastTrack);
    sum.Update(window.bytes.subspan(from * kBytesPerSample, window.trackSamples * kBytesPerSample));
    return sum.Result();
}

} // namespace kv::tools::rip
