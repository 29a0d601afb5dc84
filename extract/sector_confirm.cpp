/*
 * Reads a single sector twice and hands it on only when both readings agree byte for byte. Where a
 * known earlier sector is close enough, each reading uses it as a one-sector tail, so the position
 * comes from matching audio and not from the drive's own addressing. A reading that fails or does
 * not deliver the sector ends the confirmation with no value.
 */
#include "extract/sector_confirm.h"

#include <algorithm>
#include <cstring>

#include "extract/block_reader.h"
#include "extract/reader_common.h"

namespace kv::extract::detail {
namespace {

std::optional<SectorBytes> ReadSectorOnce(component::ComponentCore& core, std::uint32_t s,
                                          const Anchor& anchor, std::uint32_t endSector) {
    component::ComponentState& state = core.state();
    // The order matters: the sectors are unsigned, so the gap is meaningful only once the anchor
    // is known to lie before s.
    const bool aligned = !anchor.bytes.empty() && anchor.sector < s && s - anchor.sector <= kMaxAnchorGap;
    // Aligned, the read delivers every sector after the anchor up to s, and
    // one more where the track has it, so that a drive landing late still
    // delivers s whole.
    const std::uint32_t from = aligned ? anchor.sector + 1 : s;
    // With the anchor at 100 and s at 103, from is 101 and four sectors are wanted, 101 to 104;
    // with endSector 104 only three. s must lie before endSector, or the subtraction can wrap.
    const std::uint32_t wanted = std::min(s - from + 2, endSector - from);
    const std::int32_t jitter = HandleSyncSizes(core).jitter;
    // Room for the wanted sectors, the J sectors by which a synchronised read starts early, and
    // the one it may take past the track's end.
    device::ReadBlockPtr block = device::AllocateReadBlock(static_cast<std::int32_t>(wanted) + jitter + 1);
    device::ReadBlockPtr tail = device::AllocateReadBlock(1);
    if (!block || !tail) {
        return std::nullopt;
    }
    ResetBlock(*block, static_cast<std::int32_t>(from), static_cast<std::int32_t>(wanted));
    if (aligned) {
        std::memcpy(tail->data(), anchor.bytes.data(), device::kFrameBytes);
        // The tail then ends at from, which is what makes the read a synchronised one.
        tail->startFrame = static_cast<std::int32_t>(anchor.sector);
        tail->numFrames = 1;
        tail->bytesRead = device::kFrameBytes;
    }
    core.CheckManager();
    if (state.cdHandle == 0 || ReadSyncedOnHandle(state.cdHandle, *block, *tail, std::uint8_t{1}, endSector,
                                                  MayReadPastEnd(state, endSector)) != SyncOutcome::Read) {
        return std::nullopt;
    }
    // For s 103 read from 101 this is 2, the third sector delivered. A displaced read can deliver
    // fewer than wanted.
    const std::int64_t at = std::int64_t{s} - block->startFrame;
    if (at < 0 || at >= block->numFrames) {
        return std::nullopt; // the sector is not among those delivered
    }
    SectorBytes bytes;
    std::memcpy(bytes.data(), block->data() + block->dataOffset + at * device::kFrameBytes, bytes.size());
    return bytes;
}

} // namespace

std::optional<SectorBytes> ReadSectorTwice(component::ComponentCore& core, std::uint32_t s,
                                           const Anchor& anchor, std::uint32_t endSector,
                                           const std::function<void()>& flush) {
    flush();
    const std::optional<SectorBytes> first = ReadSectorOnce(core, s, anchor, endSector);
    if (!first) {
        return std::nullopt;
    }
    // Without this flush the drive could answer from its cache, and two equal readings would prove
    // nothing.
    flush();
    const std::optional<SectorBytes> second = ReadSectorOnce(core, s, anchor, endSector);
    if (!second || *second != *first) {
        return std::nullopt;
    }
    return first;
}

} // namespace kv::extract::detail
