// What the index search costs beside a rip: a 74-minute disc of 20 tracks,
// every track after the first with a 2-second pregap and every fifth with
// an INDEX 02, on a 64x drive, on the virtual clock. Rips the disc with
// BURST through the component, then searches its indexes through the
// device layer on the same drive, and prints the virtual time of each, the
// search's share, and the Q reads per track. Exits 1 when the indexes found
// differ from the disc's (a benchmark of a wrong answer means nothing).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/component_core.h"
#include "core/refresh.h"
#include "core/settings.h"
#include "device/cd_handle.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/index_search.h"
#include "device/structure_commands.h"
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace {

constexpr int kTracks = 20;
constexpr std::uint32_t kDiscSectors = 74 * 60 * 75;
constexpr std::int32_t kBurst = 1;

kv::sim::GeneratedDiscLayout Layout() {
    kv::sim::GeneratedDiscLayout layout;
    layout.lengths.assign(kTracks, kDiscSectors / kTracks);
    for (int track = 2; track <= kTracks; ++track) {
        layout.pregaps.emplace_back(track, 150);
    }
    for (int track = 5; track <= kTracks; track += 5) {
        layout.indexes.emplace_back(track, 4321);
    }
    return layout;
}

bool SameAsDisc(const kv::sim::Disc& disc, const std::vector<kv::device::TrackIndexes>& found) {
    if (found.size() != disc.tracks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const kv::sim::Track& t = disc.tracks[i];
        const std::optional<std::uint32_t> pregap =
            t.pregap > 0 ? std::optional<std::uint32_t>{t.start - t.pregap} : std::nullopt;
        if (!found[i].error.empty() || found[i].pregapStart != pregap || found[i].indexes != t.indexes) {
            return false;
        }
    }
    return true;
}

} // namespace

int main() {
    kv::platform::TestPlatform tp;
    auto disc = kv::sim::MakeGeneratedDisc(Layout());
    if (!disc) {
        std::fprintf(stderr, "disc: %s\n", disc.error.c_str());
        return 2;
    }
    kv::sim::Personality personality;
    personality.maxSpeedKBps = 64 * 176 + 5;
    auto drive = std::make_shared<kv::sim::VirtualDrive>(*disc.value, personality);
    tp.devices().Attach(drive);
    kv::component::ComponentCore core;
    core.DriverOpen();
    kv::component::RefreshCD(core);
    kv::extract::PutGrabModePreset(core, kBurst);
    kv::component::PutDriveSpeed(core, 64); // BURST's own 32x otherwise
    const std::uint64_t ripStart = tp.clock().Elapsed();
    int failures = 0;
    for (std::int32_t track = 0; track < core.state().trackCount; ++track) {
        core.state().trackIndex = track;
        failures += kv::extract::GrabTrackToRaw(core, u"bench") != 0 ? 1 : 0;
        std::filesystem::remove(tp.directory() / "bench.raw");
        drive->ClearCommandLog();
    }
    const std::uint64_t ripMs = tp.clock().Elapsed() - ripStart;

    // The component's own handle on the drive, as a host's rip library uses it.
    const kv::device::CdHandle handle = core.state().cdHandle;
    const std::uint64_t searchStart = tp.clock().Elapsed();
    kv::device::TocRecord toc{};
    kv::device::ReadToc(handle, toc);
    const auto sessions = kv::device::ReadSessionInfo(handle);
    const auto spans = kv::device::SpansFromToc(toc, sessions.value);
    const auto found = kv::device::FindTrackIndexes(spans, kv::device::HandleQSource(handle));
    const std::uint64_t searchMs = tp.clock().Elapsed() - searchStart;
    core.DriverClose();
    kv::device::ResetDeviceLayer();

    int reads = 0, most = 0, fewest = 1 << 30;
    for (const auto& f : found) {
        reads += f.reads;
        most = std::max(most, f.reads);
        fewest = std::min(fewest, f.reads);
    }
    const bool right = SameAsDisc(*disc.value, found);
    std::printf("74:00 disc, %d tracks, 64x drive, virtual clock\n", kTracks);
    // The rip's bound from below: the disc's bytes at the drive's top speed.
    const double transferSeconds = kDiscSectors * 2352.0 / (personality.maxSpeedKBps * 1000.0);
    std::printf("BURST rip          %10.1f s%s (the bytes alone at 64x: %.1f s)\n",
                static_cast<double>(ripMs) / 1000.0, failures != 0 ? "  (some tracks failed)" : "",
                transferSeconds);
    std::printf(
        "index search       %10.3f s  (%.3f%% of the rip, %.3f%% of the bytes alone; target at most 2%%)\n",
        static_cast<double>(searchMs) / 1000.0,
        100.0 * static_cast<double>(searchMs) / static_cast<double>(std::max<std::uint64_t>(ripMs, 1)),
        100.0 * static_cast<double>(searchMs) / 1000.0 / transferSeconds);
    std::printf("Q reads            %10d  (per track: %d to %d, %.1f on average)\n", reads, fewest, most,
                static_cast<double>(reads) / static_cast<double>(std::max<std::size_t>(found.size(), 1)));
    std::printf("indexes found      %10s\n", right ? "as on the disc" : "WRONG");
    return right && failures == 0 ? 0 : 1;
}
