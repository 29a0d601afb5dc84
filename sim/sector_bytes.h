// Byte helpers shared by the disc sources, the drive and the ASPI module (not installed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "sim/disc.h"

namespace kv::sim {

// A well-mixed 64-bit hash of a seed, a position and a purpose tag.
inline std::uint64_t Mix(std::uint64_t seed, std::uint64_t position, std::uint64_t tag) {
    std::uint64_t z =
        seed * 0x9E3779B97F4A7C15ull ^ position * 0xD1B54A32D192ED03ull ^ tag * 0xAEF17502108EF2D9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline void PutLe16(std::uint8_t* p, std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void PutBe24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}

inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    PutBe24(p + 1, v);
}

inline std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

inline std::uint32_t Be24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

inline std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | Be24(p + 1);
}

// A text field as SCSI and ASPI have them: width bytes, blank-padded, cut if longer.
inline void PutPadded(std::uint8_t* field, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) {
        field[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    }
}

inline std::uint8_t Bcd(std::uint8_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// A Mode 1 or Mode 2 (formless) sector: sync, BCD header, seeded user data;
// EDC and ECC are left zero (nothing here checks them).
inline void WriteDataSector(std::uint32_t seed, std::uint32_t lba, TrackKind kind,
                            std::span<std::uint8_t, kSectorBytes> out) {
    std::memset(out.data(), 0, out.size());
    std::memset(out.data() + 1, 0xFF, 10);
    const MsfAddress msf = LbaToMsf(lba);
    out[12] = Bcd(msf.minute);
    out[13] = Bcd(msf.second);
    out[14] = Bcd(msf.frame);
    out[15] = kind == TrackKind::Mode2 ? 2 : 1;
    const std::size_t userBytes = kind == TrackKind::Mode2 ? 2336 : 2048;
    for (std::size_t i = 0; i < userBytes; i += 8) {
        const std::uint64_t word = Mix(seed, std::uint64_t{lba} << 12 | i, 0x64617461);
        std::memcpy(out.data() + 16 + i, &word, 8);
    }
}

} // namespace kv::sim
