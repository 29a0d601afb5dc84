#include <gtest/gtest.h>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {
namespace {

using testing::XorshiftAudio;

struct ChecksumCase {
    std::uint32_t seed;
    std::uint32_t sectors;
    bool first;
    bool last;
    std::uint32_t crc;
    std::uint32_t v1;
    std::uint32_t v2;
};

// From tests/tools/accuraterip_oracle.py (a bitwise CRC32 and the AccurateRip
// sums written from their published description in Python).
constexpr ChecksumCase kCases[] = {
    {1, 10, false, false, 0x1cfe55d2, 0xbb79a5fc, 0xbbfd28ac}, // a middle track
    {2, 10, true, false, 0xdfda8c5f, 0x634bd9af, 0x63af2ae2},  // first: from position 2940
    {3, 10, false, true, 0x29b9c668, 0xf3beeb32, 0xf3dfc608},  // last: the last 2940 left out
    {4, 12, true, true, 0xee2f2a3e, 0x4695fad2, 0x46b62021},   // the only track
    {5, 5, true, true, 0xd0f659f7, 0x00000000, 0x00000000},    // too short to count at all
    {6, 1, false, false, 0x4bee9170, 0x1c2de2a4, 0x1c2f382d},
};

TEST(RipChecksums, EqualTheIndependentComputation) {
    for (const ChecksumCase& c : kCases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const std::uint64_t samples = std::uint64_t{c.sectors} * kSamplesPerSector;
        const auto audio = XorshiftAudio(c.seed, samples);
        // The total length is given up front, because the samples left out at the end of a last
        // track can only be found from it.
        TrackChecksums sums(samples, c.first, c.last);
        sums.Update(audio);
        // The CRC covers the whole track even where the AccurateRip sums skip all of it, as in the
        // row with two zero sums.
        EXPECT_EQ(sums.crc32(), c.crc);
        EXPECT_EQ(sums.accurateRip().v1, c.v1);
        EXPECT_EQ(sums.accurateRip().v2, c.v2);
    }
}

TEST(RipChecksums, AnySplitOfTheBlocksGivesTheSameSums) {
    // The only track of a disc leaves out samples at both ends, so the pieces have to cross both
    // borders.
    const ChecksumCase& c = kCases[3];
    const std::uint64_t samples = std::uint64_t{c.sectors} * kSamplesPerSector;
    const auto audio = XorshiftAudio(c.seed, samples);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{1001}, std::size_t{2352 * 5 + 2}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TrackChecksums sums(samples, c.first, c.last);
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            // The last piece may be shorter, and without the minimum the span would run past the
            // end.
            sums.Update(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
        }
        EXPECT_EQ(sums.crc32(), c.crc);
        EXPECT_EQ(sums.accurateRip(), (AccurateRipSums{c.v1, c.v2}));
    }
}

// The reflected CRC32 of zlib and gzip, bit by bit from its polynomial.
std::uint32_t BitwiseCrc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xedb88320u : 0u);
        }
    }
    return ~crc;
}

// The fast CRC takes different routes by length and alignment (bytes, words,
// folded 64-byte lanes): every length up to a few lanes, from every start
// within a word, chained onto what came before.
TEST(RipChecksums, Crc32EqualsTheBitwiseCrcAtEveryLengthAndAlignment) {
    const auto audio = XorshiftAudio(7, 300);
    const std::span<const std::uint8_t> bytes(audio);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const auto piece = bytes.subspan(start, length);
            Crc32 whole;
            whole.Update(piece);
            Crc32 chained;
            chained.Update(piece.first(length / 3));
            chained.Update(piece.subspan(length / 3));
            ASSERT_EQ(whole.value(), BitwiseCrc32(piece)) << "start " << start << ", length " << length;
            ASSERT_EQ(chained.value(), whole.value()) << "start " << start << ", length " << length;
        }
    }
}

} // namespace
} // namespace kv::tools::rip
