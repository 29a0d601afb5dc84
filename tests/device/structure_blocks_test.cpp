// The disc-structure command blocks, byte for byte, against bytes written
// out by hand from the MMC layouts of READ SUB-CHANNEL (42h), READ TOC (43h)
// formats 1 and 5, and READ CD (BEh) with sub-channel selection 010b.
#include <gtest/gtest.h>

#include <string>

#include "device/structure_blocks.h"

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

TEST(StructureBlocks, EveryBlockByteForByte) {
    const struct {
        const char* what;
        CommandBlock block;
        const char* bytes;
    } cases[] = {
        // 42: byte 1 bit 1 MSF, byte 2 bit 6 SubQ, byte 3 format, byte 6 track, 7-8 allocation.
        {"position lba", BuildReadSubChannel(kSubChannelPosition, 0, false, 48),
         "42 00 40 01 00 00 00 00 30 00"},
        {"position msf", BuildReadSubChannel(kSubChannelPosition, 0, true, 16),
         "42 02 40 01 00 00 00 00 10 00"},
        {"catalogue", BuildReadSubChannel(kSubChannelCatalogue, 0, false, 24),
         "42 00 40 02 00 00 00 00 18 00"},
        {"isrc 7", BuildReadSubChannel(kSubChannelIsrc, 7, false, 0x1234), "42 00 40 03 00 00 07 12 34 00"},
        {"isrc 99", BuildReadSubChannel(kSubChannelIsrc, 99, false, 24), "42 00 40 03 00 00 63 00 18 00"},
        // 43: byte 2 format, 7-8 allocation; format 5 asks for 4 + 8 x 256 x 18 = 36868 bytes.
        {"sessions", BuildReadSessionInfo(), "43 00 01 00 00 00 00 00 0C 00"},
        {"cd-text", BuildReadCdText(36868), "43 00 05 00 00 00 00 90 04 00"},
        // BE: 2-5 LBA, 6-8 count, 9 = 0 (no main channel), 10 = 02 (formatted Q).
        {"q one", BuildReadCdQ(0x123456, 1), "BE 00 00 12 34 56 00 00 01 00 02 00"},
        {"q wide", BuildReadCdQ(0xFEDCBA98, 0x010203), "BE 00 FE DC BA 98 01 02 03 00 02 00"},
        // The same with the audio before each Q: byte 9 = 0x10 (user data).
        {"audio q", BuildReadCdAudioQ(150, 1), "BE 00 00 00 00 96 00 00 01 10 02 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.block), c.bytes) << c.what;
    }
}

} // namespace
} // namespace kv::device
