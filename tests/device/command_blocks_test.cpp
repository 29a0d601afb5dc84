// Every command block the device layer sends, byte for byte, against bytes
// written out by hand from the MMC command layouts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "device/command_blocks.h"

namespace kv::device {
namespace {

// Renders built command blocks and mode parameter lists as upper-case hex text and compares them
// with literal strings. A block is printed up to its length field and a list over its whole array,
// so a wrong size fails just as a wrong byte does. The builders are called directly, with no drive
// or manager involved.
std::string Hex(const CommandBlock& block) {
    std::ostringstream out;
    for (std::size_t i = 0; i < block.length; ++i) {
        // Room for a space, two hex digits and the terminator, the longest text one byte can give.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", block.bytes[i]);
        out << byte;
    }
    return out.str();
}

template <std::size_t N> std::string Hex(const std::array<std::uint8_t, N>& list) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", list[i]);
        text += byte;
    }
    return text;
}

// One row of the table: the name printed on failure, the block under test and its expected text.
struct BlockCase {
    const char* what;
    CommandBlock block;
    const char* bytes;
};

TEST(CommandBlocks, EveryBlockByteForByte) {
    // Numbers go high byte first: 4 * 176 + 5 is 709, or 02 C5, and 1000 is 03 E8. Extreme
    // arguments show what is cut off: READ CD keeps the low 24 bits of 0x7F123456 and the low byte
    // of 256 frames, giving 00. LUN 3 becomes 3 << 5, or 60, in byte 1 of READ(10). The trailer is
    // 10 for read type 1 and F0 for the other types used here.
    const BlockCase cases[] = {
        {"inquiry", BuildInquiry(), "12 00 00 00 64 00"},
        {"toc lba", BuildReadToc(false), "43 00 00 00 00 00 00 03 24 00"},
        {"toc msf", BuildReadToc(true), "43 02 00 00 00 00 00 03 24 00"},
        {"speed max", BuildSetCdSpeed(44885), "BB 00 AF 55 AF 55 00 00 00 00 00 00"},
        {"speed 4x", BuildSetCdSpeed(4 * 176 + 5), "BB 00 02 C5 02 C5 00 00 00 00 00 00"},
        {"lock atapi1", BuildLockMedium(true, TrailerByte(1)), "1E 00 00 00 01 10"},
        {"unlock any", BuildLockMedium(false, TrailerByte(0)), "1E 00 00 00 00 F0"},
        {"lock read10", BuildLockMedium(true, TrailerByte(4)), "1E 00 00 00 01 F0"},
        {"pause", BuildPauseResume(true), "4B 00 00 00 00 00 00 00 00 00"},
        {"resume", BuildPauseResume(false), "4B 00 00 00 00 00 00 00 01 00"},
        {"eject", BuildStartStopUnit(true, false, TrailerByte(2)), "1B 01 00 00 02 00 00 00 00 00 00 F0"},
        {"load", BuildStartStopUnit(true, true, TrailerByte(1)), "1B 01 00 00 03 00 00 00 00 00 00 10"},
        {"stop", BuildStartStopUnit(false, false, TrailerByte(5)), "1B 01 00 00 00 00 00 00 00 00 00 F0"},
        {"tur 12", BuildTestUnitReady12(), "00 00 00 00 00 10 00 00 00 00 00 00"},
        {"tur 10", BuildTestUnitReady10(), "00 00 00 00 00 00 00 00 00 10"},
        {"track info 3", BuildReadTrackInformation(3, TrailerByte(0)), "52 01 00 00 00 03 00 00 1C F0"},
        {"track info big", BuildReadTrackInformation(0x01020304, TrailerByte(1)),
         "52 01 01 02 03 04 00 00 1C 10"},
        {"read cd f0", BuildReadCd(0x123456, 26, 0xF0), "BE 00 00 12 34 56 00 00 1A F0 00 00"},
        {"read cd 10", BuildReadCd(0x7F123456, 256, 0x10), "BE 00 00 12 34 56 00 00 00 10 00 00"},
        {"read d4", BuildReadD4(1000, 26), "D4 00 00 00 03 E8 00 00 1A 00"},
        {"read d8", BuildReadD8(1000, 26), "D8 00 00 00 03 E8 00 00 00 1A 00 00"},
        {"read10 lun0", BuildRead10(0, 150, 6), "28 00 00 00 00 96 00 00 06 00"},
        {"read10 lun3", BuildRead10(3, 0xABCDEF, 255), "28 60 00 AB CD EF 00 00 FF 00"},
        {"mode select", BuildModeSelect6(0x00, 0x0C), "15 00 00 00 0C 00"},
        {"mode select pf", BuildModeSelect6(0x10, 0x14), "15 10 00 00 14 00"},
        {"mode select d4_1", BuildModeSelect6(0x10, 0x08), "15 10 00 00 08 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.block), c.bytes) << c.what;
    }
}

TEST(CommandBlocks, ModeParameterLists) {
    // The closing 09 30 is 2352, the bytes of a raw audio frame. The list's 12 bytes match the 0C
    // in the mode select block above.
    EXPECT_EQ(Hex(Read10ModeList()), "00 00 00 08 00 00 00 00 00 00 09 30");
    // Both lists of this type carry eight more bytes after the same first twelve, 20 in all, which
    // is the 14 in the mode select block.
    EXPECT_EQ(Hex(Read10_2FirstModeList()), "00 00 00 08 00 00 00 00 00 00 09 30 23 06 00 00 00 00 00 80");
    EXPECT_EQ(Hex(Read10_2SecondModeList()), "00 00 00 08 00 00 00 00 00 00 09 30 01 06 20 07 00 00 00 00");
    EXPECT_EQ(Hex(ReadD4_1ModeList()), "00 00 00 00 00 00 00 00 00 00 09 30");
    // Ends in 08 00, or 2048, the block length of a data sector, where the lists above set 2352.
    EXPECT_EQ(Hex(RestoreModeList()), "00 00 00 08 53 00 00 00 00 00 08 00");
}

} // namespace
} // namespace kv::device
