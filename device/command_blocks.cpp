/*
 * Builds the command bytes and mode parameter lists that the device layer sends, without sending
 * anything or keeping state. Most builders pass index and value pairs to Block, which places them
 * in a zeroed command, so a builder names only the bytes that differ from 0. The audio reads share
 * AudioRead for the start frame and count, and some then add a byte of their own. Multi-byte
 * values go out high byte first, as SCSI expects.
 */
#include "device/command_blocks.h"

#include <initializer_list>
#include <utility>

#include "device/cd_handle.h"
#include "platform/scsi_opcodes.h"

namespace kv::device {
namespace {

namespace opcode = platform::opcode;

// Picks one byte by its bit offset: Byte(0x012345, 8) is 0x23.
std::uint8_t Byte(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

// Indexes are not checked: they must stay below 16, and below length for the byte to belong to the
// command.
CommandBlock Block(std::uint8_t length, std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
    CommandBlock block;
    block.length = length;
    for (const auto& [index, value] : bytes) {
        block.bytes[static_cast<std::size_t>(index)] = value;
    }
    return block;
}

// Audio reads carry the start frame's low 24 bits in bytes 3-5.
CommandBlock AudioRead(std::uint8_t opcode, std::uint8_t length, std::int32_t startFrame, int countByte,
                       std::int32_t numFrames) {
    // The cast makes the shifts work on the two's complement bits: start frame -150 is 0xFFFFFF6A
    // and goes out as FF FF 6A.
    const auto start = static_cast<std::uint32_t>(startFrame);
    // One byte carries the count, so a caller must ask for at most 255 frames; 256 would go out as
    // 0.
    const auto frames = static_cast<std::uint32_t>(numFrames);
    return Block(length, {{0, opcode},
                          {3, Byte(start, 16)},
                          {4, Byte(start, 8)},
                          {5, Byte(start, 0)},
                          {countByte, Byte(frames, 0)}});
}

} // namespace

std::uint8_t TrailerByte(std::uint8_t readType) {
    return readType == readtype::kAtapi1 ? 0x10 : 0xF0;
}

CommandBlock BuildInquiry(std::uint8_t allocationLength) {
    return Block(6, {{0, opcode::kInquiry}, {4, allocationLength}});
}

CommandBlock BuildReadToc(bool msf) {
    // Bytes 7 and 8 hold the allocation length 0x0324, or 804: a 4-byte header and 100 descriptors
    // of 8 bytes, enough for 99 tracks and the lead-out.
    return Block(
        10, {{0, opcode::kReadToc}, {1, static_cast<std::uint8_t>(msf ? 0x02 : 0x00)}, {7, 0x03}, {8, 0x24}});
}

CommandBlock BuildSetCdSpeed(std::uint16_t kilobytesPerSecond) {
    const std::uint8_t high = Byte(kilobytesPerSecond, 8);
    const std::uint8_t low = Byte(kilobytesPerSecond, 0);
    // Bytes 2-3 are the read speed and 4-5 the write speed; both get the same value, so 1411 goes
    // out as 05 83 05 83.
    return Block(12, {{0, opcode::kSetCdSpeed}, {2, high}, {3, low}, {4, high}, {5, low}});
}

CommandBlock BuildLockMedium(bool lock, std::uint8_t trailer) {
    return Block(6, {{0, opcode::kPreventAllowMediumRemoval},
                     {4, static_cast<std::uint8_t>(lock ? 0x01 : 0x00)},
                     {5, trailer}});
}

CommandBlock BuildPauseResume(bool pause) {
    // Bit 0 is the resume bit, hence 1 for resume and 0 for pause.
    return Block(10, {{0, opcode::kPauseResume}, {8, static_cast<std::uint8_t>(pause ? 0x00 : 0x01)}});
}

CommandBlock BuildStartStopUnit(bool loadEject, bool start, std::uint8_t trailer) {
    // Eject is loadEject without start (0x02), load is both (0x03), and start alone (0x01) spins
    // the disc up. Bit 0 of byte 1 lets the drive answer before the movement ends.
    const auto byte4 = static_cast<std::uint8_t>((loadEject ? 0x02 : 0x00) | (start ? 0x01 : 0x00));
    return Block(12, {{0, opcode::kStartStopUnit}, {1, 0x01}, {4, byte4}, {11, trailer}});
}

CommandBlock BuildTestUnitReady12() {
    // Byte 0 is left out because the TEST UNIT READY opcode is 0.
    return Block(12, {{5, 0x10}});
}

CommandBlock BuildTestUnitReady10() {
    return Block(10, {{9, 0x10}});
}

CommandBlock BuildTestUnitReady6() {
    return Block(6, {});
}

CommandBlock BuildReadTrackInformation(std::uint32_t track, std::uint8_t trailer) {
    // The 1 in byte 1 makes the drive read bytes 2-5 as a track number rather than a block
    // address.
    return Block(10, {{0, opcode::kReadTrackInformation},
                      {1, 0x01},
                      {2, Byte(track, 24)},
                      {3, Byte(track, 16)},
                      {4, Byte(track, 8)},
                      {5, Byte(track, 0)},
                      {8, 0x1C},
                      {9, trailer}});
}

CommandBlock BuildReadCd(std::int32_t startFrame, std::int32_t numFrames, std::uint8_t byte9) {
    CommandBlock block = AudioRead(opcode::kReadCd, 12, startFrame, 8, numFrames);
    block.bytes[9] = byte9;
    return block;
}

CommandBlock BuildReadD4(std::int32_t startFrame, std::int32_t numFrames) {
    return AudioRead(opcode::kReadCdD4, 10, startFrame, 8, numFrames);
}

CommandBlock BuildReadD8(std::int32_t startFrame, std::int32_t numFrames) {
    // The count sits in byte 9 here, not in byte 8 as in the other audio reads.
    return AudioRead(opcode::kReadCdD8, 12, startFrame, 9, numFrames);
}

CommandBlock BuildRead10(std::uint8_t lun, std::int32_t startFrame, std::int32_t numFrames) {
    CommandBlock block = AudioRead(opcode::kRead10, 10, startFrame, 8, numFrames);
    // The unit number fills the top three bits, so lun 2 gives 0x40; only values 0 to 7 fit.
    block.bytes[1] = static_cast<std::uint8_t>(lun << 5);
    return block;
}

CommandBlock BuildModeSelect6(std::uint8_t byte1, std::uint8_t parameterListLength) {
    return Block(6, {{0, opcode::kModeSelect6}, {1, byte1}, {4, parameterListLength}});
}

// Mode parameter header (block descriptor length 8), block descriptor with
// 2352-byte blocks (0x000930).
ModeList12 Read10ModeList() {
    return {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x30};
}

ModeList20 Read10_2FirstModeList() {
    // A 4-byte header, an 8-byte block descriptor and an 8-byte page make up the 20 bytes. The
    // page starts at byte 12 with its code, and the 0x06 after it counts the bytes that follow.
    return {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x09, 0x30, 0x23, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
}

ModeList20 Read10_2SecondModeList() {
    return {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x09, 0x30, 0x01, 0x06, 0x20, 0x07, 0x00, 0x00, 0x00, 0x00};
}

ModeList12 ReadD4_1ModeList() {
    // Differs from Read10ModeList only in byte 3, the block descriptor length, which is 0 here.
    return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x30};
}

// Density code 0x53 with 2048-byte blocks (0x000800).
ModeList12 RestoreModeList() {
    return {0x00, 0x00, 0x00, 0x08, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
}

} // namespace kv::device
