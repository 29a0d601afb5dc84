// The disc model the virtual drives play: tracks in sessions, the lead-out,
// and a provider of each sector's 2352 bytes.
//
// Addresses are logical block addresses (LBA 0 = MSF 00:02:00). A disc is a
// plain value; its sector content is shared, so copies of a disc (one per
// drive, one kept by a test) read the same bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/cd_sector.h"

namespace kv::sim {

// The platform's sector figures as the disc model's unsigned counts.
inline constexpr std::uint32_t kSectorBytes = platform::kSectorBytes;
inline constexpr std::uint32_t kSamplesPerSector = platform::kSamplesPerSector;
inline constexpr std::uint32_t kSectorsPerSecond = platform::kSectorsPerSecond;
inline constexpr std::uint32_t kMsfOffset = 150; // MSF 00:02:00 is LBA 0
inline constexpr int kMaxTracks = 99;
inline constexpr std::uint32_t kMaxDiscSectors = 100 * 60 * kSectorsPerSecond; // 100 minutes

// Control nibble bits of a track (TOC and sub-channel Q).
inline constexpr std::uint8_t kControlPreEmphasis = 0x01;
inline constexpr std::uint8_t kControlCopyPermitted = 0x02;
inline constexpr std::uint8_t kControlData = 0x04;

enum class TrackKind : std::uint8_t { Audio, Mode1, Mode2 };

// CD-Text of the disc or of one track (ISO 8859-1 bytes, English block only).
struct DiscText {
    std::string title;
    std::string performer;
    std::string songwriter;

    bool Empty() const { return title.empty() && performer.empty() && songwriter.empty(); }
};

struct Track {
    int number = 1;  // 1..99, ascending over the disc
    int session = 1; // 1-based
    TrackKind kind = TrackKind::Audio;
    std::uint8_t control = 0; // low nibble: kControl* bits; data tracks carry kControlData
    // What READ TRACK INFORMATION answers in bytes 5 and 6 (low nibbles).
    std::uint8_t trackMode = 0;
    std::uint8_t dataMode = 1;
    std::uint32_t start = 0;  // LBA of INDEX 01
    std::uint32_t length = 0; // sectors up to the next track's start (or the lead-out)
    // Sectors of INDEX 00 before start: the end of the previous track's
    // length, or for track 1 the audio before it from LBA 0.
    std::uint32_t pregap = 0;
    std::vector<std::uint32_t> indexes; // LBAs of INDEX 02, 03, ... ascending, within the track
    std::string isrc;                   // 12 characters, or empty
    DiscText text;

    bool IsData() const { return (control & kControlData) != 0; }
    std::uint32_t End() const { return start + length; }
};

// Sector content. Implementations are deterministic: the same address always
// gives the same bytes.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Writes the 2352 raw bytes of the sector at lba (audio samples as
    // little-endian 16-bit stereo, data sectors with sync and header). False
    // when the bytes cannot be had (an image file that fails to read).
    virtual bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> out) = 0;
    // The count sectors from lba, one after the other (out holds count * 2352
    // bytes): what count calls of ReadSector give. A read asks for its whole
    // run at once, so an image can serve it with one file read.
    virtual bool ReadSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out);
};

struct Disc {
    std::vector<Track> tracks; // in disc order
    std::uint32_t leadOut = 0; // LBA of the lead-out: end of the last track
    std::shared_ptr<SectorSource> content;
    // The files the disc is read from (a cue sheet and its BIN files), so
    // that a host writing beside them never writes over its own input.
    std::vector<std::filesystem::path> sourceFiles;
    std::string mcn; // media catalogue number: 13 digits, or empty
    DiscText text;

    // The track holding lba, or nullptr in a gap or beyond the lead-out.
    const Track* TrackAt(std::uint32_t lba) const;
    const Track* TrackNumbered(int number) const;
    int SessionCount() const;
    int FirstTrack() const { return tracks.empty() ? 0 : tracks.front().number; }
    int LastTrack() const { return tracks.empty() ? 0 : tracks.back().number; }
    // Empty when consistent (1..99 tracks, ascending numbers, no overlap,
    // lead-out at or after the last track's end, content present); else why not.
    std::string Check() const;
};

// A value or the reason there is none (parsers answer this; nothing throws).
template <class T> struct Parsed {
    std::optional<T> value;
    std::string error;

    static Parsed Ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed Fail(std::string why) { return Parsed{std::nullopt, std::move(why)}; }
    explicit operator bool() const { return value.has_value(); }
};

struct SectorRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0; // inclusive
    bool Contains(std::uint32_t lba) const { return lba >= first && lba <= last; }
};

// LBA <-> minutes, seconds, frames (MSF 00:02:00 is LBA 0).
struct MsfAddress {
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t frame = 0;
};
MsfAddress LbaToMsf(std::uint32_t lba);

// An ISRC: country and owner (5 capitals or digits), year and serial (7 digits).
bool IsIsrc(const std::string& text);
// A media catalogue number: 13 digits.
bool IsCatalogueNumber(const std::string& text);

} // namespace kv::sim
