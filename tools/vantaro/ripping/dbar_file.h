// The AccurateRip database file of a disc (dBAR-....bin): one or more
// responses (pressings), each a 13-byte header (track count, id1, id2, CDDB
// id, little-endian) and per track 9 bytes (confidence, checksum, checksum
// of frame 450). And the verdict of a ripped track against it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {

struct DbarTrack {
    std::uint8_t confidence = 0;
    std::uint32_t checksum = 0;
    std::uint32_t frame450 = 0;
};

struct DbarResponse {
    int trackCount = 0;
    std::uint32_t id1 = 0;
    std::uint32_t id2 = 0;
    std::uint32_t cddb = 0;
    std::vector<DbarTrack> tracks;
};

struct DbarFile {
    std::vector<DbarResponse> responses; // the whole ones, in file order
    // Empty when every byte belonged to a whole response; else why the
    // rest was dropped (a truncated or damaged file).
    std::string damage;
};

// Bounded by the bytes given; never reads past them.
DbarFile ParseDbar(std::span<const std::uint8_t> bytes);

// The responses that carry the disc's ids and audio track count, a
// response repeated in the file counted once (its submissions are not
// twice as many).
std::vector<const DbarResponse*> DistinctDiscResponses(const DbarFile& file, const AccurateRipId& disc);

// The track's entries in the disc's distinct responses that hold a sum
// (confidence above 0), in file order; trackOrdinal as JudgeTrack's.
std::vector<DbarTrack> TrackEntries(const DbarFile& file, const AccurateRipId& disc, int trackOrdinal);

enum class ArStatus : std::uint8_t { Matched, NotMatched, NotInDatabase, Unavailable };

struct ArVerdict {
    ArStatus status = ArStatus::Unavailable;
    int version = 0;     // 2 or 1 when matched
    int confidence = 0;  // matched: submissions agreeing with the rip
    int submissions = 0; // not matched: submissions of the track in all
    std::string reason;  // unavailable: why

    // "accurately ripped (v2, confidence 12)", "not matched (3 submissions)",
    // "disc not in database", "not checked (REASON)".
    std::string Text() const;
};

// trackOrdinal: 1-based among the disc's audio tracks. Only responses that
// carry the disc's ids and its audio track count count; none such means the
// disc is not in the database. A v2 match is preferred to a v1 match.
ArVerdict JudgeTrack(const DbarFile& file, const AccurateRipId& disc, int trackOrdinal,
                     const AccurateRipSums& sums);

} // namespace kv::tools::rip
