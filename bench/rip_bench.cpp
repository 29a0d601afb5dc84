// Rips the whole demo disc (10 tracks, 40 minutes) to raw files with BURST,
// SECURE and PARANOID on the virtual clock, through the component's grab
// member, the device layer and a virtual drive. Prints, per preset, the CPU
// seconds spent per minute of audio, the virtual time the rip took, and the
// peak resident memory of the process that ran it (each preset in a child
// process of its own, so the figures don't mix).
//
// The virtual drive records every command it receives (up to a bound); that
// record is test instrumentation, not the component's, and with PARANOID's
// many short reads it would make most of the peak. It is cleared after each
// track; set KV_BENCH_KEEP_LOG to keep it and see its share.
//
//   kv_bench_rip [jitter]   jitter: the drive's displacement in samples (default 0)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "core/component_core.h"
#include "core/refresh.h"
#include "device/device_state.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace {

struct Figures {
    double cpuSeconds = 0;
    double audioMinutes = 0;
    double virtualSeconds = 0;
    long peakKiB = 0;
    int failures = 0;
};

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Figures Rip(std::int32_t preset, int jitter) {
    Figures figures;
    kv::platform::TestPlatform tp;
    auto disc = kv::sim::MakeGeneratedDisc(kv::sim::DemoLayout());
    if (!disc) {
        std::fprintf(stderr, "demo disc: %s\n", disc.error.c_str());
        std::exit(2);
    }
    kv::sim::Faults faults;
    faults.jitterSamples = jitter;
    auto drive = std::make_shared<kv::sim::VirtualDrive>(*disc.value, kv::sim::Personality{}, faults);
    tp.devices().Attach(drive);
    {
        kv::component::ComponentCore core;
        core.DriverOpen();
        kv::component::RefreshCD(core);
        kv::extract::PutGrabModePreset(core, preset);
        const std::uint64_t virtualStart = tp.clock().Elapsed();
        const double cpuStart = CpuSeconds();
        for (std::int32_t track = 0; track < core.state().trackCount; ++track) {
            core.state().trackIndex = track;
            if (kv::extract::GrabTrackToRaw(core, u"bench") != 0) {
                ++figures.failures;
            }
            figures.audioMinutes +=
                core.state().trackTable.entries[static_cast<std::size_t>(track)].sectorCount / (75.0 * 60.0);
            std::filesystem::remove(tp.directory() / "bench.raw");
            if (std::getenv("KV_BENCH_KEEP_LOG") == nullptr) {
                drive->ClearCommandLog();
            }
        }
        figures.cpuSeconds = CpuSeconds() - cpuStart;
        figures.virtualSeconds = static_cast<double>(tp.clock().Elapsed() - virtualStart) / 1000.0;
        core.DriverClose();
    }
    kv::device::ResetDeviceLayer();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.peakKiB = usage.ru_maxrss;
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int jitter = argc > 1 ? std::atoi(argv[1]) : 0;
    const struct {
        std::int32_t value;
        const char* name;
    } presets[] = {{1, "BURST"}, {3, "SECURE"}, {4, "PARANOID"}};
    std::printf("demo disc, raw rips, drive jitter %d samples\n", jitter);
    std::printf("%-9s %12s %14s %14s %12s\n", "preset", "audio min", "CPU s/min", "virtual min", "peak MiB");
    for (const auto& preset : presets) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return 1;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            const Figures figures = Rip(preset.value, jitter);
            const ssize_t written = write(pipeFds[1], &figures, sizeof figures);
            _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
        }
        close(pipeFds[1]);
        Figures figures;
        const ssize_t got = read(pipeFds[0], &figures, sizeof figures);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-9s failed\n", preset.name);
            continue;
        }
        std::printf("%-9s %12.1f %14.4f %14.1f %12.1f%s\n", preset.name, figures.audioMinutes,
                    figures.cpuSeconds / figures.audioMinutes, figures.virtualSeconds / 60.0,
                    static_cast<double>(figures.peakKiB) / 1024.0,
                    figures.failures != 0 ? "  (some tracks failed)" : "");
    }
    return 0;
}
