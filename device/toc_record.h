// The READ TOC (format 0) response as the drive returns it: a 4-byte header
// and room for 100 descriptors (99 tracks and the lead-out).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::device {

inline constexpr std::uint8_t kLeadOutTrack = 0xAA;
inline constexpr std::uint8_t kControlDataTrack = 0x04;
inline constexpr std::uint8_t kControlPreEmphasis = 0x01; // audio recorded with pre-emphasis
inline constexpr std::size_t kMaxTocEntries = 100;

struct TocEntry {
    std::uint8_t reserved1;
    std::uint8_t adrControl; // ADR bits 4-7, control bits 0-3
    std::uint8_t trackNumber;
    std::uint8_t reserved2;
    std::array<std::uint8_t, 4> address; // big-endian LBA, or 0 M S F

    std::uint8_t Control() const { return adrControl & 0x0F; }
    bool IsData() const { return (adrControl & kControlDataTrack) != 0; }
    bool HasPreEmphasis() const { return !IsData() && (adrControl & kControlPreEmphasis) != 0; }
    std::uint32_t Lba() const {
        return std::uint32_t{address[0]} << 24 | std::uint32_t{address[1]} << 16 |
               std::uint32_t{address[2]} << 8 | address[3];
    }
    std::uint8_t Minute() const { return address[1]; }
    std::uint8_t Second() const { return address[2]; }
    std::uint8_t Frame() const { return address[3]; }
};
static_assert(sizeof(TocEntry) == 8);

struct TocRecord {
    std::array<std::uint8_t, 2> dataLength; // big-endian, excludes itself
    std::uint8_t firstTrack;
    std::uint8_t lastTrack;
    std::array<TocEntry, kMaxTocEntries> entries;

    std::uint16_t DataLength() const {
        return static_cast<std::uint16_t>(dataLength[0] << 8 | dataLength[1]);
    }
};
static_assert(sizeof(TocRecord) == 804);

} // namespace kv::device
