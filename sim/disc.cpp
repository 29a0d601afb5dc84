/*
 * Looks up tracks on a disc, checks that a disc description is consistent, and converts sector
 * numbers to minute, second and frame. Check is the gate for a newly built disc: it returns an
 * empty string when the disc is acceptable and otherwise the first problem found. The lookups do
 * no checking of their own and simply search the track list from the front.
 */
#include "sim/disc.h"

#include <algorithm>

namespace kv::sim {

// Fallback for sources that can only read one sector at a time; a source may override it to read
// runs at once. It stops at the first failure, with the earlier sectors already in out, which must
// hold count whole sectors.
bool SectorSource::ReadSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ReadSector(lba + i, out.subspan(std::size_t{i} * kSectorBytes).first<kSectorBytes>())) {
            return false;
        }
    }
    return true;
}

// Gives null for a sector outside every track, such as one before track 1 or in the gap between
// sessions. The pointer refers into tracks, so changing that list can invalidate it.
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

// This is the highest session number in use, and 0 for a disc without tracks.
int Disc::SessionCount() const {
    int sessions = 0;
    for (const Track& track : tracks) {
        sessions = std::max(sessions, track.session);
    }
    return sessions;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The pregap, the later indexes and the ISRC of tracks[i], which its
// sub-channel reports: they must lie where the drive can place them.
std::string CheckStructure(const std::vector<Track>& tracks, std::size_t i) {
    const Track& track = tracks[i];
    const std::string name = "track " + std::to_string(track.number);
    // At least one sector of the previous track must remain before the pregap. If that track
    // starts at 1000 and this one at 1500, a pregap of 499 passes and one of 500 is refused.
    // Testing pregap against start first keeps the subtraction from wrapping.
    const std::uint32_t floor = i > 0 ? tracks[i - 1].start + 1 : 0;
    if (track.pregap > track.start || track.start - track.pregap < floor) {
        return name + ": its pregap reaches into the track before it";
    }
    std::uint32_t after = track.start;
    for (const std::uint32_t index : track.indexes) {
        if (index <= after || index >= track.End()) {
            return name + ": an index lies outside the track or out of order";
        }
        after = index;
    }
    // The list begins at index 2, because index 1 is the track's start; 98 entries therefore reach
    // index 99.
    if (track.indexes.size() > 98) {
        return name + ": more than 99 indexes";
    }
    if (!track.isrc.empty() && !IsIsrc(track.isrc)) {
        return name + ": ISRC '" + track.isrc + "' is not 12 letters and digits";
    }
    return {};
}

} // namespace

std::string Disc::Check() const {
    if (!mcn.empty() && !IsCatalogueNumber(mcn)) {
        return "the catalogue number '" + mcn + "' is not 13 digits";
    }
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
        if (std::string why = CheckStructure(tracks, i); !why.empty()) {
            return why;
        }
        if (i > 0) {
            const Track& previous = tracks[i - 1];
            if (track.number != previous.number + 1) {
                return "track " + std::to_string(track.number) + " does not follow track " +
                       std::to_string(previous.number);
            }
            if (track.start < previous.End()) {
                return "track " + std::to_string(track.number) + " overlaps track " +
                       std::to_string(previous.number);
            }
            if (track.session < previous.session) {
                return "track " + std::to_string(track.number) + " goes back to an earlier session";
            }
        }
    }
    // Reading the last track relies on the test for an empty list above.
    if (leadOut < tracks.back().End()) {
        return "the lead-out lies inside the last track";
    }
    return {};
}

bool IsIsrc(const std::string& text) {
    return text.size() == 12 &&
           std::all_of(text.begin(), text.begin() + 5,
                       [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); }) &&
           std::all_of(text.begin() + 5, text.end(), IsDigit);
}

bool IsCatalogueNumber(const std::string& text) {
    return text.size() == 13 && std::all_of(text.begin(), text.end(), IsDigit);
}

// The offset accounts for the two seconds before sector 0, so LBA 0 becomes 00:02:00. Minutes are
// capped at 255 to fit their byte instead of wrapping. The fields are plain binary, not BCD.
MsfAddress LbaToMsf(std::uint32_t lba) {
    const std::uint32_t frames = lba + kMsfOffset;
    MsfAddress msf;
    msf.minute = static_cast<std::uint8_t>(std::min<std::uint32_t>(frames / (60 * kSectorsPerSecond), 255));
    msf.second = static_cast<std::uint8_t>(frames / kSectorsPerSecond % 60);
    msf.frame = static_cast<std::uint8_t>(frames % kSectorsPerSecond);
    return msf;
}

} // namespace kv::sim
