// Audio and TOCs for the ripping-output tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip::testing {

// xorshift32 words from a seed, little-endian: the audio accuraterip_oracle.py makes.
inline std::vector<std::uint8_t> XorshiftAudio(std::uint32_t seed, std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples * 4);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < samples; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (int b = 0; b < 4; ++b) {
            bytes.push_back(static_cast<std::uint8_t>(x >> (8 * b)));
        }
    }
    return bytes;
}

// A TOC from frame offsets (LBA + 150) as discs are published, the lead-out
// in frames too; dataTracks lists the numbers of the data tracks.
inline RipToc FramesToc(std::initializer_list<std::int32_t> frames, std::int32_t leadOutFrames,
                        std::initializer_list<int> dataTracks = {}) {
    RipToc toc;
    const std::vector<std::int32_t> starts(frames);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        RipTrack track;
        track.number = static_cast<int>(i) + 1;
        track.start = starts[i] - kLeadInFrames;
        const std::int32_t end = i + 1 < starts.size() ? starts[i + 1] : leadOutFrames;
        track.length = end - starts[i];
        for (const int d : dataTracks) {
            track.audio = track.audio && d != track.number;
        }
        toc.tracks.push_back(track);
    }
    toc.leadOut = leadOutFrames - kLeadInFrames;
    return toc;
}

} // namespace kv::tools::rip::testing
