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

#include "tools/vantaro/ripping/encoder_thread.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kv::tools::rip;

constexpr std::size_t kBlockBytes = 26 * 2352; // a rip's block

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

// One WAVE file of three minutes for every benchmark of the run.
const fs::path& WaveFile() {
    static const fs::path path = [] {
        const fs::path file =
            fs::temp_directory_path() / ("kv_bench_flac_" + std::to_string(::getpid()) + ".wav");
        const auto pcm = Audio(44100 * 180);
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
