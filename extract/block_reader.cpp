/*
 * Reads the open track block by block and gathers the blocks in the read-ahead buffer.
 * FillGrabBuffer runs the loop: it has ReadMethod read one block, checks for cancellation and
 * lastError, then appends what readBlock holds to grabBuffer. ReadMethod makes a plain or a
 * synchronised read, repeats it within the retry budget and applies the error action when that is
 * spent. Both work on the component's shared stream state, which event handlers can change during
 * a read, so a ticket taken at entry is checked along the way.
 */
#include "extract/block_reader.h"

#include <cstring>

#include "core/component_core.h"
#include "device/device_state.h"
#include "extract/read_attempt.h"
#include "extract/reader_common.h"

namespace kv::extract {

using component::ComponentCore;
using namespace detail;

namespace detail {

// The sizes stored on the open handle win; the component's own settings serve only when the handle
// has no record.
SyncSizes HandleSyncSizes(ComponentCore& core) {
    if (const device::CdHandleRecord* record = device::FindHandle(core.state().cdHandle)) {
        return {static_cast<std::uint8_t>(record->overlapFrames),
                static_cast<std::uint8_t>(record->jitterFrames)};
    }
    return {core.state().overlapFrames, core.state().jitterFrames};
}

} // namespace detail

StreamTicket TicketFor(ComponentCore& core) {
    return {&core, core.state().stream.streamGeneration};
}

// The generation test catches a track closed and reopened from a handler: the new stream may look
// active and not cancelled, yet the old loop must not write to its blocks.
bool Cancelled(const StreamTicket& ticket) {
    const component::ComponentState& s = ticket.core->state();
    return s.stream.cancelRequested || s.operationInProgress == 0 ||
           s.stream.streamGeneration != ticket.generation;
}

void BufInit(ComponentCore& core, device::ReadBlock& block, std::int32_t n) {
    core.LogTextNumber("BufInit Method. Num frames:", n);
    block.startFrame = 0;
    block.numFrames = n;
    block.bufferSize = n * device::kFrameBytes;
    block.bytesRead = 0;
    block.status = 0;
    block.dataOffset = 0;
    core.LogText("BufInit Method End.");
    core.LogBlank();
}

// 26 sectors at speed 32 give 26 / 2400 * 1000 = 10.83, so 10 ms. A speed of 0 or less gives 0
// instead of a division by zero or a negative time.
std::uint32_t PerReadTime(std::int32_t framesPerRead, std::int32_t driveSpeed) {
    if (driveSpeed <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<double>(framesPerRead) / (driveSpeed * 75.0) * 1000.0);
}

SyncOutcome ReadSyncedOnHandle(device::CdHandle handle, device::ReadBlock& block, device::ReadBlock& overlap,
                               std::uint32_t endSector, bool readPastEnd) {
    return ReadSyncedOnHandle(handle, block, overlap, std::nullopt, endSector, readPastEnd);
}

SyncOutcome ReadSyncedOnHandle(device::CdHandle handle, device::ReadBlock& block, device::ReadBlock& overlap,
                               std::optional<std::uint8_t> overlapFrames, std::uint32_t endSector,
                               bool readPastEnd, TailCompare tailCompare) {
    device::CdHandleRecord* record = device::FindHandle(handle);
    if (record == nullptr) {
        device::SetDeviceLastError(device::deverr::kBadHandle);
        return SyncOutcome::ReadFailed;
    }
    const device::ReadRoutine routine = record->readRoutine;
    const SyncRequest request{overlapFrames.value_or(static_cast<std::uint8_t>(record->overlapFrames)),
                              static_cast<std::uint8_t>(record->jitterFrames), endSector, readPastEnd,
                              tailCompare};
    std::int32_t error = 0;
    const SyncOutcome outcome = ReadSynchronised(
        [handle, routine](device::ReadBlock& b) {
            return routine != nullptr ? static_cast<int>(routine(handle, b)) : device::kResultFailed;
        },
        request, block, overlap, error);
    // After ReadFailed the last error is left alone, so that whatever the read itself recorded
    // stays readable.
    if (outcome == SyncOutcome::NoMatch) {
        device::SetDeviceLastError(error);
    }
    return outcome;
}

std::int32_t ReadCDAudioLBASynced(device::CdHandle handle, device::ReadBlock& block,
                                  device::ReadBlock& overlap, std::uint32_t endSector, bool readPastEnd) {
    return ReadSyncedOnHandle(handle, block, overlap, endSector, readPastEnd) == SyncOutcome::Read
               ? device::kResultOk
               : device::kResultFailed;
}

namespace {

// The safe-mode rest after an attempt. False when cancelled during it.
bool RestAfterAttempt(const StreamTicket& ticket, bool plain) {
    ComponentCore& core = *ticket.core;
    component::ComponentState& s = core.state();
    if (s.safeMode != 1 || !RestIsDue(core, s.stream.grabPeriodStart)) {
        return true;
    }
    const platform::Tick t0 = Now(core);
    if (plain) {
        core.LogText("Cool Down Drive");
    }
    if (Cancelled(ticket)) {
        return false;
    }
    return CoolDown(core, t0, s.stream.grabPeriodStart, [&] {
        if (!Cancelled(ticket)) {
            return true;
        }
        if (plain) {
            core.LogText("Cancel Grab!");
        }
        return false;
    });
}

} // namespace

// Leaves its outcome in the state. After a block that was read, silenced or cut, currentSector has
// moved on; after a stopping or unknown action lastError is set and currentSector stays. A
// cancellation sets neither, so the caller must ask Cancelled itself.
void ReadMethod(ComponentCore& core) {
    const StreamTicket ticket = TicketFor(core);
    const std::uint32_t epoch = core.driverEpoch();
    component::ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    if (Cancelled(ticket) || !st.readBlock || !st.overlapBlock || !st.cacheFlushBlock) {
        return;
    }
    st.readStartTick = Now(core);
    const std::int32_t f = s.framesPerRead;
    const bool plain = s.readMode != 1;

    if (s.grabModePreset == component::PARANOID) {
        CacheFlushRead(core, *st.cacheFlushBlock, 0, f);
    }

    const std::uint32_t c = st.currentSector;
    // The last block shrinks to what is left: with framesPerRead 26 and 10 sectors to go, n is 10.
    // The subtraction is unsigned and relies on currentSector not being past endSector, which
    // FillGrabBuffer checks before it calls.
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(f), st.endSector - c));
    ResetBlock(*st.readBlock, static_cast<std::int32_t>(c), n);
    const SyncSizes sizes = HandleSyncSizes(core);
    const std::int32_t nominal = NominalSectors(n, f, !plain, *st.overlapBlock, sizes, c);

    const std::int32_t retries = s.onErrorRetries;
    // With 5 retries there are 6 attempts. The first runs with attemptsLeft at 6, so the retry
    // steps below, taken at 5 or less, skip it.
    std::int32_t attemptsLeft = retries + 1;
    std::int32_t sinceReload = 0;
    bool read = false;
    SyncAttempts synced(s, st.endSector);
    bool cancelled = false;
    bool shortEnd = false;
    while (!read && attemptsLeft > 0) {
        ++sinceReload;
        if (Cancelled(ticket)) {
            if (plain) {
                core.LogText("Cancel Grab!");
            }
            cancelled = true;
            break;
        }
        if (plain) {
            core.LogText("Read.");
        }
        if (attemptsLeft <= retries) {
            // A retry first reads from sector 0 into the scratch block, to push the failed sectors
            // out of the drive's cache. The result of that read is not looked at.
            ResetBlock(*st.cacheFlushBlock, 0, f);
            SleepMs(core, 50);
            core.CheckManager();
            device::ReadCDAudioLBA(s.cdHandle, *st.cacheFlushBlock);
            core.FireGrabRetry();
            // The handler can close the driver or the track. The epoch is compared first because a
            // driver change must leave an error in lastError, while a cancellation returns without
            // one.
            if (core.driverEpoch() != epoch) {
                // The driver was closed or opened again from the handler:
                // no handle of this read is left to use.
                s.lastError = component::INVALIDOPERATION;
                core.LogText("Leave Read Method!");
                return;
            }
            if (Cancelled(ticket)) {
                if (plain) {
                    core.LogText("Cancel Grab!");
                }
                cancelled = true;
                break;
            }
        }
        // A false here, like a missing handle below, ends the attempts without marking a
        // cancellation, so the block still goes on to the error action.
        if (!ReloadIfDue(core, sinceReload, attemptsLeft, retries)) {
            break;
        }
        core.CheckManager();
        if (s.cdHandle == 0) {
            break;
        }
        if (plain) {
            read = device::ReadCDAudioLBA(s.cdHandle, *st.readBlock) == device::kResultOk;
            core.LogText("End Read. Check Time.");
        } else {
            read = synced.Attempt(s.cdHandle, *st.readBlock, *st.overlapBlock, c, n) == SyncOutcome::Read;
        }
        if (!RestAfterAttempt(ticket, plain)) {
            cancelled = true;
            break;
        }
        --attemptsLeft;
    }

    // The blocks may belong to another stream by now, so this returns before touching them and
    // applies no error action.
    if (cancelled || Cancelled(ticket)) {
        core.LogText("Leave Read Method!");
        return;
    }
    device::ReadBlock& block = *st.readBlock;
    // When the attempts are spent, a synchronised read may still be completed with a short end. It
    // then counts as read, so no error action runs, but its nominal sectors are still added to
    // errorFrames.
    if (!read && synced.CompleteShort(block, *st.overlapBlock, c, n)) {
        read = true;
        shortEnd = true;
    }
    if (read) {
        st.currentSector += static_cast<std::uint32_t>(block.numFrames);
        // Rounds down to whole 4-byte stereo samples: 4707 bytes become 4704.
        block.bytesRead &= ~3;
        if (shortEnd) {
            st.errorFrames += nominal;
        }
    } else {
        st.errorFrames += nominal;
        // Cleared first so that Silence and Cut, which set no error, let FillGrabBuffer go on;
        // another value makes it return.
        s.lastError = component::NOERRORS;
        switch (ClassifyAction(s.onErrorAction)) {
        case FailedBlock::Stop:
            s.lastError = component::INVALIDOPERATION;
            break;
        case FailedBlock::Silence:
            // Silence of the block's own length, so nothing around it is lost.
            std::memset(block.data(), 0, static_cast<std::size_t>(nominal) * device::kFrameBytes);
            ResetBlock(block, static_cast<std::int32_t>(c), nominal);
            block.bytesRead = nominal * device::kFrameBytes;
            st.currentSector += static_cast<std::uint32_t>(nominal);
            break;
        case FailedBlock::Cut:
            // With 0 sectors the block adds nothing to obtained, so FillGrabBuffer reads further
            // blocks in its place.
            ResetBlock(block, static_cast<std::int32_t>(c), 0);
            st.currentSector += static_cast<std::uint32_t>(nominal);
            break;
        case FailedBlock::Unknown:
            s.lastError = component::INPDRIVER;
            break;
        }
    }
    // Signed 64-bit arithmetic keeps a slow read from wrapping: 10 ms planned and 25 ms spent give
    // -15, so there is no sleep.
    const std::int64_t wait = std::int64_t{st.perReadTime} - std::int64_t{Since(core, st.readStartTick)};
    if (wait > 0) {
        SleepMs(core, static_cast<std::uint32_t>(wait));
    }
}

void FillGrabBuffer(ComponentCore& core, std::int32_t n) {
    const StreamTicket ticket = TicketFor(core);
    component::ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    if (Cancelled(ticket) || !st.grabBuffer || !st.readBlock) {
        core.LogText("Leave Fill Grab Buffer!");
        return;
    }
    // Restores the flag on every way out, early returns included, and to its former value, so a
    // nested call does not clear it for the outer one.
    struct Running {
        bool& flag;
        bool was;
        ~Running() { flag = was; }
    } running{st.blockReadRunning, st.blockReadRunning};
    st.blockReadRunning = true;
    BufInit(core, *st.grabBuffer, n + 27);
    st.grabBuffer->startFrame = static_cast<std::int32_t>(st.currentSector);
    BufInit(core, *st.readBlock, s.framesPerRead);

    std::int32_t obtained = 0;
    while (obtained < n) {
        if (st.currentSector >= st.endSector) {
            st.endOfTrackReached = true;
            break;
        }
        if (Cancelled(ticket)) {
            core.LogText("Leave Fill Grab Buffer!");
            return;
        }
        ReadMethod(core);
        core.LogText("Read Method Return");
        if (Cancelled(ticket)) {
            core.LogText("Leave Fill Grab Buffer!");
            return;
        }
        if (s.lastError != component::NOERRORS) {
            return;
        }
        device::ReadBlock& block = *st.readBlock;
        device::ReadBlock& buffer = *st.grabBuffer;
        const std::int32_t room = st.grabBufferCapacity - buffer.bytesRead;
        const std::int32_t bytes = std::min(block.bytesRead, room);
        if (bytes > 0) {
            std::memcpy(buffer.data() + buffer.bytesRead, block.data() + block.dataOffset,
                        static_cast<std::size_t>(bytes));
            buffer.bytesRead += bytes;
        }
        obtained += block.numFrames;
        core.LogTextNumber("dwCurrent = ", static_cast<std::int32_t>(st.currentSector));
        core.LogTextNumber("dwEnd = ", static_cast<std::int32_t>(st.endSector));
        if (st.currentSector >= st.endSector) {
            st.endOfTrackReached = true;
            break;
        }
        // This can end the refill before n sectors are obtained: with framesPerRead 26, going on
        // takes at least 27 free sectors.
        if (room - bytes < (s.framesPerRead + 1) * device::kFrameBytes) {
            break; // the next block might not fit
        }
    }
}

} // namespace kv::extract
