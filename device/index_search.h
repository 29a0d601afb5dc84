// Where each track's indexes lie: INDEX 00 (the pregap start) and INDEX 02
// and later, found from the Q sub-channel positions of a few sectors.
//
// The search never reads a whole track. A track's pregap lies at the end of
// the track before it: one Q just before the track's start tells whether it
// has one, and a binary search over the previous track's last seconds (the
// window widening while the pregap is longer) finds its first sector. One Q
// of a track's last sector tells its highest index; each index above 1 is
// then found by a binary search over the track. A track with neither costs
// about one read; a pregap about log2(window) + 2 more, each later index
// about log2(track length).
//
// Q positions are trusted only for the very sector asked: an answer whose
// absolute address differs, a failed read, or a track number that cannot be
// there stops that track's search with the reason (the other tracks go on).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/cd_handle.h"
#include "device/structure_answers.h"
#include "device/toc_record.h"

namespace kv::device {

// Sectors between the end of one session's audio and the next session's
// first track: lead-out 6750, lead-in 4500, pregap 150.
inline constexpr std::uint32_t kSessionGapSectors = 11400;

struct TrackSpan {
    int number = 0;
    std::uint32_t start = 0; // INDEX 01
    std::uint32_t end = 0;   // the next track's start, or its session's end; exclusive
    bool audio = true;
};

struct TrackIndexes {
    int track = 0;
    std::optional<std::uint32_t> pregapStart; // INDEX 00; for track 1 with audio before it, LBA 0
    std::vector<std::uint32_t> indexes;       // INDEX 02, 03, ...
    int reads = 0;                            // Q reads this track's search made
    std::string error;                        // why its search stopped, or ""
};

using QSource = std::function<Decoded<SubChannelPosition>(std::uint32_t lba)>;

struct IndexSearchSettings {
    std::uint32_t pregapWindow = 10 * 75; // sectors first searched for a pregap
};

// One entry per audio track of tracks (in disc order).
std::vector<TrackIndexes> FindTrackIndexes(std::span<const TrackSpan> tracks, const QSource& source,
                                           IndexSearchSettings settings = {});

// Q positions read through a handle: READ CD of the Q alone, or, from the
// first time a drive refuses that form (and takes the other), of each
// audio sector with its Q.
QSource HandleQSource(CdHandle handle);

// The spans of a READ TOC (format 0, LBA) answer. With the session
// information of a disc of more than one session, the track before the last
// session's first track ends kSessionGapSectors before it, as the lead-out,
// lead-in and pregap between them are no part of it. Entries are bounded by
// the answer's length and the record's room.
std::vector<TrackSpan> SpansFromToc(const TocRecord& toc, const std::optional<SessionInfo>& sessions);

} // namespace kv::device
