// Checksums of a track's audio, fed block by block as the rip delivers it:
// CRC32 of the bytes (zlib's CRC, as other rippers' logs show it) and the
// AccurateRip v1 and v2 track checksums.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/cd_sector.h"

namespace kv::tools::rip {

// The disc's sector, unsigned for the sums' arithmetic.
inline constexpr std::uint32_t kSamplesPerSector = platform::kSamplesPerSector;
inline constexpr std::uint32_t kBytesPerSample = 4; // 16-bit stereo
inline constexpr std::uint32_t kBytesPerSector = platform::kSectorBytes;
static_assert(kBytesPerSector == kSamplesPerSector * kBytesPerSample);
// AccurateRip leaves out this many samples at the disc's audio edges: the
// first 5 sectors less one sample of the first track, the last 5 sectors of
// the last one, which drives with different offsets cannot all read.
inline constexpr std::uint32_t kAccurateRipEdgeSamples = 5 * kSamplesPerSector;

// A checksum as logs and documents show it: 8 hex digits, lower case
// (the JSON, stderr) or upper case (the rip log, as other rippers' logs).
std::string HexChecksum(std::uint32_t value);
std::string HexChecksumUpper(std::uint32_t value);

class Crc32 {
public:
    void Update(std::span<const std::uint8_t> bytes);
    std::uint32_t value() const { return crc_; }

private:
    std::uint32_t crc_ = 0;
};

// The 1-based sample positions of a track that its AccurateRip sums count,
// inclusive; empty (first > last) when the track is too short to count.
struct AccurateRipRange {
    std::uint64_t first = 1;
    std::uint64_t last = 0;
};
AccurateRipRange CountedPositions(std::uint64_t totalSamples, bool firstTrack, bool lastTrack);

struct AccurateRipSums {
    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;
    bool operator==(const AccurateRipSums&) const = default;
};

// Each stereo sample (left in the low half, as the bytes lie) is weighted by
// its 1-based position in the track. v1 sums the low 32 bits of the
// products, v2 the low and the high 32 bits.
class AccurateRipChecksum {
public:
    // totalSamples: the track's length; first/last: it is the disc's first
    // or last audio track.
    AccurateRipChecksum(std::uint64_t totalSamples, bool firstTrack, bool lastTrack);

    // Any split of the bytes; a sample cut between two blocks is joined.
    // Bytes beyond totalSamples count with their positions like the rest.
    void Update(std::span<const std::uint8_t> bytes);
    AccurateRipSums Result() const { return {low_, low_ + high_}; }
    std::uint64_t samplesSeen() const { return position_; }

private:
    void Samples(const std::uint8_t* data, std::uint64_t count);

    std::uint64_t from_ = 1; // positions counted, inclusive, 1-based
    std::uint64_t to_ = 0;
    std::uint64_t position_ = 0; // samples seen
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
    std::uint8_t partial_[kBytesPerSample] = {};
    std::uint32_t partialBytes_ = 0;
};

// The three sums of one track, as the rip log shows them.
class TrackChecksums {
public:
    TrackChecksums(std::uint64_t totalSamples, bool firstTrack, bool lastTrack)
        : accurateRip_(totalSamples, firstTrack, lastTrack) {}
    void Update(std::span<const std::uint8_t> bytes) {
        crc_.Update(bytes);
        accurateRip_.Update(bytes);
    }
    std::uint32_t crc32() const { return crc_.value(); }
    AccurateRipSums accurateRip() const { return accurateRip_.Result(); }

private:
    Crc32 crc_;
    AccurateRipChecksum accurateRip_;
};

} // namespace kv::tools::rip
