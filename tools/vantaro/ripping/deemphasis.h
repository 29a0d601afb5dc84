// The CD's 50/15 us de-emphasis, H(s) = (1 + s 15us) / (1 + s 50us), as a
// first-order filter over blocks of PCM (16-bit stereo little-endian) of
// any split. Pole and zero are mapped to the z-plane as exp(-T/tau) and the
// gain set to 1 at DC: within 0.1 dB of the analogue curve up to 10 kHz,
// 0.25 dB up to 16 kHz and 0.4 dB up to 20 kHz, where a bilinear transform
// would be 1.5 to 2.7 dB off. The caller keeps the state between the
// blocks of one track.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/pcm_samples.h"

namespace kv::tools::rip {

struct DeemphasisState {
    std::array<double, 2> lastInput = {};  // x[n-1] per channel
    std::array<double, 2> lastOutput = {}; // y[n-1] per channel
    SampleAssembler assembler;
};

// Appends the filtered samples of these bytes to *out (rounded, clipped to
// 16 bits); a sample cut at the block's end comes out with the next block.
void Deemphasize(DeemphasisState& state, std::span<const std::uint8_t> pcm, std::vector<std::uint8_t>* out);

} // namespace kv::tools::rip
