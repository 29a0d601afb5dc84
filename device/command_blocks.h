// One small builder per SCSI command block the device layer sends. Bytes not
// named stay 0.
#pragma once
#include <array>
#include <cstdint>

namespace kv::device {

struct CommandBlock {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t length = 0;
};

// The last byte of several blocks: 0x10 for readtype::kAtapi1, else 0xF0.
std::uint8_t TrailerByte(std::uint8_t readType);

CommandBlock BuildInquiry(std::uint8_t allocationLength = 100);                    // 12 00 00 00 len 00
CommandBlock BuildReadToc(bool msf);                                               // 0x43, 804 bytes
CommandBlock BuildSetCdSpeed(std::uint16_t kilobytesPerSecond);                    // 0xBB, 12 bytes
CommandBlock BuildLockMedium(bool lock, std::uint8_t trailer);                     // 0x1E, 6 bytes
CommandBlock BuildPauseResume(bool pause);                                         // 0x4B, 10 bytes
CommandBlock BuildStartStopUnit(bool loadEject, bool start, std::uint8_t trailer); // 0x1B, 12 bytes
CommandBlock BuildTestUnitReady12();                                               // byte 5 = 0x10
CommandBlock BuildTestUnitReady10();                                               // byte 9 = 0x10
CommandBlock BuildTestUnitReady6(); // the standard 6 zero bytes
CommandBlock BuildReadTrackInformation(std::uint32_t track, std::uint8_t trailer); // 0x52, 28 bytes

// Audio reads: start frame bits 0-23 and frame count bits 0-7 reach the block.
CommandBlock BuildReadCd(std::int32_t startFrame, std::int32_t numFrames, std::uint8_t byte9); // 0xBE
CommandBlock BuildReadD4(std::int32_t startFrame, std::int32_t numFrames);                     // 0xD4
CommandBlock BuildReadD8(std::int32_t startFrame, std::int32_t numFrames);                     // 0xD8
CommandBlock BuildRead10(std::uint8_t lun, std::int32_t startFrame, std::int32_t numFrames);   // 0x28

// MODE SELECT(6): byte 1 (0x10 = page format), byte 4 parameter list length.
CommandBlock BuildModeSelect6(std::uint8_t byte1, std::uint8_t parameterListLength);

// MODE SELECT parameter lists of the read preparations and the restore.
using ModeList12 = std::array<std::uint8_t, 12>;
using ModeList20 = std::array<std::uint8_t, 20>;
ModeList12 Read10ModeList();         // 2352-byte blocks
ModeList20 Read10_2FirstModeList();  // 2352-byte blocks, page 0x23
ModeList20 Read10_2SecondModeList(); // 2352-byte blocks, page 0x01 retries 7
ModeList12 ReadD4_1ModeList();
ModeList12 RestoreModeList(); // density 0x53, 2048-byte blocks

} // namespace kv::device
