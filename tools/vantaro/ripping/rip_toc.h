// The table of contents as the ripping outputs need it: every track, data
// tracks too, in LBA (sector 0 = MSF 00:02:00).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::tools::rip {

inline constexpr std::int32_t kLeadInFrames = 150;
// Between the audio session and a data session after it (enhanced CD).
inline constexpr std::int32_t kSessionGapSectors = 11400;

struct RipTrack {
    int number = 0;
    std::int32_t start = 0;  // LBA
    std::int32_t length = 0; // sectors
    bool audio = true;
    bool preEmphasis = false;
    // Found on the disc's Q sub-channel, when the program looked.
    std::optional<std::int32_t> pregapStart; // INDEX 00 (LBA)
    std::vector<std::int32_t> indexes;       // INDEX 02, 03, ... (LBA)
    std::string isrc;                        // 12 characters, or "" when the track has none
    bool copyPermitted = false;              // control bit 1: digital copy permitted
    bool fourChannel = false;                // control bit 3: four-channel audio
};

struct RipToc {
    std::vector<RipTrack> tracks;
    std::int32_t leadOut = 0; // LBA of the disc's lead-out (the last session's)
    std::string mcn;          // the media catalogue number (13 digits), or ""

    std::vector<const RipTrack*> AudioTracks() const;
    // The entry of a track by its number; nullptr when there is none.
    const RipTrack* Find(int number) const;
    // The disc's first and last audio track, which AccurateRip trims.
    bool IsFirstAudio(int number) const;
    bool IsLastAudio(int number) const;
    // One past the last sector of the audio session: the lead-out, or, when
    // a data track follows the audio in a later session, its start less the
    // session gap.
    std::int32_t AudioSessionEnd() const;
};

} // namespace kv::tools::rip
