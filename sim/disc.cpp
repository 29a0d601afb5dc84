/*
 * Describes a disc as an ordered list of tracks over a source of sectors, with lookups by position
 * and number. The lookups scan the list in order; Check() tests the rules that the list and its
 * sector source must meet together and names the first one broken.
 */
#include "sim/disc.h"

#include <algorithm>

namespace kv::sim {

// Fallback for sources that read one sector at a time. It stops at the first failure, with the
// earlier sectors already in out, which must hold count * kSectorBytes bytes.
bool SectorSource::ReadSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ReadSector(lba + i, out.subspan(std::size_t{i} * kSectorBytes).first<kSectorBytes>())) {
            return false;
        }
    }
    return true;
}

// End() is exclusive. The result is null in a gap between tracks or past the last one, and points
// into tracks, so it lasts only as long as that vector is unchanged.
const Track* Disc::TrackAt(std::uint32_t lba) const {
    for (const Track& track : tracks) {
        if (lba >= track.start && lba < track.End()) {
            return &track;
        }
    }
    return nullptr;
}

const Track* Disc::TrackNumbered(int number) const {
    for (const Track& track : tracks) {
        if (track.number == number) {
            return &track;
        }
    }
    return nullptr;
}

int Disc::SessionCount() const {
    int sessions = 0;
    for (const Track& track : tracks) {
        sessions = std::max(sessions, track.session);
    }
    return sessions;
}

std::string Disc::Check() const {
    if (tracks.empty()) {
        return "the disc has no track";
    }
    if (tracks.size() > static_cast<std::size_t>(kMaxTracks)) {
        return "the disc has more than 99 tracks";
    }
    if (!content) {
        return "the disc has no sector content";
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& track = tracks[i];
        if (track.number < 1 || track.number > kMaxTracks) {
            return "track number " + std::to_string(track.number) + " is outside 1-99";
        }
        if (track.length == 0) {
            return "track " + std::to_string(track.number) + " is empty";
        }
        if (track.session < 1) {
            return "track " + std::to_string(track.number) + " has no session";
        }
        if (i > 0) {
            const Track& previous = tracks[i - 1];
            if (track.number != previous.number + 1) {
                return "track " + std::to_string(track.number) + " does not follow track " +
                       std::to_string(previous.number);
            }
            // Gaps between tracks are allowed, overlaps are not.
            if (track.start < previous.End()) {
                return "track " + std::to_string(track.number) + " overlaps track " +
                       std::to_string(previous.number);
            }
            if (track.session < previous.session) {
                return "track " + std::to_string(track.number) + " goes back to an earlier session";
            }
        }
    }
    if (leadOut < tracks.back().End()) {
        return "the lead-out lies inside the last track";
    }
    return {};
}

MsfAddress LbaToMsf(std::uint32_t lba) {
    const std::uint32_t frames = lba + kMsfOffset;
    MsfAddress msf;
    // At 75 sectors a second, 9780 frames give 2:10:30. Minutes stop at 255, the most a byte
    // holds; seconds and frames need no clamp after the remainder.
    msf.minute = static_cast<std::uint8_t>(std::min<std::uint32_t>(frames / (60 * kSectorsPerSecond), 255));
    msf.second = static_cast<std::uint8_t>(frames / kSectorsPerSecond % 60);
    msf.frame = static_cast<std::uint8_t>(frames % kSectorsPerSecond);
    return msf;
}

} // namespace kv::sim
