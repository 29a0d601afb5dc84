// Pieces shared by the block reader, the streaming members and the grabs to
// file (not part of the layer's interface).
#pragma once
#include <algorithm>
#include <cstdint>

#include "core/component_core.h"
#include "device/audio_read.h"
#include "device/device_state.h"
#include "device/read_block.h"
#include "extract/overlap.h"
#include "interface/vantaro2_types.h"

namespace kv::extract::detail {

inline platform::Tick Now(component::ComponentCore& core) {
    return core.platform().clock->TickCount();
}
inline void SleepMs(component::ComponentCore& core, std::uint32_t ms) {
    core.platform().clock->Sleep(ms);
}
inline std::uint32_t Since(component::ComponentCore& core, platform::Tick start) {
    return Now(core) - start;
}

// Resets a block for a read at startFrame without logging.
inline void ResetBlock(device::ReadBlock& block, std::int32_t startFrame, std::int32_t frames) {
    block.startFrame = startFrame;
    block.numFrames = frames;
    block.bytesRead = 0;
    block.dataOffset = 0;
}

// A cache-flushing read; its result is of no interest.
inline void CacheFlushRead(component::ComponentCore& core, device::ReadBlock& block, std::int32_t startFrame,
                           std::int32_t frames) {
    ResetBlock(block, startFrame, frames);
    core.CheckManager();
    device::ReadCDAudioLBA(core.state().cdHandle, block);
}

// Overlap and jitter sectors of the handle (the preset's, as the handle got them).
struct SyncSizes {
    std::uint8_t overlap;
    std::uint8_t jitter;
};
SyncSizes HandleSyncSizes(component::ComponentCore& core);

// How many sectors of the track the block at c stands for: the sectors it
// delivers when read, and those that its silence or its cut replaces. An
// unreadable block is replaced by silence of its own length: n, or F - J for
// a synchronised block (F sectors would silence J readable ones after it).
inline std::int32_t NominalSectors(std::int32_t n, std::int32_t framesPerRead, bool synchronised,
                                   const device::ReadBlock& overlap, SyncSizes sizes, std::uint32_t c) {
    if (synchronised && HasTailEndingAt(overlap, sizes.overlap, c) && c >= sizes.jitter) {
        return std::max(1, std::min(n, framesPerRead - sizes.jitter));
    }
    return n;
}

// Whether the last block of a track may read a sector past the track: only
// when that sector is on the disc (before the lead-out of the TOC read last),
// since a drive refuses reads beyond it.
inline bool MayReadPastEnd(const component::ComponentState& s, std::uint32_t endSector) {
    const device::TocRecord& toc = s.toc;
    if (toc.lastTrack < toc.firstTrack) {
        return false;
    }
    const std::size_t leadOut = std::size_t{toc.lastTrack} - toc.firstTrack + 1;
    if (leadOut >= toc.entries.size()) {
        return false;
    }
    return std::uint64_t{endSector} + 1 <= toc.entries[leadOut].Lba();
}

// The action on a block that failed all its attempts.
enum class FailedBlock { Stop, Silence, Cut, Unknown };
inline FailedBlock ClassifyAction(std::int32_t onErrorAction) {
    switch (onErrorAction) {
    case component::STOPGRAB:
        return FailedBlock::Stop;
    case component::SILENCE:
    case component::CORRECT:
        return FailedBlock::Silence;
    case component::CUT:
        return FailedBlock::Cut;
    default:
        return FailedBlock::Unknown;
    }
}

} // namespace kv::extract::detail
