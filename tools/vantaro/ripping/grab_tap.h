// What the rip keeps of a raw grab that streamed past: its length, its
// first and last bytes (the pieces a neighbour's read offset needs, and
// the other pressings' margins), and the runs of silent sectors at the
// places the retries marked (a silenced block). All of it bounded, whatever
// the track's length.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/other_pressing.h"
#include "tools/vantaro/ripping/read_offset.h"

namespace kv::tools::rip {

// Enough for a read offset and the other pressings' margin at once, in
// whole sectors with one to spare at each end of the sector rounding.
inline constexpr std::uint32_t kEdgeSectors = 16;
static_assert((kMaxReadOffset + kPressingMaxShift) / kSamplesPerSector + 2 < kEdgeSectors);

// The first and the last kEdgeSectors sectors of a stream.
class EdgeBytes {
public:
    void Take(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return total_; }
    // The stream's bytes [offset, offset + length) as a read of the file
    // would give them (fewer at its end), as far as the edges hold them
    // without a hole: a range beyond them is not made up.
    std::vector<std::uint8_t> ReadAt(std::uint64_t offset, std::size_t length) const;

private:
    static constexpr std::size_t kCapacity = std::size_t{kEdgeSectors} * kBytesPerSector;
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> tail_; // the stream's last bytes, up to 2 * kCapacity
    std::uint64_t total_ = 0;
};

// The all-zero sectors from each watched sector on, as the stream passes.
// A sector is watched before its bytes arrive (a retry comes while the grab
// stands at that sector).
class ZeroRuns {
public:
    void Watch(std::int64_t sector);
    void Take(std::span<const std::uint8_t> bytes);
    // The consecutive all-zero whole sectors from sector on; 0 for a sector
    // never watched.
    std::int64_t ZerosFrom(std::int64_t sector) const;

private:
    void SectorDone(bool zero);

    std::map<std::int64_t, std::int64_t> zeros_; // watched sector -> zeros counted
    std::int64_t sectors_ = 0;                   // whole sectors seen
    std::int64_t runStart_ = 0;                  // of the zero run ending at sectors_
    std::uint32_t partialBytes_ = 0;             // of the sector under way
    bool partialZero_ = true;
};

// A grab's bytes as they stream: counted, edges kept, silent runs watched.
class GrabTap {
public:
    void Take(std::span<const std::uint8_t> bytes) {
        edges_.Take(bytes);
        zeros_.Take(bytes);
    }
    std::uint64_t bytes() const { return edges_.size(); }
    const EdgeBytes& edges() const { return edges_; }
    ZeroRuns& zeros() { return zeros_; }
    const ZeroRuns& zeros() const { return zeros_; }

private:
    EdgeBytes edges_;
    ZeroRuns zeros_;
};

} // namespace kv::tools::rip
