#include "extract/track_to_file.h"

#include <cstring>
#include <string>
#include <vector>

#include "automation/types.h"
#include "device/drive_commands.h"
#include "extract/audio_scans.h"
#include "extract/block_reader.h"
#include "extract/read_attempt.h"
#include "extract/reader_common.h"
#include "extract/sector_confirm.h"
#include "extract/spin_up.h"
#include "extract/start_landing.h"
#include "extract/wave_file.h"
#include "platform/codepage.h"

namespace kv::extract {

using component::ComponentCore;
using component::ComponentState;
using namespace detail;

namespace {

constexpr std::size_t kMaxFileName = 1023;

// Synchronised reads that must find the track's first block where a steady
// drive puts it before that block is taken as the drive read it: enough that
// a drive jittering over a few samples rarely lands alike so many times.
constexpr int kSteadyJoinsToTrustStart = 8;

enum class GrabKind { Wave, Raw };

struct Grab {
    ComponentCore& core;
    GrabKind kind;
    StreamTicket ticket;
    std::uint32_t epoch; // the driver's, at the grab's start
    std::unique_ptr<GrabFileWriter> file;
    std::uint32_t first = 0;
    std::uint32_t end = 0; // every sector up to the track's end is grabbed
    std::int32_t sectorCount = 0;
    platform::Tick periodStart = 0;
    // The last block read ended short of the track's end in every attempt
    // and was completed with silence.
    bool shortEnd = false;
    // The tail of the last synchronised block, held back from the file until
    // the next block finds it again: a tail that is never found again was
    // read differently each time, and is not written as if it were known.
    std::vector<std::uint8_t> heldTail{};
    std::uint32_t heldFrom = 0;
    // The last sector written from the disc, for reads that align on it.
    Anchor anchor{};
    // The track's start on trial: until the first synchronised reads show
    // the drive steady, what the grab writes waits here. A drive that
    // jitters would leave the whole track at its first read's displacement;
    // the grab then starts again from a first block placed by the spread of
    // the drive's landings (placeStart).
    bool startOnTrial = false;
    std::vector<std::uint8_t> trialBytes{};
    int steadyJoins = 0;
    bool placeStart = false;

    ComponentState& s() { return core.state(); }
    component::StreamState& st() { return core.state().stream; }

    // After an event: true when a handler closed or reopened the driver,
    // which took the grab's handle and manager; the grab then fails.
    bool DriverGone() {
        // Setting lastError as a side effect matters: callers simply leave the loop, and this code
        // is what makes the result a failure rather than a plain cancel.
        if (core.driverEpoch() == epoch) {
            return false;
        }
        s().lastError = component::INVALIDOPERATION;
        return true;
    }

    std::int32_t Percent() {
        // An empty track counts as complete, which also avoids a division by zero.
        if (sectorCount <= 0) {
            return 100;
        }
        const std::int64_t done = std::int64_t{st().currentSector} - first;
        // Doubling both sides rounds to the nearest percent: 2 of 3 sectors is (400 + 3) / 6 = 67,
        // where plain division would give 66.
        return static_cast<std::int32_t>((done * 100 * 2 + sectorCount) / (std::int64_t{sectorCount} * 2));
    }

    // The safe-mode rest; false when cancelled during it.
    bool Rest() {
        if (s().safeMode != 1 || !RestIsDue(core, periodStart)) {
            return true;
        }
        return CoolDown(core, Now(core), periodStart, [this] {
            core.FireGrabBlock(Percent());
            return !DriverGone() && !Cancelled(ticket);
        });
    }

    // Edge rule of the WAVE grab: single sectors and 5-sector blocks near
    // the track's edges; never past the end.
    std::int32_t BlockLength() {
        // With framesPerRead 26 and 300 sectors, full blocks go like this: single sectors at 0 to
        // 9, fives from 10, 26 at a time from 50 to 258, fives again up to 293, then singles.
        const std::int32_t f = s().framesPerRead;
        const std::uint32_t c = st().currentSector;
        std::int32_t n = f;
        if (kind == GrabKind::Wave && s().grabModePreset != component::PLAY) {
            const std::uint32_t fromStart = c - first;
            const std::uint32_t toEnd = end - c;
            if (fromStart < 10 || toEnd < 10) {
                n = 1;
            } else if (fromStart < 50 || toEnd < 50) {
                n = 5;
            }
        }
        // The cut matters for raw and PLAY grabs too: with 10 sectors left, a block of 26 becomes
        // 10.
        return static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(n), end - c));
    }

    // True for the stretch where BlockLength shortens the blocks; these are read without
    // synchronisation. The limit of 50 must stay the same in both methods.
    bool PlainNearEdges() {
        const std::uint32_t c = st().currentSector;
        return kind == GrabKind::Wave && s().grabModePreset != component::PLAY &&
               (c - first < 50 || end - c < 50);
    }

    enum class BlockResult { Read, Failed, Cancelled, TailNotFound };

    bool Emit(std::span<const std::uint8_t> bytes) {
        if (startOnTrial) {
            trialBytes.insert(trialBytes.end(), bytes.begin(), bytes.end());
            return true;
        }
        return file->Write(bytes);
    }

    // The start stands as read: what waited goes to the file. Before any
    // retry, error action or the end, so the file's length is as it was.
    bool EndStartTrial() {
        if (!startOnTrial) {
            return true;
        }
        startOnTrial = false;
        std::vector<std::uint8_t> bytes;
        bytes.swap(trialBytes);
        if (!file->Write(bytes)) {
            s().lastError = component::FILEACCESS;
            return false;
        }
        return true;
    }

    bool CanPlaceStart() {
        const std::uint8_t o = HandleSyncSizes(core).overlap;
        return o > 0 && s().framesPerRead > o && end - first > o;
    }

    // After a synchronised read while the start is on trial: a drive seen to
    // jitter starts the track again; enough steady joins end the trial.
    bool JudgeStart() {
        if (JitterSeen(*st().overlapBlock)) {
            return StartAgainFromPlacedStart();
        }
        return ++steadyJoins < kSteadyJoinsToTrustStart || EndStartTrial();
    }

    // A first block with audio whose tail is silence beyond the next read's
    // reach: no read joins it, so none can judge where it landed (the audio
    // may be the last samples of the track before, brought in by an early
    // landing). Its place is found before the grab goes on.
    bool JudgeUnjoinedStart(const device::ReadBlock& block, std::uint32_t next) {
        const bool unjoined = next < end && IsSilentBlock(block) == 0 &&
                              !HasTailEndingAt(*st().overlapBlock, HandleSyncSizes(core).overlap, next);
        return !unjoined || StartAgainFromPlacedStart();
    }

    // The grab starts again, its first block placed by PlaceStart; nothing
    // went to the file yet. Where no block can be placed, the start stands.
    bool StartAgainFromPlacedStart() {
        if (!CanPlaceStart()) {
            return EndStartTrial();
        }
        startOnTrial = false;
        trialBytes.clear();
        heldTail.clear();
        anchor = {};
        ClearOverlap(*st().overlapBlock);
        st().currentSector = first;
        placeStart = true;
        return true;
    }

    // The track's first O sectors, read O + 1 at a time until the spread of
    // the landings settles, taken from the read that landed earliest and cut
    // to where the middle of the spread puts the disc's first sample. A read
    // of silence is taken at once: silence needs no place. Failed when no
    // comparison places a read (periodic audio) or the spread never settles:
    // the start is then not known.
    BlockResult PlaceStart() {
        const std::uint8_t o = HandleSyncSizes(core).overlap;
        const std::int32_t frames = o + 1;
        const std::size_t size = std::size_t(frames) * device::kFrameBytes;
        device::ReadBlock& block = *st().readBlock;
        std::vector<std::uint8_t> reference;
        std::vector<std::uint8_t> earliest;
        LandingSpread spread;
        for (int attempt = 0; attempt < LandingSpread::kMostReads; ++attempt) {
            if (Cancelled(ticket)) {
                return BlockResult::Cancelled;
            }
            // Each read lands afresh: the drive's cache is filled elsewhere
            // first, with a sector just after the read, of this track (a
            // short seek, and one seed replays the track whatever was read
            // before it).
            const std::uint32_t flushAt = std::min(first + static_cast<std::uint32_t>(frames), end - 1);
            CacheFlushRead(core, *st().cacheFlushBlock, static_cast<std::int32_t>(flushAt), 1);
            ResetBlock(block, static_cast<std::int32_t>(first), frames);
            core.CheckManager();
            if (s().cdHandle == 0) {
                return BlockResult::Failed;
            }
            const bool read = device::ReadCDAudioLBA(s().cdHandle, block) == device::kResultOk &&
                              block.bytesRead >= static_cast<std::int32_t>(size);
            if (!Rest()) {
                return BlockResult::Cancelled;
            }
            if (!read) {
                continue;
            }
            const std::span<const std::uint8_t> bytes(block.data() + block.dataOffset, size);
            if (IsAllZero(bytes.data(), bytes.size())) {
                return TakeStart(bytes.first(size - device::kFrameBytes));
            }
            if (reference.empty()) {
                reference.assign(bytes.begin(), bytes.end());
                earliest = reference;
                spread.Add(0);
                continue;
            }
            const std::optional<int> shift = LandingShift(reference, bytes, device::kFrameBytes / 4);
            if (!shift) {
                return BlockResult::Failed;
            }
            if (*shift < spread.Lowest()) {
                earliest.assign(bytes.begin(), bytes.end());
            }
            spread.Add(*shift);
            if (spread.Settled()) {
                const std::size_t cut = std::size_t(spread.Middle() - spread.Lowest()) * 4;
                if (cut + size - device::kFrameBytes > earliest.size()) {
                    return BlockResult::Failed;
                }
                return TakeStart(
                    std::span<const std::uint8_t>(earliest).subspan(cut, size - device::kFrameBytes));
            }
        }
        return BlockResult::Failed;
    }

    // The read block and the tail become the track's first O sectors.
    BlockResult TakeStart(std::span<const std::uint8_t> bytes) {
        const std::vector<std::uint8_t> start(bytes.begin(), bytes.end());
        device::ReadBlock& block = *st().readBlock;
        std::memcpy(block.data(), start.data(), start.size());
        block.startFrame = static_cast<std::int32_t>(first);
        block.numFrames = static_cast<std::int32_t>(start.size() / device::kFrameBytes);
        block.bytesRead = static_cast<std::int32_t>(start.size());
        block.dataOffset = 0;
        KeepConfirmedTail(start, first + static_cast<std::uint32_t>(block.numFrames));
        shortEnd = false;
        return BlockResult::Read;
    }

    bool WriteAudio(std::uint32_t from, std::span<const std::uint8_t> bytes) {
        if (!Emit(bytes)) {
            s().lastError = component::FILEACCESS;
            return false;
        }
        if (bytes.empty()) {
            return true; // a block that is all tail: the anchor stays
        }
        const std::size_t whole = bytes.size() / device::kFrameBytes;
        if (whole > 0 && bytes.size() % device::kFrameBytes == 0) {
            anchor.sector = from + static_cast<std::uint32_t>(whole) - 1;
            anchor.bytes.assign(bytes.end() - device::kFrameBytes, bytes.end());
        } else {
            anchor.bytes.clear(); // not whole sectors: nothing to align on
        }
        return true;
    }

    // Writes the held tail as it was read (before a retry, an error action or
    // the end: what the grab did before tails were held back).
    bool FlushHeldTail() {
        if (heldTail.empty()) {
            return true;
        }
        std::vector<std::uint8_t> tail;
        tail.swap(heldTail);
        return WriteAudio(heldFrom, tail);
    }

    bool HeldTailEndsAt(std::uint32_t c) const {
        return !heldTail.empty() && heldFrom + heldTail.size() / device::kFrameBytes == c;
    }

    // Writes a block that was read. A synchronised block whose tail the
    // overlap block now holds keeps the sectors of that tail back: they join
    // what was held (a block shorter than the tail leaves part of the last
    // tail in the new one), and only what lies before the new tail goes out.
    bool WriteBlock(const device::ReadBlock& block) {
        const std::span<const std::uint8_t> bytes(block.data() + block.dataOffset,
                                                  static_cast<std::size_t>(block.bytesRead));
        const std::uint8_t o = HandleSyncSizes(core).overlap;
        const auto from = static_cast<std::uint32_t>(block.startFrame);
        const auto next = from + static_cast<std::uint32_t>(block.numFrames);
        const bool holdTail =
            !shortEnd && next < end && o > 0 && next >= o &&
            bytes.size() == static_cast<std::size_t>(block.numFrames) * device::kFrameBytes &&
            HasTailEndingAt(*st().overlapBlock, o, next);
        if (!holdTail || (!heldTail.empty() && !HeldTailEndsAt(from))) {
            if (!FlushHeldTail()) {
                return false;
            }
        }
        if (!holdTail) {
            return WriteAudio(from, bytes);
        }
        if (heldTail.empty()) {
            heldFrom = from;
        }
        heldTail.insert(heldTail.end(), bytes.begin(), bytes.end());
        const std::uint32_t tailFrom = std::max(heldFrom, next - o);
        const std::size_t goingOut = std::size_t{tailFrom - heldFrom} * device::kFrameBytes;
        if (!WriteAudio(heldFrom, std::span<const std::uint8_t>(heldTail).first(goingOut))) {
            return false;
        }
        heldTail.erase(heldTail.begin(), heldTail.begin() + static_cast<std::ptrdiff_t>(goingOut));
        heldFrom = tailFrom;
        return true;
    }

    void FlushCache(std::uint32_t c, std::int32_t n) {
        if (kind == GrabKind::Wave) {
            CacheFlushRead(core, *st().cacheFlushBlock, static_cast<std::int32_t>(c) + 2000, n);
        } else {
            CacheFlushRead(core, *st().cacheFlushBlock, 0, s().framesPerRead);
        }
    }

    enum class SectorResult { Confirmed, Unconfirmed, Failed, Cancelled };

    // The attempts at one sector: a pair of reads that agree, with a retry
    // event before each pair after the first, as for a block.
    SectorResult ConfirmSector(std::uint32_t sector, SectorBytes& out) {
        const std::int32_t retries = s().onErrorRetries;
        for (std::int32_t attempt = 0; attempt <= retries; ++attempt) {
            if (attempt > 0) {
                core.FireGrabRetry();
                if (DriverGone()) {
                    return SectorResult::Failed;
                }
            }
            if (Cancelled(ticket)) {
                return SectorResult::Cancelled;
            }
            const std::optional<SectorBytes> read =
                ReadSectorTwice(core, sector, anchor, end, [this, sector] { FlushCache(sector, 1); });
            if (!Rest()) {
                return SectorResult::Cancelled;
            }
            if (read) {
                out = *read;
                return SectorResult::Confirmed;
            }
        }
        return SectorResult::Unconfirmed;
    }

    // After the block at c did not find the held tail again: from the tail's
    // first sector on, every sector is confirmed on its own; one that is not
    // gets the error action at its own place. Block reads take over again
    // past c once O sectors in a row were confirmed, with those as the tail.
    BlockResult ConfirmFromHeldTail(std::uint32_t c) {
        const std::size_t tailBytes = std::size_t{HandleSyncSizes(core).overlap} * device::kFrameBytes;
        std::uint32_t sector = heldFrom;
        heldTail.clear();
        std::vector<std::uint8_t> confirmed; // the run of confirmed sectors, its last O
        while (sector < end) {
            SectorBytes bytes{};
            switch (ConfirmSector(sector, bytes)) {
            case SectorResult::Cancelled:
                return BlockResult::Cancelled;
            case SectorResult::Failed:
                return BlockResult::Failed;
            case SectorResult::Confirmed:
                if (!WriteAudio(sector, bytes)) {
                    return BlockResult::Failed;
                }
                confirmed.insert(confirmed.end(), bytes.begin(), bytes.end());
                if (confirmed.size() > tailBytes) {
                    confirmed.erase(confirmed.begin(), confirmed.begin() + device::kFrameBytes);
                }
                break;
            case SectorResult::Unconfirmed:
                confirmed.clear();
                if (!ReplaceUnconfirmedSector()) {
                    return BlockResult::Failed;
                }
                break;
            }
            st().currentSector = ++sector;
            if (sector > c && tailBytes > 0 && confirmed.size() == tailBytes) {
                break;
            }
        }
        KeepConfirmedTail(confirmed, sector);
        return BlockResult::Read;
    }

    // The error action on one sector that no two reads agreed on.
    bool ReplaceUnconfirmedSector() {
        ComponentState& state = s();
        switch (ClassifyAction(state.onErrorAction)) {
        case FailedBlock::Stop:
        case FailedBlock::Unknown:
            state.lastError = component::INVALIDOPERATION;
            return false;
        case FailedBlock::Silence:
            if (!file->WriteSilence(device::kFrameBytes)) {
                state.lastError = component::FILEACCESS;
                return false;
            }
            return true;
        case FailedBlock::Cut:
            return true;
        }
        return true;
    }

    // The next block synchronises on the last O sectors confirmed, ending at
    // sector, when there are O of them in a row; else it reads plainly.
    void KeepConfirmedTail(const std::vector<std::uint8_t>& confirmed, std::uint32_t sector) {
        const std::uint8_t o = HandleSyncSizes(core).overlap;
        device::ReadBlock& overlap = *st().overlapBlock;
        if (o == 0 || confirmed.size() != std::size_t{o} * device::kFrameBytes ||
            overlap.bufferSize < static_cast<std::int32_t>(confirmed.size())) {
            ClearOverlap(overlap);
            return;
        }
        std::memcpy(overlap.data(), confirmed.data(), confirmed.size());
        overlap.startFrame = static_cast<std::int32_t>(sector - o);
        overlap.numFrames = o;
        overlap.bytesRead = static_cast<std::int32_t>(confirmed.size());
        overlap.dataOffset = 0;
    }

    // Tails are held back until the next block matches them. Blocks that
    // fit in the tail the next one compares (PARANOID's) read every sector
    // twice, so their tails are compared whole: else a sector would go out
    // read once. Longer blocks read most of their sectors once anyway and
    // keep the faster search.
    TailCompare HeldTailCompare() {
        const SyncSizes sizes = HandleSyncSizes(core);
        return s().framesPerRead - sizes.jitter <= sizes.overlap ? TailCompare::Whole
                                                                 : TailCompare::MaySkipFirst;
    }

    // Whole tails on a drive seen to jitter: the read block's spare sector
    // (allocated, left out of its size until now) lets a synchronised read
    // take one sector more, so an early landing still hands on a tail's
    // width. A steady drive's reads keep their size.
    void WidenReadsOnceJittered() {
        device::ReadBlock& block = *st().readBlock;
        // Bits 0-7 of numFrames reach the command block.
        const bool fits = s().framesPerRead < 255;
        if (fits && HeldTailCompare() == TailCompare::Whole && JitterSeen(*st().overlapBlock)) {
            block.bufferSize = (s().framesPerRead + 1) * device::kFrameBytes;
        }
    }

    // The attempts of one block of n sectors at currentSector.
    BlockResult ReadBlock(std::int32_t n) {
        ComponentState& state = s();
        component::StreamState& stream = st();
        const std::int32_t f = state.framesPerRead;
        const bool synchronised = state.readMode == 1;
        const auto c = static_cast<std::int32_t>(stream.currentSector);
        const std::int32_t flushFrames = kind == GrabKind::Wave ? n : f;
        ResetBlock(*stream.readBlock, c, n);
        const std::int32_t retries = state.onErrorRetries;
        std::int32_t attemptsLeft = retries + 1;
        std::int32_t sinceReload = 0;
        SyncAttempts synced(state, end, HeldTailCompare());
        shortEnd = false;
        while (attemptsLeft > 0) {
            ++sinceReload;
            if (!synchronised) {
                core.LogTextNumber("RetryNum = ", attemptsLeft);
            }
            if (attemptsLeft <= retries) {
                // The program finds a lost block by the file's length at its
                // retries: the length must be that of the block's start.
                if (!EndStartTrial() || !FlushHeldTail()) {
                    return BlockResult::Failed;
                }
                if (!synchronised) {
                    CacheFlushRead(core, *stream.cacheFlushBlock, 0, flushFrames);
                    SleepMs(core, 50);
                    core.FireGrabRetry();
                } else if (kind == GrabKind::Wave) {
                    CacheFlushRead(core, *stream.cacheFlushBlock, c + 2000, n);
                    core.FireGrabRetry();
                    core.platform().clock->Yield();
                } else {
                    CacheFlushRead(core, *stream.cacheFlushBlock, 0, f);
                    core.FireGrabRetry();
                    SleepMs(core, 50);
                }
                if (DriverGone()) {
                    return BlockResult::Failed;
                }
            }
            if (Cancelled(ticket)) {
                return BlockResult::Cancelled;
            }
            if (!ReloadIfDue(core, sinceReload, attemptsLeft, retries)) {
                return BlockResult::Failed;
            }
            core.CheckManager();
            if (state.cdHandle == 0) {
                return BlockResult::Failed;
            }
            bool read = false;
            bool tailNotFound = false;
            if (!synchronised || PlainNearEdges()) {
                read = device::ReadCDAudioLBA(state.cdHandle, *stream.readBlock) == device::kResultOk;
            } else {
                WidenReadsOnceJittered();
                const SyncOutcome outcome =
                    synced.Attempt(state.cdHandle, *stream.readBlock, *stream.overlapBlock,
                                   static_cast<std::uint32_t>(c), n);
                read = outcome == SyncOutcome::Read;
                tailNotFound = outcome == SyncOutcome::NoMatch;
            }
            if (!Rest()) {
                return BlockResult::Cancelled;
            }
            if (read) {
                return BlockResult::Read;
            }
            if (tailNotFound && attemptsLeft == retries + 1 &&
                HeldTailEndsAt(static_cast<std::uint32_t>(c))) {
                return BlockResult::TailNotFound;
            }
            --attemptsLeft;
        }
        if (synced.CompleteShort(*stream.readBlock, *stream.overlapBlock, static_cast<std::uint32_t>(c), n)) {
            shortEnd = true;
            return BlockResult::Read;
        }
        return BlockResult::Failed;
    }

    // The block loop; returns when the track is done, cancelled or failed
    // (lastError tells which).
    void Loop() {
        ReadBlocks();
        if ((!EndStartTrial() || !FlushHeldTail()) && s().lastError == component::NOERRORS) {
            s().lastError = component::FILEACCESS;
        }
    }

    void ReadBlocks() {
        ComponentState& state = s();
        component::StreamState& stream = st();
        const std::int32_t f = state.framesPerRead;
        const std::uint32_t perBlock = PerReadTime(f, state.driveSpeed);
        stream.currentSector = first;
        // The progress step stays that of a grab ending one block before the
        // track's end, although the grab now reads to the end: the events
        // come as they always did (a step of 0 below framesPerRead + 100).
        const std::int64_t progressSpan = std::int64_t{end} - f - first;
        const auto step = static_cast<std::uint32_t>(std::max<std::int64_t>(progressSpan / 100, 0));
        std::uint32_t count = 0;
        std::int32_t n = f;
        startOnTrial = state.readMode == 1 && !PlainNearEdges() && HandleSyncSizes(core).overlap > 0;
        while (stream.currentSector < end) {
            core.LogTextNumber("dwCurrent=", static_cast<std::int32_t>(stream.currentSector));
            core.LogTextNumber("dwEnd=", static_cast<std::int32_t>(end));
            const platform::Tick blockStart = Now(core);
            if (!Rest()) {
                return;
            }
            if (count >= step) {
                core.FireGrabBlock(Percent());
                if (DriverGone() || Cancelled(ticket)) {
                    return;
                }
                count = 0;
            }
            if (state.grabModePreset == component::PARANOID) {
                if (kind == GrabKind::Wave) {
                    CacheFlushRead(core, *stream.cacheFlushBlock,
                                   static_cast<std::int32_t>(stream.currentSector) + 2000, n);
                } else {
                    CacheFlushRead(core, *stream.cacheFlushBlock, 0, f);
                }
            }
            n = BlockLength();
            const std::uint32_t c = stream.currentSector;
            const std::int32_t nominal = NominalSectors(n, f, state.readMode == 1 && !PlainNearEdges(),
                                                        *stream.overlapBlock, HandleSyncSizes(core), c);
            const bool joins = state.readMode == 1 && !PlainNearEdges() &&
                               HasTailEndingAt(*stream.overlapBlock, HandleSyncSizes(core).overlap, c);
            BlockResult result = placeStart ? PlaceStart() : ReadBlock(n);
            placeStart = false;
            if (result == BlockResult::TailNotFound) {
                if (!EndStartTrial()) {
                    return;
                }
                result = ConfirmFromHeldTail(c);
                if (result == BlockResult::Cancelled || s().lastError != component::NOERRORS) {
                    return;
                }
                continue; // block reads go on where the sectors ended
            }
            if (result == BlockResult::Cancelled || s().lastError != component::NOERRORS) {
                return;
            }
            device::ReadBlock& block = *stream.readBlock;
            if (result == BlockResult::Read) {
                block.bytesRead &= ~3;
                if (!WriteBlock(block)) {
                    return;
                }
                stream.currentSector += static_cast<std::uint32_t>(block.numFrames);
                count += static_cast<std::uint32_t>(block.numFrames);
                if (startOnTrial && joins && !JudgeStart()) {
                    return;
                }
                if (startOnTrial && c == first && !JudgeUnjoinedStart(block, stream.currentSector)) {
                    return;
                }
                if (shortEnd) {
                    const FailedBlock action = ClassifyAction(state.onErrorAction);
                    if (action == FailedBlock::Stop || action == FailedBlock::Unknown) {
                        state.lastError = component::INVALIDOPERATION;
                        return;
                    }
                }
            } else {
                if (!EndStartTrial() || !FlushHeldTail()) {
                    return;
                }
                switch (ClassifyAction(state.onErrorAction)) {
                case FailedBlock::Stop:
                case FailedBlock::Unknown:
                    state.lastError = component::INVALIDOPERATION;
                    return;
                case FailedBlock::Silence:
                    // Silence of the failed block's own length.
                    if (!file->WriteSilence(static_cast<std::uint32_t>(nominal) * device::kFrameBytes)) {
                        state.lastError = component::FILEACCESS;
                        return;
                    }
                    [[fallthrough]];
                case FailedBlock::Cut:
                    stream.currentSector += static_cast<std::uint32_t>(nominal);
                    count += static_cast<std::uint32_t>(nominal);
                    break;
                }
            }
            const std::int64_t wait = std::int64_t{perBlock} - std::int64_t{Since(core, blockStart)};
            if (wait > 0) {
                SleepMs(core, static_cast<std::uint32_t>(wait));
            }
        }
    }
};

void FreeGrabBlocks(component::StreamState& st) {
    st.readBlock.reset();
    st.overlapBlock.reset();
    st.cacheFlushBlock.reset();
}

Hresult GrabTrack(ComponentCore& core, std::u16string_view fileName, GrabKind kind) {
    ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    core.LogText(kind == GrabKind::Wave ? "Grab Track To Wav" : "Grab Track To Raw");
    s.lastError = component::NOERRORS;
    core.OpenIfClosed();
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    if (s.operationInProgress != 0) {
        return core.ReportError(kind == GrabKind::Wave ? component::BUSY : component::INVALIDOPERATION);
    }
    st.cancelRequested = false;
    if (s.trackIndex < 0 || s.trackIndex >= s.trackCount) {
        // No track to grab (an empty track table): no file claims one.
        return core.ReportError(component::INVALIDPARAM);
    }

    std::string name = platform::WideToAnsi(fileName);
    name += kind == GrabKind::Wave ? ".wav" : ".raw";
    if (name.size() > kMaxFileName) {
        name.resize(kMaxFileName);
    }
    platform::Files* files = core.platform().files;
    Grab grab{core, kind, TicketFor(core), core.driverEpoch(), nullptr};
    if (files != nullptr) {
        grab.file = GrabFileWriter::Open(
            *files, name, kind == GrabKind::Wave ? GrabFileWriter::Kind::Wave : GrabFileWriter::Kind::Raw);
    }
    if (!grab.file) {
        return core.ReportError(component::FILEACCESS);
    }

    core.ReleaseCdHandle();
    core.UnloadScsiManager();
    SleepMs(core, 100);
    core.LoadScsiManager();
    if (s.managerLoaded == 0) {
        grab.file->Finish();
        return core.ReportError(component::ASPIDRIVER);
    }
    core.CreateCdHandle();
    if (s.cdHandle == 0) {
        grab.file->Finish();
        return core.ReportError(component::INVALIDOPERATION);
    }
    if (s.lockTrayDuringGrab != 0) {
        device::LockMedium(s.cdHandle, 1);
    }

    const component::TrackEntry& track = s.trackTable.entries[static_cast<std::size_t>(
        std::clamp<std::int32_t>(s.trackIndex, 0, static_cast<std::int32_t>(component::kMaxTracks) - 1))];
    grab.first = track.firstSector;
    grab.sectorCount = std::max(track.sectorCount, 0);
    grab.end = grab.first + static_cast<std::uint32_t>(grab.sectorCount);
    st.firstSector = grab.first;
    st.endSector = grab.end;
    st.currentSector = grab.first;

    const std::int32_t f = s.framesPerRead;
    st.readBlock = device::AllocateReadBlock(f + 1); // the spare sector: WidenReadsOnceJittered
    st.overlapBlock = device::AllocateReadBlock(f);
    st.cacheFlushBlock = device::AllocateReadBlock(f);
    if (!st.readBlock || !st.overlapBlock || !st.cacheFlushBlock) {
        FreeGrabBlocks(st);
        grab.file->Finish();
        return core.ReportError(component::MEMORY);
    }
    s.operationInProgress = 1;
    ++st.streamGeneration;
    grab.ticket = TicketFor(core);
    BufInit(core, *st.readBlock, f);
    if (s.readMode == 1) {
        BufInit(core, *st.overlapBlock, f);
    }
    core.StopMediaTimer();
    if (s.grabModePreset == component::PARANOID) {
        BufInit(core, *st.cacheFlushBlock, f);
    }

    device::SetCdSpeed(s.cdHandle, s.driveSpeed * 176 + 5);
    const std::uint32_t perBlock = PerReadTime(f, s.driveSpeed);
    grab.periodStart = Now(core);
    SpinUp(core, perBlock);

    grab.Loop();

    core.FireGrabBlock(100);
    // A driver closed or reopened from a handler has no handle of this grab
    // left: nothing to unlock or test, and a closed driver gets no timer.
    const bool driverGone = grab.DriverGone();
    if (s.lockTrayDuringGrab != 0 && !driverGone) {
        device::LockMedium(s.cdHandle, 0);
    }
    if (!grab.file->Finish()) {
        s.lastError = component::FILEACCESS;
    }
    FreeGrabBlocks(st);
    s.operationInProgress = 0;
    ++st.streamGeneration;
    if (!driverGone) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (core.TestDriveReady()) {
                break;
            }
            SleepMs(core, 200);
        }
        s.mediaState = component::kMediaStateMediaIn;
    }
    if (s.isOpen == 1) {
        core.ArmMediaTimer();
    }
    core.LogFlush();
    if (s.lastError == component::NOERRORS) {
        return automation::S_OK;
    }
    return core.ReportError(s.lastError);
}

} // namespace

Hresult GrabTrackToWav(ComponentCore& core, std::u16string_view fileName) {
    return GrabTrack(core, fileName, GrabKind::Wave);
}

Hresult GrabTrackToRaw(ComponentCore& core, std::u16string_view fileName) {
    return GrabTrack(core, fileName, GrabKind::Raw);
}

// Only raises the flag and returns without waiting; the running grab stops at its next check. An
// open track counts as an operation too: ReadTrack then returns S_OK with no samples until the
// track is closed and opened again.
Hresult CancelGrab(ComponentCore& core) {
    ComponentState& s = core.state();
    core.LogText("Cancel Grab!");
    core.OpenIfClosed();
    s.lastError = component::NOERRORS;
    if (s.operationInProgress == 0) {
        return core.ReportError(component::INVALIDOPERATION);
    }
    if (s.mediaChangePending != 0) {
        return core.ReportError(component::BUSY);
    }
    s.stream.cancelRequested = true;
    return automation::S_OK;
}

} // namespace kv::extract
