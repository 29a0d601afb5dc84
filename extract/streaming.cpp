/*
 * Hands out one CD track as 16-bit stereo samples through a read-ahead buffer, with its state kept
 * in the component's StreamState. OpenTrack claims the drive, allocates the blocks and fills
 * grabBuffer; ReadTrack copies from it at dataOffset and refills it when less than one sample is
 * left; SeekTrack only moves currentSector and marks the buffer as used up. CloseTrack cancels a
 * running read, waits for streamLock and frees the blocks. A handler may close the track during a
 * refill, so streamGeneration or the driver epoch is compared after it.
 */
#include "extract/streaming.h"

#include <cstring>

#include "automation/types.h"
#include "device/drive_commands.h"
#include "extract/block_reader.h"
#include "extract/grab_presets.h"
#include "extract/read_attempt.h"
#include "extract/reader_common.h"
#include "extract/spin_up.h"
#include "platform/cd_sector.h"

namespace kv::extract {

using component::ComponentCore;
using component::ComponentState;
using namespace detail;

namespace {

void LogMethodStart(ComponentCore& core, std::string_view title) {
    core.LogText(component::kLogRule);
    core.LogText(title);
    core.LogBlank();
}

void LogMethodEnd(ComponentCore& core, std::string_view title) {
    core.LogBlank();
    core.LogText(title);
    core.LogText(component::kLogRule);
}

// Also right for a half-finished allocation, as resetting an empty pointer does nothing. The
// capacity is cleared with grabBuffer so that it never describes a freed block.
void FreeStreamBlocks(component::StreamState& st) {
    st.readBlock.reset();
    st.overlapBlock.reset();
    st.cacheFlushBlock.reset();
    st.grabBuffer.reset();
    st.grabBufferCapacity = 0;
}

} // namespace

// On success operationInProgress stays 1 and the media timer stays stopped until CloseTrack;
// ReadTrack hands out nothing without that flag, and a second OpenTrack gets BUSY.
Hresult OpenTrack(ComponentCore& core, std::int32_t trackNum) {
    ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    LogMethodStart(core, "\tMethod OpenTrack:");
    s.lastError = component::NOERRORS;
    core.OpenIfClosed();
    st.cancelRequested = false;

    core.LogText("Media State");
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    core.LogText("Status");
    if (s.operationInProgress != 0) {
        return core.ReportError(component::BUSY);
    }
    s.operationInProgress = 1;
    bool timerStopped = false;
    // Gives back what was claimed so far. The timer is armed again only if this call stopped it;
    // blocks already allocated must be freed by the caller first.
    const auto fail = [&](std::int32_t code) {
        s.operationInProgress = 0;
        st.streamLock.reset();
        if (timerStopped) {
            core.ArmMediaTimer();
        }
        return core.ReportError(code);
    };

    core.LogText("SCSI Manager");
    core.LogText("trackNum");
    // Track numbers count from 1, trackIndex from 0. With a trackCount of 0 every number is
    // refused.
    if (trackNum > s.trackCount || trackNum < 1) {
        return fail(component::INVALIDPARAM);
    }
    core.LogText("Test");
    // The handle is released before the manager it was made under is unloaded, and made again only
    // once the manager is back.
    core.ReleaseCdHandle();
    core.UnloadScsiManager();
    s.trackIndex = trackNum - 1;
    st.streamLock = std::make_shared<std::recursive_mutex>();

    core.LoadScsiManager();
    if (s.managerLoaded == 0) {
        return fail(component::ASPIDRIVER);
    }
    core.CreateCdHandle();
    if (s.cdHandle == 0) {
        return fail(component::INVALIDOPERATION);
    }
    core.LogTextNumber("Track: ", trackNum);
    if (s.lockTrayDuringGrab != 0) {
        core.LogText("Lock Drive");
        device::LockMedium(s.cdHandle, 1);
    }
    core.StopMediaTimer();
    timerStopped = true;

    const component::TrackEntry& track = s.trackTable.entries[static_cast<std::size_t>(s.trackIndex)];
    st.firstSector = track.firstSector;
    // endSector is one past the last sector: first 1000 and count 200 give 1200, with 1199 the
    // last one read. A negative count is taken as 0, so the end never lies before the start.
    st.endSector = track.firstSector + static_cast<std::uint32_t>(std::max(track.sectorCount, 0));
    st.currentSector = st.firstSector;
    core.LogTextNumber("First Track Block:", static_cast<std::int32_t>(st.firstSector));
    core.LogTextNumber("Last  Track Block:", static_cast<std::int32_t>(st.endSector));

    core.LogText("Allocate Internal Buffer Memory");
    const std::int32_t f = s.framesPerRead;
    st.readBlock = device::AllocateReadBlock(f);
    st.overlapBlock = device::AllocateReadBlock(f);
    st.cacheFlushBlock = device::AllocateReadBlock(f);
    if (!st.readBlock || !st.overlapBlock || !st.cacheFlushBlock) {
        FreeStreamBlocks(st);
        return fail(component::MEMORY);
    }
    BufInit(core, *st.readBlock, f);
    if (s.readMode == 1) {
        BufInit(core, *st.overlapBlock, f);
    }
    if (s.grabModePreset == component::PARANOID || s.grabModePreset == component::PLAY) {
        core.LogText("Kill Drive Cache data");
        BufInit(core, *st.cacheFlushBlock, f);
    }

    core.LogTextNumber("Set CD Speed in:", s.driveSpeed);
    device::SetCdSpeed(s.cdHandle, s.driveSpeed * 176 + 5);
    st.perReadTime = PerReadTime(f, s.driveSpeed);
    // Taken before the spin-up, so that time counts towards the period after which ReadTrack lets
    // the drive rest in safe mode.
    st.grabPeriodStart = Now(core);

    if (s.spinUpTime != 0) {
        core.LogText("Spin Up Drive");
        SpinUp(core, st.perReadTime);
    }

    // Set again so that the prebuffer begins at the track's first sector, whatever the spin-up
    // left here.
    st.currentSector = st.firstSector;
    st.grabBuffer = device::AllocateReadBlock(61 * f);
    if (!st.grabBuffer) {
        FreeStreamBlocks(st);
        return fail(component::MEMORY);
    }
    st.grabBufferCapacity = st.grabBuffer->bufferSize;
    s.lastError = component::NOERRORS;
    // Set before the prebuffer is filled, so that a handler calling CloseTrack meanwhile gets past
    // its trackOpen check.
    st.trackOpen = true;
    st.endOfTrackReached = false;
    // CloseTrack counts this up too. The copy taken before the prebuffer therefore shows
    // afterwards whether grabBuffer still belongs to this call; if not, nothing more of the stream
    // may be touched.
    ++st.streamGeneration;
    const std::uint32_t generation = st.streamGeneration;

    core.LogText("Prebuffering Track Data for Read");
    FillGrabBuffer(core, f);
    if (st.streamGeneration != generation || !st.grabBuffer) {
        return automation::S_OK; // closed from an event handler meanwhile
    }

    st.grabBuffer->dataOffset = 0;
    st.trackDrained = false;
    st.cancelRequested = false;
    // A prebuffer that already read up to the end keeps that knowledge.
    st.endOfTrackReached = st.currentSector >= st.endSector;
    LogMethodEnd(core, "\tMethod OpenTrack complete.");
    return automation::S_OK;
}

// Fixes the number of samples first, then alternates between copying from grabBuffer and refilling
// it until that number is reached, the track ends, a cancel is seen or a refill fails for good.
Hresult ReadTrack(ComponentCore& core, std::int32_t nSamples, std::vector<std::int16_t>& samples) {
    ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    samples.clear();
    LogMethodStart(core, "\tMethod ReadTrack:");
    s.lastError = component::NOERRORS;
    core.OpenIfClosed();

    // A cancel still pending is not an error: the call succeeds and samples stays empty.
    if (st.cancelRequested) {
        return automation::S_OK;
    }
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::INVALIDOPERATION);
    }
    // streamLock is recursive and would let a handler on the same thread straight through, so this
    // flag has to stop a nested call.
    if (st.blockReadRunning) {
        return core.ReportError(component::BUSY); // called from a handler of the running refill
    }
    if (!st.trackOpen || s.operationInProgress == 0 || nSamples <= 0 || !st.streamLock) {
        return automation::S_OK;
    }
    // Held to the end, also should CloseTrack drop the object's reference.
    const std::shared_ptr<std::recursive_mutex> lock = st.streamLock;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // Both are taken before the first refill, so that comparing them later shows what changed
    // while a handler ran.
    const StreamTicket ticket = TicketFor(core);
    const std::uint32_t epoch = core.driverEpoch();

    if (s.managerLoaded == 0 || s.cdHandle == 0) {
        core.LoadScsiManager();
        core.CreateCdHandle();
        if (s.managerLoaded == 0 || s.cdHandle == 0) {
            return core.ReportError(component::ASPIDRIVER);
        }
    }
    s.lastError = component::NOERRORS;
    device::ReadBlock* buffer = st.grabBuffer.get();
    // Samples still to come: the sectors not yet read plus the unread part of the buffer. With
    // 2352-byte sectors, 10 sectors and 1176 unread bytes give 24696 / 4 = 6174. currentSector
    // must not pass endSector, or the unsigned difference wraps.
    const std::uint32_t remaining =
        ((st.endSector - st.currentSector) * static_cast<std::uint32_t>(device::kFrameBytes) +
         static_cast<std::uint32_t>(buffer->bytesRead - buffer->dataOffset)) /
        4;
    core.LogTextNumber("SamplReminder = ", static_cast<std::int32_t>(remaining));
    if (remaining == 0 || st.trackDrained) {
        core.LogText("End Of track Reached.");
        return automation::S_OK;
    }
    std::uint32_t n = static_cast<std::uint32_t>(nSamples);
    // With 1000 samples left, a request for 4096 is cut to 1000 and marks the track drained, so
    // the next call returns empty. A request for exactly 1000 does not set the mark; the next call
    // then finds remaining at 0.
    const bool drains = remaining < n;
    if (drains) {
        n = remaining;
    }
    core.LogTextNumber("nSamples = ", static_cast<std::int32_t>(n));
    st.errorFrames = 0;
    // A request the memory can't hold fails here (MEMORY at the interface)
    // and leaves the track where it was, not drained.
    samples.assign(static_cast<std::size_t>(n) * 2, 0);
    st.trackDrained = st.trackDrained || drains;
    core.LogTextNumber("Samples to Read:", static_cast<std::int32_t>(n));

    // The vector counts 16-bit values, the loop counts bytes: n samples are 2n values and 4n
    // bytes. Where the loop breaks off early, the part not reached keeps its zeros.
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
    const std::size_t wanted = static_cast<std::size_t>(n) * 4;
    std::size_t copied = 0;
    const auto cancelledCall = [&] {
        core.LogText("Read Track Cancelled!");
        samples.clear();
        core.LogText("Return ReadTrack");
        return automation::S_OK;
    };
    while (copied < wanted) {
        if (Cancelled(ticket)) {
            return cancelledCall();
        }
        // Fetched anew on each pass, after the cancel check, because a pointer kept across a
        // refill may refer to a block that CloseTrack has freed.
        buffer = st.grabBuffer.get();
        const std::int32_t unread = buffer->bytesRead - buffer->dataOffset;
        if (unread < 4) {
            core.LogText("Prebuffer New Block Data");
            core.LogTextNumber("Current Track Block to Read Internal Buffer:",
                               static_cast<std::int32_t>(st.currentSector));
            if (st.endOfTrackReached) {
                core.LogText("Current Internal Buffer is last!");
                break;
            }
            FillGrabBuffer(core, s.framesPerRead);
            // Checked before the buffer is touched again. copied counts bytes, so 4000 bytes leave
            // 2000 values, which is 1000 stereo samples.
            if (core.driverEpoch() != epoch) {
                // Closed or opened again from a handler: the read has no
                // handle left, whatever it copied so far.
                samples.resize(copied / 2);
                return core.ReportError(component::INVALIDOPERATION);
            }
            if (Cancelled(ticket)) {
                core.LogText("Read Track Cancelled!");
                core.LogText("Return ReadTrack");
                return automation::S_OK; // with the samples copied so far
            }
            buffer = st.grabBuffer.get();
            core.LogTextNumber("Grab Buffer Len (bytes): ", buffer->bytesRead);
            // Cuts a partial sample off the end, 4703 bytes to 4700, so that left and right stay
            // in step.
            buffer->bytesRead &= ~3;
            buffer->dataOffset = 0;
            if (s.safeMode != 0 && RestIsDue(core, st.grabPeriodStart)) {
                core.LogText("Cool Down the Drive.");
                if (!CoolDown(core, Now(core), st.grabPeriodStart, [&] { return !Cancelled(ticket); })) {
                    return cancelledCall();
                }
            }
            // Only these two errors end the copying. With another one the loop goes on, and
            // whatever lastError holds at the end becomes the result.
            if (s.lastError == component::INVALIDOPERATION || s.lastError == component::INPDRIVER) {
                break;
            }
        } else {
            // Whole samples only; nothing else runs between two of them.
            const std::size_t take =
                std::min(static_cast<std::size_t>(unread) & ~std::size_t{3}, wanted - copied);
            // take is at least 4, since unread is, and wanted and copied are multiples of 4; each
            // pass therefore gets further and no sample is split.
            std::memcpy(out + copied, buffer->data() + buffer->dataOffset, take);
            buffer->dataOffset += static_cast<std::int32_t>(take);
            copied += take;
        }
    }

    // errorFrames was zeroed at the start of this call, so the event speaks for this call alone.
    // Calls that were cancelled or lost the driver have returned above without it.
    if (st.errorFrames != 0) {
        core.LogText("There was an error frames!");
        core.FireEndReadTrack(1);
    } else {
        core.FireEndReadTrack(0);
    }
    LogMethodEnd(core, "\tMethod ReadTrack complete.");
    core.LogFlush();
    if (s.lastError == component::NOERRORS) {
        return automation::S_OK;
    }
    return core.ReportError(s.lastError);
}

// Nothing is read here: the new position takes effect at the next ReadTrack, whose refill starts
// at currentSector. Reading moves by whole sectors.
Hresult SeekTrack(ComponentCore& core, std::int32_t nSamples, std::int32_t origin,
                  std::int32_t& currentSamples) {
    ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    core.LogText(component::kLogRule);
    core.LogTextNumber("\tMethod SeekTrack. Parameter nSamples = ", nSamples);
    core.LogBlank();
    s.lastError = component::NOERRORS;
    core.OpenIfClosed();
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    if (st.blockReadRunning) {
        return core.ReportError(component::BUSY); // called from a handler of the running refill
    }
    if (!st.trackOpen || !st.grabBuffer) {
        return core.ReportError(component::INVALIDOPERATION);
    }
    // Signed 64-bit values let a target before the track's start or far beyond its end be clamped
    // below instead of wrapping.
    const std::int64_t first = st.firstSector;
    const std::int64_t end = st.endSector;
    const std::int64_t n = nSamples;
    const device::ReadBlock& buffer = *st.grabBuffer;
    std::int64_t target = 0;
    std::int64_t position = 0;
    switch (origin) {
    case component::BEGIN_POS:
        // The division drops a part of a sector: at 588 samples a sector, n = 1000 gives first +
        // 1.
        target = first + n / platform::kSamplesPerSector;
        position = n;
        break;
    case component::END_POS:
        target = end + n / platform::kSamplesPerSector;
        position = (end - first) * platform::kSamplesPerSector + n;
        break;
    case component::CURRENT_POS:
        // Counts from what the buffer has handed out, since currentSector is already ahead by the
        // prebuffered sectors. With startFrame 1000, two sectors used and n = 588 the target is
        // 1003.
        target = std::int64_t{buffer.startFrame} + buffer.dataOffset / device::kFrameBytes +
                 n / platform::kSamplesPerSector;
        position = (std::int64_t{buffer.startFrame} - first) * platform::kSamplesPerSector +
                   buffer.dataOffset / 4 + n;
        break;
    default:
        // An unknown origin leaves before the flags, the buffer or currentSamples are changed.
        return automation::S_OK;
    }
    // Cleared so that seeking back after the end lets ReadTrack deliver again; a target at the end
    // sets the first one anew below.
    st.endOfTrackReached = false;
    st.trackDrained = false;
    // A target in the first sector counts as the start: 300 samples from the beginning report
    // position 0.
    if (target <= first) {
        target = first;
        position = 0;
    }
    if (target >= end) {
        target = end;
        position = (end - first) * platform::kSamplesPerSector;
        st.endOfTrackReached = true;
    }
    currentSamples = static_cast<std::int32_t>(position);
    st.currentSector = static_cast<std::uint32_t>(target);
    // Marks the buffer as used up. The next ReadTrack then finds nothing unread, refills at the
    // new sector, and does not count old bytes as remaining.
    st.grabBuffer->dataOffset = st.grabBuffer->bytesRead;
    // The next block starts a new stream: nothing to synchronise against.
    if (st.overlapBlock) {
        ClearOverlap(*st.overlapBlock);
    }
    LogMethodEnd(core, "\tMethod SeekTrack complete.");
    core.LogFlush();
    return automation::S_OK;
}

Hresult CloseTrack(ComponentCore& core) {
    ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    LogMethodStart(core, "\tMethod CloseTrack:");
    core.OpenIfClosed();
    s.lastError = component::NOERRORS;
    if (!st.trackOpen) {
        return core.ReportError(component::INVALIDOPERATION);
    }
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    s.operationInProgress = 0;
    // Must come before the lock is taken: a running ReadTrack holds streamLock until it returns,
    // and this flag is what makes it return early.
    st.cancelRequested = true;
    SleepMs(core, 100);
    // This reference keeps the mutex alive while it is locked. It is declared before guard, so on
    // any way out the guard lets go before the mutex can be destroyed.
    const std::shared_ptr<std::recursive_mutex> lock = st.streamLock;
    std::unique_lock<std::recursive_mutex> guard;
    if (lock) {
        guard = std::unique_lock<std::recursive_mutex>(*lock);
    }
    st.trackOpen = false;
    ++st.streamGeneration; // an interrupted ReadTrack now leaves the blocks alone
    if (s.lockTrayDuringGrab != 0) {
        core.LogText("UnLock Drive");
        device::LockMedium(s.cdHandle, 0);
    }
    core.LogText("Free Internal Buffer Memory");
    FreeStreamBlocks(st);
    s.lastError = component::NOERRORS;
    // Waits for the drive for up to 300 pauses of 120 ms, 36 seconds in all besides the tests
    // themselves. A drive that is still not ready does not keep the track from being closed.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (core.TestDriveReady()) {
            break;
        }
        SleepMs(core, 120);
    }
    s.mediaState = component::kMediaStateMediaIn;
    core.ArmMediaTimer();
    // Cleared only now, so that a ReadTrack arriving during the wait above still sees the cancel
    // and returns empty.
    st.cancelRequested = false;
    LogMethodEnd(core, "\tMethod CloseTrack complete.");
    core.LogFlush();
    // Unlocked before the object's reference is dropped, so that a thread waiting on its own copy
    // of the lock can go on.
    if (guard.owns_lock()) {
        guard.unlock();
    }
    st.streamLock.reset();
    return automation::S_OK;
}

Hresult PutGrabModePreset(ComponentCore& core, std::int32_t value) {
    ComponentState& s = core.state();
    core.LogTextNumber("PutGrabModePreset Property. Parameter:", value);
    core.LogText("Release CD Handle");
    core.OpenIfClosed();
    s.lastError = component::NOERRORS;
    // While a track is open or being grabbed the call succeeds without changing the preset, as the
    // running operation depends on the present handle and settings.
    if (s.operationInProgress != 0) {
        return automation::S_OK;
    }
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    // Looked up before anything is released, so a wrong value leaves both the old preset and the
    // CD handle in place.
    const std::optional<GrabPreset> preset = FindGrabPreset(value);
    if (!preset) {
        s.lastError = component::INVALIDPARAM;
        core.LogText("Wrong param!");
        return core.ReportError(component::INVALIDPARAM);
    }
    core.ReleaseCdHandle();
    ApplyGrabPreset(value, *preset, s);
    core.LogText(preset->name);
    core.LogText("Create CD Handle");
    SleepMs(core, 300);
    core.CreateCdHandle();
    core.LogText("PutGrabModePreset Property end.");
    core.LogBlank();
    return automation::S_OK;
}

} // namespace kv::extract
