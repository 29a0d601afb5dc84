// Plain reads of a run of disc sectors by the program itself, for audio the
// component cannot name (the hidden track before track 1): a chunk at a
// time with the rip's retries, and a chunk that still fails read again
// sector by sector, so that only the sectors that never read are lost. What
// becomes of those follows the rip's error action, and the loss is told as
// a track's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/rip_choices.h"

namespace kv::tools::rip {

// The bytes of count sectors from lba, all of them, or nullopt.
using SectorRead =
    std::function<std::optional<std::vector<std::uint8_t>>(std::int32_t lba, std::int32_t count)>;
using SectorSink = std::function<void(std::span<const std::uint8_t>)>;

struct SectorRunSettings {
    int retries = 0; // reads of a failing chunk or sector after the first
    ErrorAction action = ErrorAction::Stop;
    std::int32_t chunk = 20; // sectors a read asks for
};

struct SectorRunResult {
    TrackLoss loss; // sectors counted from the run's first
    int retries = 0;
    bool cancelled = false;
};

// Reads sectors [first, first + count) into sink in order: an unreadable
// sector is zeros (silence), left out (cut), or ends the run (stop: nothing
// more reaches the sink). cancelled is asked between reads.
SectorRunResult ReadSectorRun(std::int32_t first, std::int32_t count, const SectorRunSettings& settings,
                              const SectorRead& read, const SectorSink& sink,
                              const std::function<bool()>& cancelled);

} // namespace kv::tools::rip
