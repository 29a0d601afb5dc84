// Music-like audio for the benchmarks: two tones and a little noise, so that
// an encoder works on it as on a disc (silence or one tone would flatter it).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::bench {

// `samples` stereo samples, 16-bit little-endian, 44.1 kHz.
inline std::vector<std::uint8_t> MusicLikeAudio(std::size_t samples) {
    std::vector<std::uint8_t> bytes(samples * 4);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 44100.0;
        const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t) +
                                                    3000 * std::sin(2 * M_PI * 97 * t) + (noise >> 24));
        const auto right = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 660 * t) + (noise >> 25));
        const std::uint32_t word =
            static_cast<std::uint16_t>(left) | std::uint32_t{static_cast<std::uint16_t>(right)} << 16;
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    return bytes;
}

} // namespace kv::bench
