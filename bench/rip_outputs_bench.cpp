// The ripping outputs' cost per byte of audio: CRC32 with AccurateRip v1 and
// v2 together (target: at least 1 GB of audio a second on one core), and a
// track written as WAVE against FLAC (FLAC's encoding should add at most a
// fifth to a WAVE rip's CPU).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "bench/music_like_audio.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/output_formats.h"

namespace {

using namespace kv::tools::rip;

using kv::bench::MusicLikeAudio;

void Checksums(benchmark::State& state) {
    const auto audio = MusicLikeAudio(44100 * 60); // a minute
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
    const auto audio = MusicLikeAudio(44100 * 60);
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
