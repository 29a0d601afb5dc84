#include "extract/overlap.h"

#include <algorithm>
#include <cstring>

#include "extract/audio_scans.h"

namespace kv::extract {

namespace {

constexpr std::size_t kFrame = static_cast<std::size_t>(device::kFrameBytes);

const std::uint8_t* ValidBytes(const device::ReadBlock& block) {
    return block.data() + block.dataOffset;
}

std::size_t ValidSize(const device::ReadBlock& block) {
    return block.bytesRead > 0 ? static_cast<std::size_t>(block.bytesRead) : 0;
}

// The tail of the overlap block, when it is whole and inside its buffer.
bool TailIsUsable(const device::ReadBlock& overlap, std::size_t length) {
    return overlap.dataOffset >= 0 && overlap.bufferSize >= 0 &&
           static_cast<std::size_t>(overlap.dataOffset) + length <=
               static_cast<std::size_t>(overlap.bufferSize) &&
           ValidSize(overlap) >= length;
}

// overlap.status bits: a synchronised read of this grab found its tail away
// from where an exact drive puts it (the drive jitters), or right there. The
// block readers zero status when they empty the overlap block at a grab's
// start.
constexpr std::int32_t kJitterSeen = 0x100;
constexpr std::int32_t kSteadySeen = 0x200;
// The last attempt compared the tail less its first sector and missed.
constexpr std::int32_t kShortTailFailed = 0x400;

// Whether a plain read after a silent tail (the stream's last audio out of
// reach) may hand on the audio it brings, at its own position. Not on a
// drive seen to jitter: nothing places that audio. Nor at the track's end
// on a drive not yet seen steady: there the audio of a track of silence is
// the next track's, come in with a late read. Otherwise it is the first
// audio of a track that starts with silence, placed as a first block is.
bool MayPlaceUnanchoredAudio(std::int32_t status, bool coversEnd) {
    return (status & kJitterSeen) == 0 && (!coversEnd || (status & kSteadySeen) != 0);
}

// Sectors of the tail to keep from the stream that ends at `end` bytes into
// block's buffer: the last O, or when those are silent, back to the sector
// of the last audio, when that is at most maxFrames back (the farthest the
// next read can reach and still deliver a sector). Else O, silent.
std::int32_t TailFrames(const device::ReadBlock& block, std::int64_t end, std::uint8_t overlapFrames,
                        std::int64_t maxFrames) {
    const std::int64_t frames = std::min<std::int64_t>(maxFrames, end / device::kFrameBytes);
    if (overlapFrames == 0 || frames <= overlapFrames) {
        return overlapFrames;
    }
    const std::int64_t from = end - frames * device::kFrameBytes;
    const std::optional<std::size_t> last =
        LastAudibleByte(block.data() + from, static_cast<std::size_t>(end - from));
    if (!last) {
        return overlapFrames;
    }
    const std::int64_t back = frames - static_cast<std::int64_t>(*last) / device::kFrameBytes;
    return static_cast<std::int32_t>(std::max<std::int64_t>(back, overlapFrames));
}

// Keeps the tail of the stream that ends with block's valid data: the last O
// sectors, widened back to audio when they are silent (TailFrames). The bytes
// before the valid data count only when they continue it: after a match, the
// read's own bytes up to the tail and the tail itself.
void KeepTail(device::ReadBlock& block, device::ReadBlock& overlap, std::uint8_t overlapFrames,
              std::int64_t maxFrames, bool bytesBeforeCount) {
    const std::int64_t end =
        std::int64_t{block.dataOffset} + std::int64_t{block.numFrames} * device::kFrameBytes;
    const std::int64_t available =
        bytesBeforeCount ? end : std::int64_t{std::max(block.numFrames, 0)} * device::kFrameBytes;
    const std::int64_t room = overlap.bufferSize / device::kFrameBytes;
    const std::int32_t frames =
        TailFrames(block, end, overlapFrames, std::min({maxFrames, room, available / device::kFrameBytes}));
    const std::int64_t length = std::int64_t{frames} * device::kFrameBytes;
    if (overlap.bufferSize < length || length > available || block.numFrames <= 0) {
        ClearOverlap(overlap);
        return;
    }
    std::memcpy(overlap.data(), block.data() + (end - length), static_cast<std::size_t>(length));
    overlap.bytesRead = static_cast<std::int32_t>(length);
    overlap.startFrame = block.startFrame + block.numFrames - frames;
    overlap.numFrames = frames;
    overlap.dataOffset = 0;
}

} // namespace

int IsSilentBlock(const device::ReadBlock& block) {
    return IsAllZero(ValidBytes(block), ValidSize(block)) ? 1 : 0;
}

std::optional<std::size_t> SearchTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                                      std::size_t length) {
    if (size <= length) {
        return std::nullopt;
    }
    const std::size_t last = size - length; // exclusive: a match must leave a byte after it
    if (length == 0) {
        return 0;
    }
    return ScanForTail(data, last, tail, length);
}

TailSearch LocateTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                      std::size_t length) {
    if (length == 0) {
        return {SearchTail(data, size, tail, length)};
    }
    TailSearch search;
    int matches = 0;
    const auto note = [&](std::size_t end) {
        if (++matches == 1) {
            search.end = end;
        }
    };
    if (const std::optional<std::size_t> at = SearchTail(data, size, tail, length)) {
        note(*at + length);
        const std::size_t next = *at + 4;
        if (SearchTail(data + next, size - next, tail, length)) {
            note(0);
        }
    }
    // The drive delivered late: the tail starts k samples before the block,
    // and only its remaining part can be compared, with the block's start:
    // never less than two thirds of the tail, and never a part that holds
    // none of its audio (silence matches silence anywhere).
    const std::optional<std::size_t> audible = LastAudibleByte(tail, length);
    const std::size_t maxShift = audible ? std::min(length / 12, *audible / 4) : 0; // 4 k <= length / 3
    for (std::size_t from = 1; matches < 2 && maxShift >= from && size >= 4;) {
        const std::optional<std::size_t> k = ScanForLateTail(data, size, tail, length, from, maxShift);
        if (!k) {
            break;
        }
        note(length - 4 * *k);
        from = *k + 1;
    }
    if (matches > 1) {
        return {std::nullopt, true};
    }
    return search;
}

void FillShortEnd(device::ReadBlock& block, std::int32_t frames) {
    const std::int32_t want = frames * device::kFrameBytes;
    const std::int32_t have = std::clamp(block.bytesRead, 0, want);
    std::memmove(block.data(), block.data() + block.dataOffset, static_cast<std::size_t>(have));
    std::memset(block.data() + have, 0, static_cast<std::size_t>(want - have));
    block.dataOffset = 0;
    block.bytesRead = want;
    block.numFrames = frames;
}

void ShortAttempts::Keep(const device::ReadBlock& block) {
    const std::size_t size = ValidSize(block);
    if (kept_ && size <= audio_.size()) {
        return;
    }
    audio_.assign(ValidBytes(block), ValidBytes(block) + size);
    kept_ = true;
}

void ShortAttempts::Complete(device::ReadBlock& block, std::int32_t startFrame, std::int32_t frames) const {
    const std::size_t room = block.bufferSize > 0 ? static_cast<std::size_t>(block.bufferSize) : 0;
    const std::size_t size = std::min(audio_.size(), room);
    std::memcpy(block.data(), audio_.data(), size);
    block.startFrame = startFrame;
    block.dataOffset = 0;
    block.bytesRead = static_cast<std::int32_t>(size);
    FillShortEnd(block, frames);
}

bool JitterSeen(const device::ReadBlock& overlap) {
    return (overlap.status & kJitterSeen) != 0;
}

void ClearOverlap(device::ReadBlock& overlap) {
    overlap.startFrame = 0;
    overlap.numFrames = 0;
    overlap.bytesRead = 0;
    overlap.dataOffset = 0;
}

bool HasTailEndingAt(const device::ReadBlock& overlap, std::uint8_t overlapFrames, std::uint32_t c) {
    const std::int64_t room = overlap.bufferSize / device::kFrameBytes;
    if (room < overlapFrames || room < overlap.numFrames || overlap.bytesRead == 0 ||
        overlap.numFrames == 0 || overlap.numFrames < overlapFrames || IsSilentBlock(overlap) != 0) {
        return false;
    }
    return std::int64_t{overlap.startFrame} + overlap.numFrames == std::int64_t{c};
}

namespace {

enum class Placement { Placed, NotFound, Ambiguous };

// The tail's sectors: all the overlap holds, at least O.
std::int32_t TailFramesHeld(const device::ReadBlock& overlap, std::uint8_t overlapFrames) {
    return std::max<std::int32_t>(overlap.numFrames, overlapFrames);
}

// Moves block's valid data to just past the tail held by overlap (less its
// first skipFrames sectors), which ends at the block's new startFrame.
Placement PlaceAfterTail(device::ReadBlock& block, const device::ReadBlock& overlap, std::int32_t tailFrames,
                         std::int32_t skipFrames = 0) {
    const std::size_t skipped = static_cast<std::size_t>(skipFrames) * kFrame;
    const std::size_t length = static_cast<std::size_t>(tailFrames) * kFrame;
    if (!TailIsUsable(overlap, length) || skipped >= length) {
        return Placement::NotFound;
    }
    const TailSearch search =
        LocateTail(ValidBytes(block), ValidSize(block), ValidBytes(overlap) + skipped, length - skipped);
    if (!search.end) {
        return search.ambiguous ? Placement::Ambiguous : Placement::NotFound;
    }
    const auto skip = static_cast<std::int32_t>(*search.end);
    block.dataOffset += skip;
    block.bytesRead -= skip;
    block.startFrame = overlap.startFrame + tailFrames;
    return Placement::Placed;
}

// Sectors of the tail a read of a jittering drive leaves out, starting that
// much later. A read that lands early hands on a sector less than asked for
// (the partial sector after the tail is read again), so such a drive needs
// a read more now and then; compared from its second sector, the tail ends a
// sector earlier in the read and the read delivers a sector more. Not after
// such a read failed to match (the shorter tail has a shorter window for a
// late drive), nor for a tail that is one sector or whose audio is all in
// its first.
std::int32_t SkippedTailFrames(const device::ReadBlock& overlap, std::int32_t tailFrames) {
    if ((overlap.status & kJitterSeen) == 0 || (overlap.status & kShortTailFailed) != 0 || tailFrames < 2 ||
        !TailIsUsable(overlap, static_cast<std::size_t>(tailFrames) * kFrame)) {
        return 0;
    }
    const std::uint8_t* rest = ValidBytes(overlap) + kFrame;
    return LastAudibleByte(rest, static_cast<std::size_t>(tailFrames - 1) * kFrame) ? 1 : 0;
}

} // namespace

int FindOverlap(device::ReadBlock& block, const device::ReadBlock& overlap, std::uint8_t overlapFrames) {
    if (overlap.bytesRead == 0 || IsSilentBlock(overlap) != 0) {
        return 1;
    }
    const Placement placed = PlaceAfterTail(block, overlap, TailFramesHeld(overlap, overlapFrames));
    block.numFrames = block.bytesRead / device::kFrameBytes;
    block.bytesRead = block.numFrames * device::kFrameBytes;
    return placed == Placement::Placed ? 1 : 0;
}

SyncOutcome ReadSynchronised(const BlockRead& read, const SyncRequest& request, device::ReadBlock& block,
                             device::ReadBlock& overlap, std::int32_t& deviceError) {
    const std::uint8_t o = request.overlapFrames;
    const std::uint8_t j = request.jitterFrames;
    const std::int32_t c = block.startFrame;
    const std::int32_t n = block.numFrames;
    const std::int32_t bufferFrames = block.bufferSize / device::kFrameBytes;
    const bool coversEnd = std::int64_t{c} + n >= std::int64_t{request.endSector};
    // The widest tail the next read can reach back to and still deliver a
    // sector after it.
    const std::int64_t widestTail = std::int64_t{bufferFrames} - j + o - 1;

    const bool tailHere = overlap.bytesRead != 0 && overlap.numFrames != 0 &&
                          std::int64_t{overlap.startFrame} + overlap.numFrames == std::int64_t{c};
    const bool silentTail = tailHere && IsSilentBlock(overlap) != 0;
    const std::int32_t tailFrames = TailFramesHeld(overlap, o);
    const bool synchronise = HasTailEndingAt(overlap, o, static_cast<std::uint32_t>(c)) &&
                             std::int64_t{overlap.startFrame} + o - j >= 0;
    // Only a read that the buffer cuts short gains a sector by starting later.
    const bool bufferBound = std::int64_t{n} + c - (std::int64_t{overlap.startFrame} + o - j) > bufferFrames;
    const bool maySkip = synchronise && bufferBound && request.tailCompare == TailCompare::MaySkipFirst;
    const std::int32_t skipFrames = maySkip ? SkippedTailFrames(overlap, tailFrames) : 0;
    const std::int64_t readStart = std::int64_t{overlap.startFrame} + o - j + skipFrames;
    // Whole tails go on by no more than a tail's width, so that the next
    // block compares every sector again. Once the drive jitters, a sector
    // more is read where the buffer holds it: an early landing still hands
    // on that width instead of a sector less.
    const std::int32_t lookAhead = synchronise && !coversEnd && request.tailCompare == TailCompare::Whole &&
                                           (overlap.status & kJitterSeen) != 0
                                       ? 1
                                       : 0;
    if (!synchronise && overlap.bytesRead != 0 && overlap.numFrames != 0 && IsSilentBlock(overlap) == 0) {
        ClearOverlap(overlap); // the tail belongs elsewhere
    }
    bool reachesEnd = coversEnd;
    std::int32_t expectedOffset = 0;
    if (synchronise) {
        const std::int32_t extra = coversEnd && request.readPastEnd ? 1 : 0;
        const auto lead = static_cast<std::int32_t>(c - readStart);
        block.startFrame = static_cast<std::int32_t>(readStart);
        block.numFrames = std::min(bufferFrames, n + lead + extra + lookAhead);
        reachesEnd = coversEnd && std::int64_t{block.startFrame} + block.numFrames >=
                                      std::int64_t{request.endSector} + extra;
        expectedOffset = lead * device::kFrameBytes;
    }

    if (read(block) != device::kResultOk) {
        return SyncOutcome::ReadFailed;
    }

    if (synchronise) {
        expectedOffset += block.dataOffset;
        if (PlaceAfterTail(block, overlap, tailFrames, skipFrames) != Placement::Placed) {
            if (skipFrames > 0) {
                overlap.status |= kShortTailFailed;
            }
            deviceError = device::deverr::kNoSyncMatch;
            return SyncOutcome::NoMatch;
        }
        overlap.status &= ~kShortTailFailed;
        overlap.status |= block.dataOffset != expectedOffset ? kJitterSeen : kSteadySeen;
        if (reachesEnd) {
            // The last block of the track: exactly n sectors, up to the end.
            const std::int32_t want = n * device::kFrameBytes;
            if (block.bytesRead < want) {
                // Landed early and nothing past the end could be read: the
                // track's last samples are missing, though they are on the
                // disc. A failed attempt; another read may land later.
                deviceError = device::deverr::kNoSyncMatch;
                return SyncOutcome::Short;
            }
            block.bytesRead = want;
            block.numFrames = n;
        } else {
            const std::int32_t most = lookAhead > 0 ? std::min<std::int32_t>(n, o) : n;
            block.numFrames = std::min(most, block.bytesRead / device::kFrameBytes);
            block.bytesRead = block.numFrames * device::kFrameBytes;
            if (block.numFrames == 0) {
                // Nothing whole follows the tail: no progress, try again.
                deviceError = device::deverr::kNoSyncMatch;
                return SyncOutcome::NoMatch;
            }
        }
    } else if (silentTail && IsSilentBlock(block) == 0 &&
               !MayPlaceUnanchoredAudio(overlap.status, coversEnd)) {
        // Silence, which needs no place, is always taken; another read may
        // bring only that.
        deviceError = device::deverr::kNoSyncMatch;
        return SyncOutcome::NoMatch;
    }
    KeepTail(block, overlap, o, widestTail, synchronise);
    return SyncOutcome::Read;
}

} // namespace kv::extract
