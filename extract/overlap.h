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

// Where the stream continues after tail[0, length) in data[0, size), tried
// at every place the window allows: a whole occurrence (SearchTail), or, for
// a drive that delivered late, the tail's remaining part at the very start
// of data for a tail that starts 1, 2, 3 ... whole samples before it (at
// least two thirds of the tail compared, and never only its silence). One
// match places the stream; two places are ambiguous (periodic audio, a
// repeated passage, a tail that is mostly silence) and place nothing, so no
// order of trying can pick the wrong period.
struct TailSearch {
    std::optional<std::size_t> end; // offset just past the tail
    bool ambiguous = false;
};
TailSearch LocateTail(const std::uint8_t* data, std::size_t size, const std::uint8_t* tail,
                      std::size_t length);

// Searches the tail held by overlap (its numFrames sectors, at least O) in
// block. Answers nonzero when found or when there was nothing to search for
// (empty or silent tail, block untouched); 0 when not found or ambiguous.
// When searched, block keeps whole sectors only: after a match those
// following the tail, starting where the tail ends.
int FindOverlap(device::ReadBlock& block, const device::ReadBlock& overlap, std::uint8_t overlapFrames);

// Reads one block into the block handed to it (startFrame and numFrames set
// by the caller); answers 1 or the failure status.
using BlockRead = std::function<int(device::ReadBlock&)>;

// How much of a tail a synchronised read compares. Once a drive showed
// jitter, a read that the buffer cuts short may start a sector later and
// compare the tail from its second sector, to hand on a whole block where an
// early landing leaves its last sector partial. A reader that holds each
// tail back until the next block matches it asks for whole tails: a sector
// outside the compared part would go out read only once.
enum class TailCompare { MaySkipFirst, Whole };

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
    TailCompare tailCompare = TailCompare::MaySkipFirst;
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
// that ends at c (and is not silence), the read starts J sectors before the
// tail's last O sectors and only what follows the tail is kept; a tail from
// elsewhere is dropped and the read is plain. The tail is the block's last O
// sectors, widened back to the last ones with audio when those are silent
// and the next read can still reach that far: a silent tail would match
// anywhere in silence. Beyond that reach the tail stays silent and the read
// is plain; such a read that brings audio is refused (NoMatch) once the
// drive has shown jitter, and at the track's end until it has shown
// steadiness, as nothing tells where that audio belongs. On Read, block describes valid audio that continues
// the stream at its startFrame and overlap holds its tail. On ReadFailed and NoMatch and Short the overlap's
// tail is unchanged and block must be reset before the next attempt; deviceError gets -15 for NoMatch and
// Short.
SyncOutcome ReadSynchronised(const BlockRead& read, const SyncRequest& request, device::ReadBlock& block,
                             device::ReadBlock& overlap, std::int32_t& deviceError);

// Whether a synchronised read of this grab found its tail away from where an
// exact drive puts it: the drive jitters.
bool JitterSeen(const device::ReadBlock& overlap);

// Empties an overlap block: no tail to search for.
void ClearOverlap(device::ReadBlock& overlap);

// True when a synchronised read of the block at sector c would start early
// against the tail now held by overlap (a tail of at least O sectors, not
// silent, ending at c).
bool HasTailEndingAt(const device::ReadBlock& overlap, std::uint8_t overlapFrames, std::uint32_t c);

} // namespace kv::extract
