// The overlap search of synchronised reads, as the product runs it: SECURE
// sizes (26-sector block, 3-sector tail) on generated music (one match, so
// the whole window is searched for a second), on audio that repeats one
// sector over and over (ambiguous: the search ends at the second match), on
// repeating audio whose tail is absent (every period offset compares almost
// the whole tail before it differs), and on one sample held throughout with
// the tail absent, the worst case.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "device/read_block.h"
#include "extract/overlap.h"
#include "sim/generated_disc.h"

namespace {

using kv::device::kFrameBytes;
constexpr std::int32_t kBlock = 26;
constexpr std::uint8_t kTail = 3;

std::vector<std::uint8_t> Music(std::uint32_t first, std::uint32_t sectors) {
    std::vector<std::uint8_t> audio(std::size_t{sectors} * kFrameBytes);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        kv::sim::GenerateAudioSector(
            1, first + s, std::span<std::uint8_t, 2352>(audio.data() + std::size_t{s} * kFrameBytes, 2352));
    }
    return audio;
}

enum class Audio { Music, Repeating, RepeatingMiss, ConstantMiss };

void FindOverlapBench(benchmark::State& state) {
    const auto kind = static_cast<Audio>(state.range(0));
    // Disc audio [0, 50); the previous block's tail is [20, 23); the new read
    // starts at 20 (J = 3) landing 3 samples late.
    std::vector<std::uint8_t> audio = Music(1000, 50);
    if (kind == Audio::ConstantMiss) {
        // One non-silent sample throughout: every offset matches up to the
        // tail's last byte, the search's worst case.
        for (std::size_t i = 0; i < audio.size(); i += 4) {
            audio[i] = 1, audio[i + 1] = 2, audio[i + 2] = 3, audio[i + 3] = 4;
        }
    } else if (kind != Audio::Music) {
        for (std::size_t s = 1; s < 50; ++s) {
            std::memcpy(audio.data() + s * kFrameBytes, audio.data(), kFrameBytes);
        }
    }
    auto overlap = kv::device::AllocateReadBlock(kBlock);
    std::memcpy(overlap->data(), audio.data() + 20 * kFrameBytes, kTail * kFrameBytes);
    if (kind == Audio::RepeatingMiss || kind == Audio::ConstantMiss) {
        overlap->data()[kTail * kFrameBytes - 1] ^= 0x5A; // never found
    }
    overlap->startFrame = 20;
    overlap->numFrames = kTail;
    overlap->bytesRead = kTail * kFrameBytes;
    auto block = kv::device::AllocateReadBlock(kBlock);
    const std::size_t from = 20 * kFrameBytes + 12;
    for (auto _ : state) {
        std::memcpy(block->data(), audio.data() + from, kBlock * kFrameBytes);
        block->startFrame = 20;
        block->numFrames = kBlock;
        block->bytesRead = kBlock * kFrameBytes;
        block->dataOffset = 0;
        benchmark::DoNotOptimize(kv::extract::FindOverlap(*block, *overlap, kTail));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock * kFrameBytes);
}

} // namespace

BENCHMARK(FindOverlapBench)
    ->Arg(static_cast<int>(Audio::Music))
    ->Arg(static_cast<int>(Audio::Repeating))
    ->Arg(static_cast<int>(Audio::RepeatingMiss))
    ->Arg(static_cast<int>(Audio::ConstantMiss))
    ->ArgName("audio(0=music,1=repeating,2=repeating-miss,3=constant-miss)");

BENCHMARK_MAIN();
