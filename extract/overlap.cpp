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

// Keeps the last O sectors of the stream that ends with block's valid data.
void KeepTail(device::ReadBlock& block, device::ReadBlock& overlap, std::uint8_t overlapFrames) {
    const std::int64_t length = std::int64_t{overlapFrames} * device::kFrameBytes;
    const std::int64_t from =
        std::int64_t{block.dataOffset} + std::int64_t{block.numFrames} * device::kFrameBytes - length;
    if (overlap.bufferSize < length || from < 0 || block.numFrames <= 0) {
        ClearOverlap(overlap);
        return;
    }
    std::memcpy(overlap.data(), block.data() + from, static_cast<std::size_t>(length));
    overlap.bytesRead = static_cast<std::int32_t>(length);
    overlap.startFrame = block.startFrame + block.numFrames - overlapFrames;
    overlap.numFrames = overlapFrames;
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

std::optional<std::size_t> LocateTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                                      std::size_t length) {
    if (const std::optional<std::size_t> at = SearchTail(data, size, tail, length)) {
        return *at + length;
    }
    // The drive delivered late: the tail starts k samples before the block,
    // and only its remaining part can be compared, with the block's start.
    // Nearest first, and never less than two thirds of the tail.
    const std::size_t maxShift = length / 12; // 4 k <= length / 3
    if (maxShift == 0 || size < 4) {
        return std::nullopt; // and smaller blocks match no shift
    }
    return ScanForLateTail(data, size, tail, length, maxShift);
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

void ClearOverlap(device::ReadBlock& overlap) {
    overlap.startFrame = 0;
    overlap.numFrames = 0;
    overlap.bytesRead = 0;
    overlap.dataOffset = 0;
}

bool HasTailEndingAt(const device::ReadBlock& overlap, std::uint8_t overlapFrames, std::uint32_t c) {
    const std::int64_t room = overlap.bufferSize / device::kFrameBytes;
    if (room < overlapFrames || overlap.bytesRead == 0 || overlap.numFrames == 0 ||
        IsSilentBlock(overlap) != 0) {
        return false;
    }
    return std::int64_t{overlap.startFrame} + overlapFrames == std::int64_t{c};
}

int FindOverlap(device::ReadBlock& block, const device::ReadBlock& overlap, std::uint8_t overlapFrames) {
    const std::size_t length = std::size_t{overlapFrames} * kFrame;
    if (overlap.bytesRead == 0 || IsSilentBlock(overlap) != 0) {
        return 1;
    }
    std::optional<std::size_t> found;
    if (TailIsUsable(overlap, length)) {
        found = LocateTail(ValidBytes(block), ValidSize(block), ValidBytes(overlap), length);
    }
    if (found) {
        const auto skip = static_cast<std::int32_t>(*found);
        block.dataOffset += skip;
        block.bytesRead -= skip;
        block.startFrame = overlap.startFrame + overlapFrames;
    }
    block.numFrames = block.bytesRead / device::kFrameBytes;
    block.bytesRead = block.numFrames * device::kFrameBytes;
    return found ? 1 : 0;
}

SyncOutcome ReadSynchronised(const BlockRead& read, const SyncRequest& request, device::ReadBlock& block,
                             device::ReadBlock& overlap, std::int32_t& deviceError) {
    const std::uint8_t o = request.overlapFrames;
    const std::uint8_t j = request.jitterFrames;
    const std::int32_t c = block.startFrame;
    const std::int32_t n = block.numFrames;
    const std::int32_t bufferFrames = block.bufferSize / device::kFrameBytes;
    const bool coversEnd = std::int64_t{c} + n >= std::int64_t{request.endSector};

    bool synchronise = HasTailEndingAt(overlap, o, static_cast<std::uint32_t>(c)) && c >= j;
    if (!synchronise && overlap.bytesRead != 0 && overlap.numFrames != 0 && IsSilentBlock(overlap) == 0) {
        ClearOverlap(overlap); // the tail belongs elsewhere
    }
    bool reachesEnd = coversEnd;
    if (synchronise) {
        const std::int32_t extra = coversEnd && request.readPastEnd ? 1 : 0;
        block.startFrame = c - j;
        block.numFrames = std::min(bufferFrames, n + j + extra);
        reachesEnd = coversEnd && std::int64_t{block.startFrame} + block.numFrames >=
                                      std::int64_t{request.endSector} + extra;
    }

    if (read(block) != device::kResultOk) {
        return SyncOutcome::ReadFailed;
    }

    if (synchronise) {
        const std::size_t length = std::size_t{o} * kFrame;
        const std::optional<std::size_t> found =
            LocateTail(ValidBytes(block), ValidSize(block), ValidBytes(overlap), length);
        if (!found) {
            deviceError = device::deverr::kNoSyncMatch;
            return SyncOutcome::NoMatch;
        }
        const auto skip = static_cast<std::int32_t>(*found);
        block.dataOffset += skip;
        block.bytesRead -= skip;
        block.startFrame = c;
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
            block.numFrames = std::min(n, block.bytesRead / device::kFrameBytes);
            block.bytesRead = block.numFrames * device::kFrameBytes;
            if (block.numFrames == 0) {
                // Nothing whole follows the tail: no progress, try again.
                deviceError = device::deverr::kNoSyncMatch;
                return SyncOutcome::NoMatch;
            }
        }
    }
    KeepTail(block, overlap, o);
    return SyncOutcome::Read;
}

} // namespace kv::extract
