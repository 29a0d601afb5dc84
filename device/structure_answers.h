// Parsers of the disc-structure answers: the formatted Q of READ CD, READ
// SUB-CHANNEL (position, catalogue number, ISRC), READ TOC format 1 (sessions)
// and format 5 (CD-Text packs).
//
// Every parser reads only the bytes it is given and the answer's own length
// field, whichever is shorter; an answer too short, out of range or not of the
// kind asked for is refused with the reason. Nothing here sends a command.
#pragma once
#include "platform/subchannel_crc.h"
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kv::device {

inline constexpr std::size_t kFormattedQBytes = 16;
inline constexpr std::size_t kCdTextPackBytes = 18;
inline constexpr int kLeadOutQTrack = 0xAA;

// A value or why there is none.
template <class T> struct Decoded {
    std::optional<T> value;
    std::string error;

    static Decoded Ok(T v) { return Decoded{std::move(v), {}}; }
    static Decoded Fail(std::string why) { return Decoded{std::nullopt, std::move(why)}; }
    explicit operator bool() const { return value.has_value(); }
};

// Where the pickup was, as mode-1 Q says.
struct SubChannelPosition {
    std::uint8_t control = 0;
    int track = 0;              // 1..99, or kLeadOutQTrack
    int index = 0;              // 0..99
    std::int32_t relative = 0;  // sectors from the track's INDEX 01: negative in its pregap
    std::uint32_t absolute = 0; // LBA
};

struct FormattedQ {
    SubChannelPosition position;
    // Many drives correct Q and leave its CRC zero, so a wrong CRC is
    // reported, not refused; BCD and ranges are checked either way.
    bool crcValid = false;
};

// 16 bytes of READ CD sub-channel 010b: ADR 1 (positions) only.
Decoded<FormattedQ> ParseFormattedQ(std::span<const std::uint8_t> q);
// READ SUB-CHANNEL format 1, LBA addresses.
Decoded<SubChannelPosition> ParseCurrentPosition(std::span<const std::uint8_t> answer);
// READ SUB-CHANNEL format 2: the 13 digits, or "" when the disc has none.
Decoded<std::string> ParseCatalogueNumber(std::span<const std::uint8_t> answer);
// READ SUB-CHANNEL format 3: the 12 characters, or "" when the track has none.
Decoded<std::string> ParseIsrc(std::span<const std::uint8_t> answer);

struct SessionInfo {
    int firstSession = 0;
    int lastSession = 0;
    int firstTrackOfLast = 0;       // its first track's number
    std::uint32_t startOfLast = 0;  // that track's start (LBA)
    std::uint8_t controlOfLast = 0; // that track's control nibble
};
// READ TOC format 1, LBA addresses.
Decoded<SessionInfo> ParseSessionInfo(std::span<const std::uint8_t> answer);

struct CdTextFields {
    std::string title; // UTF-8
    std::string performer;
    std::string songwriter;
};

struct CdText {
    CdTextFields disc;
    std::map<int, CdTextFields> tracks; // by track number, only tracks with a text
    // Packs whose CRC was wrong, by their place in the answer (0-based):
    // skipped, and every text that ran through one is dropped, never pieced
    // together from its neighbours.
    std::vector<std::size_t> badPacks;
    std::size_t packs = 0;  // packs in the answer
    bool truncated = false; // the answer ended inside a pack
    bool Empty() const;
};
// READ TOC format 5: the English (block 0), single-byte texts of the disc
// and its tracks (ISO 8859-1, given as UTF-8).
Decoded<CdText> ParseCdText(std::span<const std::uint8_t> answer);

using platform::SubChannelCrc; // the CRC of Q and of CD-Text packs

} // namespace kv::device
