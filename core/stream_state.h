// The streaming and grab state of one object: the blocks it owns while a
// track is open or a grab to file runs, the track window, the cancellation
// flag and the timing of the block reader. Embedded in ComponentState; the
// extraction layer works on it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/read_block.h"
#include "platform/clock.h"

namespace kv::component {

struct StreamState {
    // Owned from OpenTrack to CloseTrack, or for the run of one grab.
    device::ReadBlockPtr readBlock;       // receives each block read
    device::ReadBlockPtr overlapBlock;    // tail of the previous block (synchronised reads)
    device::ReadBlockPtr cacheFlushBlock; // target of the cache-flushing reads
    device::ReadBlockPtr grabBuffer;      // read-ahead of the streaming members
    std::int32_t grabBufferCapacity = 0;  // bytes allocated for grabBuffer's data

    // Track window, in sectors (logical block addresses).
    std::uint32_t firstSector = 0;
    std::uint32_t endSector = 0; // just past the track
    std::uint32_t currentSector = 0;
    bool endOfTrackReached = false;
    bool trackDrained = false;
    // A track is open for streaming (OpenTrack to CloseTrack). Unlike
    // operationInProgress it stays clear during a grab to file, so the
    // streaming members never reach the blocks a grab is using.
    bool trackOpen = false;

    // A refill of the read-ahead buffer runs: ReadTrack and SeekTrack called
    // from its event handlers are refused, so the reader's position and data
    // stay its own.
    bool blockReadRunning = false;

    // Set by CancelGrab and CloseTrack; every read loop stops when it sees it.
    bool cancelRequested = false;
    // Sectors of blocks that still failed after all retries; reset per ReadTrack.
    std::int32_t errorFrames = 0;

    // Recursive, so that a member called back from an event handler on the
    // same thread passes it. Shared so that a CloseTrack called from inside
    // ReadTrack can drop it while the interrupted ReadTrack still holds it.
    std::shared_ptr<std::recursive_mutex> streamLock;
    // Moves on at every OpenTrack and CloseTrack: a read loop that finds it
    // changed after an event knows its buffers are no longer its own.
    std::uint32_t streamGeneration = 0;

    // Timing of the block reader, in ms of the tick counter.
    std::uint32_t perReadTime = 0; // nominal duration of one block at the set speed
    platform::Tick readStartTick = 0;
    platform::Tick grabPeriodStart = 0; // start of the current safe-mode grab period
};

} // namespace kv::component
