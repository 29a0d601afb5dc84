// Where a track's audio starts on a drive that lands a few samples off at
// every read. A stream joins each block to the one before, so it keeps the
// displacement of its first read for good; that read alone cannot tell where
// the disc has the track's first sample. Reads of one request, compared with
// one another, show how the drive spreads its landings; a drive whose
// jitter is symmetric lands on the disc's own position in the middle of
// that spread.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace kv::extract {

// Stereo samples by which `read` landed later than `reference` (both reads of
// one request): the one shift within +-maxShift at which the two agree on
// every sample they share, where they share at least three quarters of
// their samples. None when no shift or more than one fits (periodic audio,
// silence), or when the reads are shorter than four samples.
std::optional<int> LandingShift(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> read,
                                int maxShift);

// The spread of the landings seen so far, as shifts from the first. It is
// settled once its extremes have held for several times as many reads as
// the spread is wide (a drive whose jitter is even over its range shows
// both ends by then), and its middle falls on a whole sample.
class LandingSpread {
public:
    void Add(int shift);
    bool Settled() const;
    // Reads after which an unsettled spread is given up.
    bool Exhausted() const { return reads_ >= kMostReads; }
    // The middle of the spread: where the disc's own position is.
    int Middle() const { return (lowest_ + highest_) / 2; }
    int Lowest() const { return lowest_; }
    int Reads() const { return reads_; }

    static constexpr int kMostReads = 256;

private:
    int reads_ = 0;
    int lowest_ = 0;
    int highest_ = 0;
    int sinceWidened_ = 0;
};

} // namespace kv::extract
