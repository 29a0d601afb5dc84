// What a disc's sub-channel and lead-in say beyond the TOC: the Q position
// of each sector (track, index, times), and the CD-Text packs.
//
// These are computed from the disc model, independently of the device
// layer's parsers, so that tests of one check the other.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/subchannel_crc.h"
#include "sim/disc.h"

namespace kv::sim {

inline constexpr std::size_t kFormattedQBytes = 16;
inline constexpr std::size_t kCdTextPackBytes = 18;
inline constexpr std::size_t kMaxCdTextPacks = 253; // what one language block holds

// The mode-1 Q of one sector: where the pickup is.
struct QPosition {
    std::uint8_t control = 0;
    int track = 0;
    int index = 0;
    std::int32_t relative = 0; // sectors from the track's INDEX 01: negative in its pregap
    std::uint32_t absolute = 0;
};

// Track N's INDEX 00 area is its pregap (which lies inside track N-1's
// length); everything before track 1's INDEX 01 is track 1's pregap. No
// position between sessions or from the lead-out on.
std::optional<QPosition> QPositionAt(const Disc& disc, std::uint32_t lba);

// The 16 bytes READ CD gives for sub-channel selection 010b: Q as on the
// disc (control high, ADR low, BCD times), its CRC, and the P bit.
std::array<std::uint8_t, kFormattedQBytes> FormattedQ(const QPosition& position);

using platform::SubChannelCrc; // the CRC of Q and of CD-Text packs

// The disc's CD-Text as READ TOC format 5 packs (English, ISO 8859-1, one
// block, titles, performers, songwriters and three size-information packs),
// empty when the disc has none, nullopt when it needs more packs than a
// block holds.
std::optional<std::vector<std::uint8_t>> CdTextPacks(const Disc& disc);

} // namespace kv::sim
