// Small audio fixtures for the extraction tests: generated disc audio and a
// block reader over it that lands a chosen number of samples off.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "device/read_block.h"

namespace kv::extract::testing {

inline constexpr std::int32_t kFrame = device::kFrameBytes;

// Disc audio that never repeats within a block: seeded noise.
inline std::vector<std::uint8_t> NoiseAudio(std::int32_t sectors, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> audio(static_cast<std::size_t>(sectors) * kFrame);
    std::mt19937 random(seed);
    for (auto& byte : audio) {
        byte = static_cast<std::uint8_t>(random());
    }
    return audio;
}

// Reads sectors of audio as a drive whose data for sector x starts
// displacement() whole samples after x (negative: before). Bytes outside the
// audio read as zero. Records every request.
struct DisplacedReader {
    explicit DisplacedReader(const std::vector<std::uint8_t>& disc) : audio(&disc) {}
    const std::vector<std::uint8_t>* audio;
    std::function<std::int32_t()> displacement = [] { return 0; };
    struct Request {
        std::int32_t startFrame;
        std::int32_t numFrames;
        std::int32_t displacementSamples;
    };
    std::vector<Request> requests;
    std::function<bool(std::int32_t startFrame)> fails = [](std::int32_t) { return false; };

    int operator()(device::ReadBlock& block) {
        const std::int32_t shift = displacement();
        requests.push_back({block.startFrame, block.numFrames, shift});
        if (fails(block.startFrame)) {
            return 4;
        }
        const std::int64_t bytes = std::int64_t{block.numFrames} * kFrame;
        const std::int64_t from = std::int64_t{block.startFrame} * kFrame + std::int64_t{shift} * 4;
        for (std::int64_t i = 0; i < bytes; ++i) {
            const std::int64_t at = from + i;
            block.data()[i] = at >= 0 && at < static_cast<std::int64_t>(audio->size())
                                  ? (*audio)[static_cast<std::size_t>(at)]
                                  : std::uint8_t{0};
        }
        block.bytesRead = static_cast<std::int32_t>(bytes);
        block.dataOffset = 0;
        block.status = 1;
        return 1;
    }
};

// Seeded displacement of -k..+k samples, different at every read.
inline std::function<std::int32_t()> RandomJitter(std::int32_t k, std::uint32_t seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, k] { return std::uniform_int_distribution<std::int32_t>(-k, k)(*random); };
}

// The disc's bytes [from, from + size) as a drive fixed at one displacement reads them.
inline std::vector<std::uint8_t> AudioAt(const std::vector<std::uint8_t>& audio, std::int64_t from,
                                         std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
        const std::int64_t at = from + static_cast<std::int64_t>(i);
        if (at >= 0 && at < static_cast<std::int64_t>(audio.size())) {
            out[i] = audio[static_cast<std::size_t>(at)];
        }
    }
    return out;
}

} // namespace kv::extract::testing
