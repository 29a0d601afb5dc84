/*
 * Filters interleaved 16-bit stereo with one pole and one zero per channel. The coefficients are
 * computed once at start-up and shared, while the history and any cut sample live in the caller's
 * state, so each track needs a fresh state.
 */
#include "tools/vantaro/ripping/deemphasis.h"

#include <algorithm>
#include <cmath>

namespace kv::tools::rip {
namespace {

constexpr double kSampleRate = 44100.0;
constexpr double kPoleTau = 50e-6;
constexpr double kZeroTau = 15e-6;

struct Coefficients {
    double b0, b1, a1; // y[n] = b0 x[n] + b1 x[n-1] + a1 y[n-1]
};

Coefficients Design() {
    const double pole = std::exp(-1.0 / (kPoleTau * kSampleRate));
    const double zero = std::exp(-1.0 / (kZeroTau * kSampleRate));
    // At DC the filter gives b0 * (1 - zero) / (1 - pole), which this makes 1. Here pole is about
    // 0.635, zero 0.220 and the gain 0.468.
    const double dcGain = (1.0 - pole) / (1.0 - zero);
    return {dcGain, -dcGain * zero, pole};
}

const Coefficients kFilter = Design();

std::int16_t Clip(double value) {
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

} // namespace

void Deemphasize(DeemphasisState& state, std::span<const std::uint8_t> pcm, std::vector<std::uint8_t>* out) {
    const auto samples = state.assembler.Feed(pcm);
    out->reserve(out->size() + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t channel = i % 2;
        const double input = samples[i];
        const double output = kFilter.b0 * input + kFilter.b1 * state.lastInput[channel] +
                              kFilter.a1 * state.lastOutput[channel];
        state.lastInput[channel] = input;
        // The unrounded, unclipped value is kept, so rounding errors do not feed back into later
        // samples.
        state.lastOutput[channel] = output;
        const auto word = static_cast<std::uint16_t>(Clip(output));
        out->push_back(static_cast<std::uint8_t>(word));
        out->push_back(static_cast<std::uint8_t>(word >> 8));
    }
}

} // namespace kv::tools::rip
