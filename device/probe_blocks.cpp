/*
 * Builds the 12-byte READ CD command for audio sectors and tells how many bytes a sector then
 * takes. Callers should use the same C2Field for both, so that the buffer matches the answer the
 * command asks for.
 */
#include "device/probe_blocks.h"

#include "platform/scsi_opcodes.h"

namespace kv::device {
namespace {

constexpr std::uint8_t kExpectCdda = 0x04; // byte 1, bits 4-2 = 001b
constexpr std::uint8_t kUserData = 0x10;

std::uint8_t Byte(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

std::uint8_t C2Bits(C2Field field) {
    switch (field) {
    case C2Field::None:
        return 0x00;
    case C2Field::Pointers:
        return 0x02;
    case C2Field::PointersBlock:
        return 0x04;
    }
    return 0x00;
}

} // namespace

// Has to stay in step with C2Bits. One bit for each of the 2352 audio bytes makes 294 bytes, so a
// sector takes 2646 bytes, or 2648 with the block form.
std::uint32_t SectorBytesWith(C2Field field) {
    switch (field) {
    case C2Field::None:
        return kAudioSectorBytes;
    case C2Field::Pointers:
        return kAudioSectorBytes + 294;
    case C2Field::PointersBlock:
        return kAudioSectorBytes + 296;
    }
    return kAudioSectorBytes;
}

CommandBlock BuildReadCdAudio(std::int32_t lba, std::uint32_t count, C2Field field) {
    // The cast keeps the two's complement bits: LBA -150 is sent as FF FF FF 6A.
    const auto start = static_cast<std::uint32_t>(lba);
    CommandBlock block;
    block.length = 12;
    block.bytes[0] = platform::opcode::kReadCd;
    block.bytes[1] = kExpectCdda;
    block.bytes[2] = Byte(start, 24);
    block.bytes[3] = Byte(start, 16);
    block.bytes[4] = Byte(start, 8);
    block.bytes[5] = Byte(start, 0);
    block.bytes[6] = Byte(count, 16);
    block.bytes[7] = Byte(count, 8);
    block.bytes[8] = Byte(count, 0);
    block.bytes[9] = static_cast<std::uint8_t>(kUserData | C2Bits(field));
    return block;
}

} // namespace kv::device
