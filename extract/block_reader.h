// The block reader: reads the next block of the open track with retries,
// cache flushing, manager reloads, the error action, safe-mode rests and
// pacing to the set speed, and refills the streaming read-ahead buffer.
#pragma once
#include <cstdint>
#include <optional>

#include "device/cd_handle.h"
#include "device/read_block.h"
#include "extract/overlap.h"

namespace kv::component {
class ComponentCore;
}

namespace kv::extract {

// The stream a read loop works for. A loop that finds it gone (CloseTrack,
// perhaps followed by another OpenTrack, from an event handler) or cancelled
// stops without touching the blocks again.
struct StreamTicket {
    component::ComponentCore* core;
    std::uint32_t generation;
};
StreamTicket TicketFor(component::ComponentCore& core);
// cancelRequested set, operationInProgress clear, or the stream replaced.
bool Cancelled(const StreamTicket& ticket);

// Resets a block for a read of n sectors and logs it.
void BufInit(component::ComponentCore& core, device::ReadBlock& block, std::int32_t n);

// Refills the grab buffer from currentSector until at least n sectors were
// obtained, the track's end is reached, a stopping action ends the read or
// the read is cancelled. Every sector up to endSector is read; the last block
// shrinks to what remains. The overlap tail is kept from one refill to the
// next, so synchronised presets synchronise across refills too.
void FillGrabBuffer(component::ComponentCore& core, std::int32_t n);

// Reads the block at currentSector into readBlock and moves currentSector
// past it, unless a stopping action or a cancellation ends the read.
void ReadMethod(component::ComponentCore& core);

// The synchronised read on a handle: bad handle -7, no match -15 (result 4).
// It reads through the handle's own read routine with the handle's overlap
// and jitter sectors; a block whose request reaches endSector delivers exactly
// up to it.
std::int32_t ReadCDAudioLBASynced(device::CdHandle handle, device::ReadBlock& block,
                                  device::ReadBlock& overlap, std::uint32_t endSector,
                                  bool readPastEnd = true);
// As above, telling a failed read from a failed match.
SyncOutcome ReadSyncedOnHandle(device::CdHandle handle, device::ReadBlock& block, device::ReadBlock& overlap,
                               std::uint32_t endSector, bool readPastEnd);
// The same with a tail of overlapFrames sectors in place of the handle's,
// compared as tailCompare asks.
SyncOutcome ReadSyncedOnHandle(device::CdHandle handle, device::ReadBlock& block, device::ReadBlock& overlap,
                               std::optional<std::uint8_t> overlapFrames, std::uint32_t endSector,
                               bool readPastEnd, TailCompare tailCompare = TailCompare::MaySkipFirst);

// Nominal ms of one block of framesPerRead sectors at driveSpeed, truncated.
std::uint32_t PerReadTime(std::int32_t framesPerRead, std::int32_t driveSpeed);

} // namespace kv::extract
