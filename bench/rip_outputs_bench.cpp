// The ripping outputs' cost per byte of audio: CRC32 with AccurateRip v1 and
// v2 together (target: at least 1 GB of audio a second on one core), and a
// track written as WAVE against FLAC (FLAC's encoding should add at most a
// fifth to a WAVE rip's CPU).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/output_formats.h"

namespace {

using namespace kv::tools::rip;

// Music-like audio: two tones and a little noise, so FLAC works as on a disc.
std::vector<std::uint8_t> Audio(std::size_t samples) {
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

void Checksums(benchmark::State& state) {
    const auto audio = Audio(44100 * 60); // a minute
    for (auto _ : state) {
        TrackChecksums sums(audio.size() / 4, true, true);
        // Blocks as a rip delivers them: 26 sectors.
        for (std::size_t at = 0; at < audio.size(); at += 26 * kBytesPerSector) {
            sums.Update(
                std::span(audio).subspan(at, std::min<std::size_t>(26 * kBytesPerSector, audio.size() - at)));
        }
        benchmark::DoNotOptimize(sums.crc32());
        benchmark::DoNotOptimize(sums.accurateRip());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size()));
}
BENCHMARK(Checksums)->Unit(benchmark::kMillisecond);

void WriteTrack(benchmark::State& state, OutputFormat format) {
    const auto audio = Audio(44100 * 60);
    const auto path = std::filesystem::temp_directory_path() / "kv_bench_track";
    for (auto _ : state) {
        auto writer = OpenTrackWriter(format, path, {}, audio.size() / 4, nullptr);
        for (std::size_t at = 0; at < audio.size(); at += 26 * kBytesPerSector) {
            writer->Write(
                std::span(audio).subspan(at, std::min<std::size_t>(26 * kBytesPerSector, audio.size() - at)));
        }
        if (!writer->Finish()) {
            state.SkipWithError("write failed");
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size()));
}
BENCHMARK_CAPTURE(WriteTrack, wav, OutputFormat::Wav)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(WriteTrack, flac, OutputFormat::Flac)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
