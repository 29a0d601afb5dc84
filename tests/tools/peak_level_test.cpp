#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vantaro/ripping/peak_level.h"

namespace kv::tools::rip {
namespace {

std::vector<std::uint8_t> Samples(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int v : values) {
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// dBFS = 20 log10(peak / 32768), worked out by hand.
TEST(PeakLevel, LargestMagnitudeOfEitherChannelAsDbfs) {
    const struct {
        std::initializer_list<int> samples;
        int peak;
        const char* dbfs;
    } cases[] = {
        {{0, 0, 0, 0}, 0, "-inf"},       {{16384, -100}, 16384, "-6.02"},
        {{100, -16384}, 16384, "-6.02"}, // the right channel, negative
        {{-32768, 5}, 32768, "0.00"},    // full scale: its magnitude does not fit in 16 bits
        {{32767}, 32767, "-0.00"},       {{1}, 1, "-90.31"},
        {{3277, -3276}, 3277, "-20.00"},
    };
    for (const auto& c : cases) {
        PeakLevel level;
        level.Update(Samples(c.samples));
        EXPECT_EQ(level.peak(), c.peak);
        EXPECT_EQ(level.DbfsText(), c.dbfs) << c.peak;
    }
}

// Pieces that end inside a sample give the same peak as one piece: a
// split sample is joined, never read as two halves.
TEST(PeakLevel, AnySplitOfTheBytesGivesTheSamePeak) {
    const std::vector<std::uint8_t> bytes = Samples({0x0100, -2, 0x7F00, 3, -0x00FF, 0});
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        PeakLevel level;
        level.Update(std::span(bytes).first(cut));
        level.Update(std::span(bytes).subspan(cut));
        EXPECT_EQ(level.peak(), 0x7F00) << "cut at " << cut;
    }
    PeakLevel byteByByte;
    for (const std::uint8_t b : bytes) {
        byteByByte.Update(std::span(&b, 1));
    }
    EXPECT_EQ(byteByByte.peak(), 0x7F00);
}

// Blocks of a rip's size are taken in chunks: the peak is found wherever it
// lies, positive or negative, whatever the block's odd start.
TEST(PeakLevel, ThePeakOfALongBlockIsFoundInAnyChunk) {
    for (const int at : {0, 2047, 2048, 9000, 14999}) {
        for (const int value : {-32768, 32767, -20000, 12345}) {
            std::vector<std::uint8_t> bytes(15000 * 2);
            for (std::size_t i = 0; i < bytes.size(); i += 2) {
                bytes[i] = static_cast<std::uint8_t>(i * 7); // small values, below every peak of the table
            }
            const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
            bytes[static_cast<std::size_t>(at) * 2] = static_cast<std::uint8_t>(u & 0xFF);
            bytes[static_cast<std::size_t>(at) * 2 + 1] = static_cast<std::uint8_t>(u >> 8);
            PeakLevel level;
            level.Update(std::span(bytes).first(3));
            level.Update(std::span(bytes).subspan(3));
            EXPECT_EQ(level.peak(), std::abs(value)) << "at " << at;
        }
    }
}

} // namespace
} // namespace kv::tools::rip
