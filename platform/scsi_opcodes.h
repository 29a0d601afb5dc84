// The operation codes (byte 0 of a command block) of the SCSI and MMC
// commands the device layer sends and the virtual drives answer: one name
// table for both sides of the pass-through.
#pragma once
#include <cstdint>

namespace kv::platform::opcode {

inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSelect6 = 0x15;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kStartStopUnit = 0x1B;
inline constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1E;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kReadSubChannel = 0x42;
inline constexpr std::uint8_t kReadToc = 0x43;
inline constexpr std::uint8_t kPauseResume = 0x4B;
inline constexpr std::uint8_t kReadTrackInformation = 0x52;
inline constexpr std::uint8_t kSetCdSpeed = 0xBB;
inline constexpr std::uint8_t kReadCd = 0xBE;
// Vendor audio reads of older drives (NEC and Sony, Plextor).
inline constexpr std::uint8_t kReadCdD4 = 0xD4;
inline constexpr std::uint8_t kReadCdD8 = 0xD8;

} // namespace kv::platform::opcode
