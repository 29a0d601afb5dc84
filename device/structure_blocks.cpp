/*
 * Fills in the SCSI command bytes of the disc-structure reads and returns each block by value; no
 * drive is touched here. Two helpers hold the layouts that several commands share, and the public
 * builders mostly just choose the format or main-channel byte for them. Fields wider than a byte
 * are split by Byte and stored high byte first.
 */
#include "device/structure_blocks.h"

#include "platform/scsi_opcodes.h"

namespace kv::device {
namespace {

namespace opcode = platform::opcode;

constexpr std::uint8_t kSubQ = 0x40;
constexpr std::uint8_t kTocSessions = 0x01;
constexpr std::uint8_t kTocCdText = 0x05;
constexpr std::uint8_t kSessionInfoBytes = 12;
constexpr std::uint8_t kNoMainChannel = 0x00;
constexpr std::uint8_t kUserData = 0x10;
constexpr std::uint8_t kFormattedQ = 0x02;

std::uint8_t Byte(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

// Byte 1 stays 0, so its MSF bit is clear and addresses come back as LBA. An allocation of 12 is
// stored as 00 0C.
CommandBlock ReadToc(std::uint8_t format, std::uint16_t allocation) {
    CommandBlock block;
    block.length = 10;
    block.bytes[0] = opcode::kReadToc;
    block.bytes[2] = format;
    block.bytes[7] = Byte(allocation, 8);
    block.bytes[8] = Byte(allocation, 0);
    return block;
}

CommandBlock ReadCdWithQ(std::uint32_t lba, std::uint32_t count, std::uint8_t mainChannel) {
    CommandBlock block;
    block.length = 12;
    block.bytes[0] = opcode::kReadCd;
    // The shift falls from 24 to 0, so LBA 0x00012345 fills bytes 2 to 5 with 00 01 23 45.
    for (int i = 0; i < 4; ++i) {
        block.bytes[static_cast<std::size_t>(2 + i)] = Byte(lba, 24 - 8 * i);
    }
    // Only the low 24 bits of count are sent: 2^24 would go out as 0 sectors.
    block.bytes[6] = Byte(count, 16);
    block.bytes[7] = Byte(count, 8);
    block.bytes[8] = Byte(count, 0);
    block.bytes[9] = mainChannel;
    block.bytes[10] = kFormattedQ;
    return block;
}

} // namespace

CommandBlock BuildReadSubChannel(std::uint8_t format, std::uint8_t track, bool msf,
                                 std::uint16_t allocation) {
    CommandBlock block;
    block.length = 10;
    block.bytes[0] = opcode::kReadSubChannel;
    block.bytes[1] = msf ? 0x02 : 0x00;
    block.bytes[2] = kSubQ;
    block.bytes[3] = format;
    block.bytes[6] = track;
    block.bytes[7] = Byte(allocation, 8);
    block.bytes[8] = Byte(allocation, 0);
    return block;
}

CommandBlock BuildReadSessionInfo() {
    return ReadToc(kTocSessions, kSessionInfoBytes);
}

CommandBlock BuildReadCdText(std::uint16_t allocation) {
    return ReadToc(kTocCdText, allocation);
}

CommandBlock BuildReadCdQ(std::uint32_t lba, std::uint32_t count) {
    return ReadCdWithQ(lba, count, kNoMainChannel);
}

CommandBlock BuildReadCdAudioQ(std::uint32_t lba, std::uint32_t count) {
    return ReadCdWithQ(lba, count, kUserData);
}

} // namespace kv::device
