// The CRC of the sub-channel's Q data and of CD-Text packs: polynomial
// x^16 + x^12 + x^5 + 1, no preset, the remainder inverted (stored most
// significant byte first). One definition for the drive that writes it and
// the parsers that check it.
#pragma once
#include <cstdint>
#include <span>

namespace kv::platform {

inline std::uint16_t SubChannelCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

} // namespace kv::platform
