// A track's AccurateRip sums at every shift of its samples against the
// disc, from one pass over the audio. Finding a drive's read offset, or the
// offset of another pressing, asks which shift of the samples the database
// knows; reading or summing the track once per shift would cost thousands
// of passes. v1 is linear in the samples, so each shift's sum follows from
// the previous one and two running totals.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {

// A track's samples with `margin` samples of its neighbours on each side:
// bytes hold margin + trackSamples + margin stereo samples. The track taken
// at shift d is the window's samples [margin + d, margin + d + trackSamples).
struct ShiftWindow {
    std::span<const std::uint8_t> bytes;
    std::uint64_t trackSamples = 0;
    int margin = 0;
    bool firstTrack = false; // the disc's first or last audio track: the
    bool lastTrack = false;  // sums leave out its edge samples
    // The bytes are exactly as long as the layout says.
    bool Valid() const;
};

// The v1 sum at every shift -margin..margin, index shift + margin; empty
// when the window is not valid.
std::vector<std::uint32_t> V1SumsAtEveryShift(const ShiftWindow& window);

// Both sums at one shift, summed directly; nullopt when the window is not
// valid or the shift lies outside its margin.
std::optional<AccurateRipSums> SumsAtShift(const ShiftWindow& window, int shift);

} // namespace kv::tools::rip
