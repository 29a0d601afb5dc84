// Command blocks of the disc-structure reads: READ SUB-CHANNEL, READ TOC
// formats 1 (sessions) and 5 (CD-Text), READ CD of audio with its formatted
// Q. Bytes not named stay 0.
#pragma once
#include <cstdint>

#include "device/command_blocks.h"

namespace kv::device {

// READ SUB-CHANNEL formats (byte 3).
inline constexpr std::uint8_t kSubChannelPosition = 0x01;
inline constexpr std::uint8_t kSubChannelCatalogue = 0x02;
inline constexpr std::uint8_t kSubChannelIsrc = 0x03;

// 0x42, SubQ set; track is read by the ISRC format only.
CommandBlock BuildReadSubChannel(std::uint8_t format, std::uint8_t track, bool msf, std::uint16_t allocation);
CommandBlock BuildReadSessionInfo();                    // 0x43 format 1, 12 bytes
CommandBlock BuildReadCdText(std::uint16_t allocation); // 0x43 format 5
// 0xBE of count sectors of any type, no main channel bytes (byte 9 = 0),
// only their 16 bytes each of formatted Q (sub-channel selection 010b): the
// same answer for audio and data sectors, and the least to transfer.
// count up to 2^24 - 1.
CommandBlock BuildReadCdQ(std::uint32_t lba, std::uint32_t count);
// The same with each audio sector's 2352 bytes before its Q (byte 9 = 0x10):
// the form drives that refuse the Q alone still take.
CommandBlock BuildReadCdAudioQ(std::uint32_t lba, std::uint32_t count);

} // namespace kv::device
