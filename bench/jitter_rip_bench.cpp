// SECURE and PARANOID raw rips of a 20-minute disc (four tracks of five
// minutes) on drives that land a few samples off at every read, against the
// same rip on an exact drive. All on the virtual clock: the figures that
// matter are the counters, not the CPU time the benchmark library measures.
//
//   virtual_s       virtual seconds the rip took
//   vs_exact        that, as a multiple of the exact drive's rip
//   retries_per_min GrabRetry events per minute of audio
//   failed_tracks   tracks whose grab did not answer success
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "automation/connection.h"
#include "core/component_core.h"
#include "core/refresh.h"
#include "device/device_state.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "interface/vantaro2_ids.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"
#include "tests/component/test_event_sink.h"

namespace {

using namespace kv;

// Counts GrabRetry events.
class RetryCounter final : public component::testing::SelfContainedEventSink {
public:
    long retries = 0;

protected:
    automation::HRESULT OnEvent(automation::DISPID member, automation::WORD,
                                automation::DISPPARAMS*) override {
        if (member == 4) {
            ++retries;
        }
        return automation::S_OK;
    }
};

struct RipFigures {
    double virtualSeconds = 0;
    double audioMinutes = 0;
    long retries = 0;
    int failedTracks = 0;
};

RipFigures Rip(std::int32_t preset, int jitter) {
    RipFigures figures;
    platform::TestPlatform tp;
    sim::GeneratedDiscLayout layout;
    layout.lengths = {22500, 22500, 22500, 22500};
    auto disc = sim::MakeGeneratedDisc(layout);
    if (!disc) {
        figures.failedTracks = -1;
        return figures;
    }
    sim::Faults faults;
    faults.jitterSamples = jitter;
    faults.seed = 20261225;
    auto drive = std::make_shared<sim::VirtualDrive>(*disc.value, sim::Personality{}, faults);
    tp.devices().Attach(drive);
    RetryCounter counter;
    {
        automation::ConnectionPoint point(counter, component::DIID__IVantaro2Events);
        automation::DWORD cookie = 0;
        point.Advise(static_cast<automation::IDispatch*>(&counter), &cookie);
        component::ComponentCore core;
        core.SetEventPoint(&point);
        core.DriverOpen();
        component::RefreshCD(core);
        extract::PutGrabModePreset(core, preset);
        const std::uint64_t start = tp.clock().Elapsed();
        for (std::int32_t track = 0; track < core.state().trackCount; ++track) {
            core.state().trackIndex = track;
            if (extract::GrabTrackToRaw(core, u"bench") != 0) {
                ++figures.failedTracks;
            }
            figures.audioMinutes +=
                core.state().trackTable.entries[static_cast<std::size_t>(track)].sectorCount / (75.0 * 60.0);
            std::filesystem::remove(tp.directory() / "bench.raw");
            drive->ClearCommandLog();
        }
        figures.virtualSeconds = static_cast<double>(tp.clock().Elapsed() - start) / 1000.0;
        core.DriverClose();
        core.SetEventPoint(nullptr);
    }
    device::ResetDeviceLayer();
    figures.retries = counter.retries;
    return figures;
}

double ExactRipSeconds(std::int32_t preset) {
    static const double secure = Rip(component::SECURE, 0).virtualSeconds;
    static const double paranoid = Rip(component::PARANOID, 0).virtualSeconds;
    return preset == component::SECURE ? secure : paranoid;
}

void RipOfATwentyMinuteDisc(benchmark::State& state) {
    const auto preset = static_cast<std::int32_t>(state.range(0));
    const int jitter = static_cast<int>(state.range(1));
    RipFigures figures;
    for (auto _ : state) {
        figures = Rip(preset, jitter);
    }
    state.counters["virtual_s"] = figures.virtualSeconds;
    state.counters["vs_exact"] = figures.virtualSeconds / ExactRipSeconds(preset);
    state.counters["retries_per_min"] = static_cast<double>(figures.retries) / figures.audioMinutes;
    state.counters["failed_tracks"] = figures.failedTracks;
}

BENCHMARK(RipOfATwentyMinuteDisc)
    ->ArgNames({"preset(3=SECURE,4=PARANOID)", "jitter"})
    ->Args({component::SECURE, 0})
    ->Args({component::SECURE, 2})
    ->Args({component::SECURE, 12})
    ->Args({component::PARANOID, 0})
    ->Args({component::PARANOID, 12})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
