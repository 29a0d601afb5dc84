// Command blocks of the program's own audio reads, beside the component's:
// READ CD of CD-DA sectors addressed by the whole signed 32-bit LBA (the
// lead-in lies at negative addresses, which the component's 24-bit form
// cannot reach) with a 24-bit count, and with or without the C2 error
// field. Bytes not named stay 0.
#pragma once
#include <cstdint>

#include "device/command_blocks.h"

namespace kv::device {

// What follows each sector's 2352 audio bytes (byte 9, bits 2-1).
enum class C2Field : std::uint8_t {
    None,          // plain audio
    Pointers,      // 294 bytes: one bit per audio byte
    PointersBlock, // 296 bytes: the pointers, the block error byte and a pad
};

inline constexpr std::uint32_t kAudioSectorBytes = 2352;

// The bytes one sector takes in the answer of that form.
std::uint32_t SectorBytesWith(C2Field field);

// 0xBE, expected sector type CD-DA (byte 1 = 0x04), user data (byte 9 0x10)
// and the C2 field asked for; count up to 2^24 - 1.
CommandBlock BuildReadCdAudio(std::int32_t lba, std::uint32_t count, C2Field field);

} // namespace kv::device
