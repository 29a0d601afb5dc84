// Overlap synchronisation: the tail of each block is searched for in the next
// one, read a few sectors early, so that consecutive blocks join exactly
// although the drive's positioning jitters from read to read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "device/device_state.h"
#include "device/read_block.h"

namespace kv::extract {

// 1 when the valid bytes of block are all zero, also when there are none.
int IsSilentBlock(const device::ReadBlock& block);

// Offset of the first occurrence of tail[0, length) in data[0, size), tried
// at whole stereo samples only (multiples of 4 bytes): a drive's displacement
// is always whole samples, and a match in between would hand out byte-shifted
// audio. Only offsets that leave at least one byte after the tail count.
std::optional<std::size_t> SearchTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                                      std::size_t length);

// Where the stream continues after tail[0, length) in data[0, size): the
// offset just past the tail's first whole occurrence (SearchTail), or else,
// for a drive that delivered late, past the tail's remaining part found at
// the very start of data for a tail that starts 1, 2, 3 ... whole samples
// before it (nearest first, at least two thirds of the tail compared).
std::optional<std::size_t> LocateTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                                      std::size_t length);

// Searches the tail held by overlap (O sectors) in block. Answers nonzero when
// found or when there was nothing to search for (empty or silent tail, block
// untouched); 0 when not found. When searched, block keeps whole sectors only:
// after a match those following the tail, starting at overlap.startFrame + O.
int FindOverlap(device::ReadBlock& block, const device::ReadBlock& overlap, std::uint8_t overlapFrames);

// Reads one block into the block handed to it (startFrame and numFrames set
// by the caller); answers 1 or the failure status.
using BlockRead = std::function<int(device::ReadBlock&)>;

struct SyncRequest {
    std::uint8_t overlapFrames; // O, from the CD handle
    std::uint8_t jitterFrames;  // J, from the CD handle
    // Sector just past the track. A block whose request covers it delivers
    // exactly up to it, never past it and never short of it.
    std::uint32_t endSector;
    // Let the last block of a track read one sector beyond endSector, so that
    // it still has all its samples when the drive lands late. Callers drop it
    // after a failed read, for drives that cannot read past a disc's end.
    bool readPastEnd;
};

// Short: the tail was found, but the last block of the track ends before the
// track does (the drive landed early and nothing past the end could be
// read); block then holds the valid audio it has, from its startFrame.
enum class SyncOutcome { Read, ReadFailed, NoMatch, Short };

// Turns a Short block into one of frames sectors: its audio, then silence.
void FillShortEnd(device::ReadBlock& block, std::int32_t frames);

// The longest audio that the attempts of one block delivered while ending
// Short, for when no attempt reaches the track's end: only what none of them
// delivered is then silence.
class ShortAttempts {
public:
    void Keep(const device::ReadBlock& block);
    bool Any() const { return kept_; }
    // block becomes frames sectors from startFrame: the kept audio, then silence.
    void Complete(device::ReadBlock& block, std::int32_t startFrame, std::int32_t frames) const;

private:
    bool kept_ = false;
    std::vector<std::uint8_t> audio_;
};

// The synchronised read. block arrives as a plain request (startFrame = c,
// numFrames = n, the sectors it should deliver). When overlap holds a tail
// that ends at c (and is not silence), the read starts J sectors early and
// only what follows the tail is kept; a tail from elsewhere is dropped and the
// read is plain. On Read, block describes valid audio that continues the
// stream at its startFrame and overlap holds its tail. On ReadFailed and
// NoMatch and Short the overlap is unchanged and block must be reset before
// the next attempt; deviceError gets -15 for NoMatch and Short.
SyncOutcome ReadSynchronised(const BlockRead& read, const SyncRequest& request, device::ReadBlock& block,
                             device::ReadBlock& overlap, std::int32_t& deviceError);

// Empties an overlap block: no tail to search for.
void ClearOverlap(device::ReadBlock& overlap);

// True when a synchronised read of the block at sector c would start early
// against the tail now held by overlap.
bool HasTailEndingAt(const device::ReadBlock& overlap, std::uint8_t overlapFrames, std::uint32_t c);

} // namespace kv::extract
