// The read-offset search on a 5-minute track: the v1 sums at all 6001
// shifts in one pass, and the whole search with the database's v2 check,
// against one pass of the track's checksums (the cost of having read it).
// Target: the search adds at most a fifth to reading the track once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tools/vantaro/ripping/offset_matches.h"
#include "tools/vantaro/ripping/shift_sums.h"

namespace {

using namespace kv::tools::rip;

constexpr std::uint64_t kTrackSamples = 44100ull * 300;
constexpr int kMargin = kOffsetSearchMargin;
constexpr int kTrueShift = 667;

std::vector<std::uint8_t> Window() {
    std::vector<std::uint8_t> bytes((kTrackSamples + 2 * kMargin) * kBytesPerSample);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

const std::vector<std::uint8_t>& SharedWindow() {
    static const std::vector<std::uint8_t> bytes = Window();
    return bytes;
}

ShiftWindow Track() {
    return {SharedWindow(), kTrackSamples, kMargin, false, false};
}

void ChecksumsOnce(benchmark::State& state) {
    const ShiftWindow window = Track();
    for (auto _ : state) {
        TrackChecksums sums(kTrackSamples, false, false);
        sums.Update(window.bytes.subspan(kMargin * kBytesPerSample, kTrackSamples * kBytesPerSample));
        benchmark::DoNotOptimize(sums.crc32());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackSamples * kBytesPerSample));
}
BENCHMARK(ChecksumsOnce)->Unit(benchmark::kMillisecond);

void V1AtEveryShift(benchmark::State& state) {
    const ShiftWindow window = Track();
    for (auto _ : state) {
        benchmark::DoNotOptimize(V1SumsAtEveryShift(window));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackSamples * kBytesPerSample));
}
BENCHMARK(V1AtEveryShift)->Unit(benchmark::kMillisecond);

void SearchWithDatabase(benchmark::State& state) {
    const ShiftWindow window = Track();
    const AccurateRipId disc{3, 1, 2, 3};
    const AccurateRipSums truth = *SumsAtShift(window, kTrueShift);
    DbarResponse response{3, disc.id1, disc.id2, disc.cddb, {{}, {20, truth.v2, 0}, {}}};
    DbarResponse v1Response{3, disc.id1, disc.id2, disc.cddb, {{}, {5, truth.v1, 0}, {}}};
    const DbarFile file{{response, v1Response}, ""};
    for (auto _ : state) {
        const auto matches = MatchShifts(window, file, disc, 2, kMargin);
        if (matches.empty() || matches.front().shift != kTrueShift) {
            state.SkipWithError("the search missed the true shift");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackSamples * kBytesPerSample));
}
BENCHMARK(SearchWithDatabase)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
