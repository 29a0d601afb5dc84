// The program's own READ CD blocks against bytes written out by hand from
// the MMC layout of READ CD: opcode, expected sector type in bits 4-2 of
// byte 1, the signed LBA in bytes 2-5, the count in bytes 6-8, the fields
// of byte 9 (0x10 user data, bits 2-1 the C2 error field).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/probe_blocks.h"

namespace kv::device {
namespace {

std::string Hex(const CommandBlock& block) {
    std::string text;
    for (std::size_t i = 0; i < block.length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", block.bytes[i]);
        text += byte;
    }
    return text;
}

TEST(ProbeBlocks, ReadCdAudioByteForByte) {
    struct Case {
        const char* what;
        CommandBlock block;
        const char* bytes;
    };
    const Case cases[] = {
        {"plain audio, 26 sectors at 0x12345", BuildReadCdAudio(0x12345, 26, C2Field::None),
         "BE 04 00 01 23 45 00 00 1A 10 00 00"},
        // -150 = 0xFFFFFF6A: all four bytes, the lead-in's first sector.
        {"lead-in, 6 sectors at -150", BuildReadCdAudio(-150, 6, C2Field::None),
         "BE 04 FF FF FF 6A 00 00 06 10 00 00"},
        {"lead-out at 449999, one sector", BuildReadCdAudio(449999, 1, C2Field::None),
         "BE 04 00 06 DD CF 00 00 01 10 00 00"},
        {"C2 pointers (294 bytes), LBA 300", BuildReadCdAudio(300, 1, C2Field::Pointers),
         "BE 04 00 00 01 2C 00 00 01 12 00 00"},
        {"C2 pointers and block error byte (296 bytes)", BuildReadCdAudio(300, 1, C2Field::PointersBlock),
         "BE 04 00 00 01 2C 00 00 01 14 00 00"},
        {"a 24-bit count", BuildReadCdAudio(0, 0x123456, C2Field::None),
         "BE 04 00 00 00 00 12 34 56 10 00 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.block), c.bytes) << c.what;
    }
}

TEST(ProbeBlocks, SectorBytesOfEachForm) {
    EXPECT_EQ(SectorBytesWith(C2Field::None), 2352u);
    EXPECT_EQ(SectorBytesWith(C2Field::Pointers), 2352u + 294u);
    EXPECT_EQ(SectorBytesWith(C2Field::PointersBlock), 2352u + 296u);
}

} // namespace
} // namespace kv::device
