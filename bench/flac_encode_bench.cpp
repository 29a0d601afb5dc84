// The FLAC encode of one WAVE file against its peer on the same file:
// `flac -5 -V` (level 5, verify on, as ours), and ours direct and on the
// encoder thread. Each iteration's time is the CPU it cost (the child's for
// flac, the process's for ours, both threads counted), so the columns
// compare. Target: ours at most the peer's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/music_like_audio.h"
#include "tools/vantaro/ripping/encoder_thread.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::tools::rip;

constexpr std::size_t kBlockBytes = 26 * 2352; // a rip's block

using kv::bench::MusicLikeAudio;

// One WAVE file of three minutes for every benchmark of the run.
const fs::path& WaveFile() {
    static const fs::path path = [] {
        const fs::path file =
            fs::temp_directory_path() / ("kv_bench_flac_" + std::to_string(::getpid()) + ".wav");
        const auto pcm = MusicLikeAudio(44100 * 180);
        const auto header = WaveHeader(static_cast<std::uint32_t>(pcm.size()));
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
        return file;
    }();
    return path;
}

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PeerFlac(benchmark::State& state) {
    const fs::path out = WaveFile().string() + ".peer.flac";
    const std::string command =
        "flac -5 -V --silent --force -o '" + out.string() + "' '" + WaveFile().string() + "'";
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("flac failed");
            break;
        }
        state.SetIterationTime(CpuSeconds(RUSAGE_CHILDREN) - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(WaveFile())));
    fs::remove(out);
}
BENCHMARK(PeerFlac)->Unit(benchmark::kMillisecond)->UseManualTime();

// Reads the WAVE file as a rip would hand its blocks over, and encodes.
void OurFlac(benchmark::State& state, bool onThread) {
    const fs::path out = WaveFile().string() + ".ours.flac";
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_SELF);
        std::ifstream in(WaveFile(), std::ios::binary);
        in.ignore(44);
        std::string error;
        std::unique_ptr<TrackWriter> writer = OpenFlacWriter(out, {}, 0, kDefaultFlacLevel, &error);
        if (writer && onThread) {
            writer = std::make_unique<EncoderThreadWriter>(std::move(writer));
        }
        std::vector<std::uint8_t> block(kBlockBytes);
        bool written = writer != nullptr;
        while (written && in.read(reinterpret_cast<char*>(block.data()), block.size()).gcount() > 0) {
            written = writer->Write(std::span(block).first(static_cast<std::size_t>(in.gcount())));
        }
        if (!written || !writer->Finish()) {
            state.SkipWithError("encode failed");
            break;
        }
        state.SetIterationTime(CpuSeconds(RUSAGE_SELF) - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(WaveFile())));
    fs::remove(out);
}
BENCHMARK_CAPTURE(OurFlac, direct, false)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(OurFlac, encoder_thread, true)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove(WaveFile());
    return 0;
}
