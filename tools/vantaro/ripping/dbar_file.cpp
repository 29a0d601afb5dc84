/*
 * Turns the bytes of a disc's database file into responses and weighs a ripped track's checksums
 * against them. ParseDbar finds each response's length from its own track count, so it stops at
 * the first one it cannot delimit and keeps those before it. DistinctDiscResponses then picks the
 * disc's responses, and both TrackEntries and JudgeTrack work on that list, so they agree on which
 * pressings count. The list points into the DbarFile, which must outlive it and stay unchanged
 * meanwhile.
 */
#include "tools/vantaro/ripping/dbar_file.h"

#include <algorithm>

namespace kv::tools::rip {
namespace {

constexpr std::size_t kHeaderBytes = 13;
constexpr std::size_t kTrackBytes = 9;

// Built byte by byte, so p needs no alignment and the host's byte order is irrelevant: 01 02 00 00
// gives 0x201. Four bytes must be readable at p. The widening comes before the shift, because a
// byte promoted to int could overflow when shifted by 24.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Responses that differ in a single confidence or frame 450 sum are separate pressings here. The
// size test must come first, since the loop indexes b by a's length.
bool SameResponse(const DbarResponse& a, const DbarResponse& b) {
    if (a.trackCount != b.trackCount || a.id1 != b.id1 || a.id2 != b.id2 || a.cddb != b.cddb ||
        a.tracks.size() != b.tracks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        const DbarTrack& x = a.tracks[i];
        const DbarTrack& y = b.tracks[i];
        if (x.confidence != y.confidence || x.checksum != y.checksum || x.frame450 != y.frame450) {
            return false;
        }
    }
    return true;
}

} // namespace

DbarFile ParseDbar(std::span<const std::uint8_t> bytes) {
    DbarFile file;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        const std::uint8_t* p = bytes.data() + at;
        if (left < kHeaderBytes) {
            file.damage = "truncated header after " + std::to_string(file.responses.size()) + " responses";
            break;
        }
        const int count = p[0];
        // A response without tracks ends the parse as damage, though its length would be known;
        // the responses already read are kept.
        if (count == 0) {
            file.damage = "response " + std::to_string(file.responses.size() + 1) + " has no tracks";
            break;
        }
        // The count is a single byte, so the size is at most 13 + 9 * 255 = 2308 and cannot
        // overflow. Ten tracks take 13 + 90 = 103 bytes.
        const std::size_t size = kHeaderBytes + kTrackBytes * static_cast<std::size_t>(count);
        // This test covers every read below: the ids lie within the header and the last track ends
        // exactly at size.
        if (left < size) {
            file.damage = "response " + std::to_string(file.responses.size() + 1) + " truncated (" +
                          std::to_string(left) + " of " + std::to_string(size) + " bytes)";
            break;
        }
        DbarResponse response;
        response.trackCount = count;
        response.id1 = Le32(p + 1);
        response.id2 = Le32(p + 5);
        response.cddb = Le32(p + 9);
        response.tracks.reserve(static_cast<std::size_t>(count));
        for (int t = 0; t < count; ++t) {
            const std::uint8_t* q = p + kHeaderBytes + kTrackBytes * static_cast<std::size_t>(t);
            response.tracks.push_back({q[0], Le32(q + 1), Le32(q + 5)});
        }
        file.responses.push_back(std::move(response));
        at += size;
    }
    // Reached with nothing read only when there were no bytes at all, as every break above sets
    // damage.
    if (file.responses.empty() && file.damage.empty()) {
        file.damage = "empty file";
    }
    return file;
}

std::vector<const DbarResponse*> DistinctDiscResponses(const DbarFile& file, const AccurateRipId& disc) {
    std::vector<const DbarResponse*> distinct;
    for (const DbarResponse& response : file.responses) {
        if (response.id1 != disc.id1 || response.id2 != disc.id2 || response.cddb != disc.cddb ||
            response.trackCount != disc.audioTracks) {
            continue;
        }
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const DbarResponse* kept) {
            return SameResponse(*kept, response);
        });
        if (!seen) {
            // Points at the element in file.responses, as the loop variable is a reference. Of
            // equal responses the first in file order stays.
            distinct.push_back(&response);
        }
    }
    return distinct;
}

std::string ArVerdict::Text() const {
    switch (status) {
    case ArStatus::Matched:
        return "accurately ripped (v" + std::to_string(version) + ", confidence " +
               std::to_string(confidence) + ")";
    case ArStatus::NotMatched:
        return "not matched (" + std::to_string(submissions) + " submissions)";
    case ArStatus::NotInDatabase:
        return "disc not in database";
    // Leaves the switch for the return below it, which thus also ends the function for a value
    // outside the enum.
    case ArStatus::Unavailable:
        break;
    }
    return "not checked (" + reason + ")";
}

std::vector<DbarTrack> TrackEntries(const DbarFile& file, const AccurateRipId& disc, int trackOrdinal) {
    std::vector<DbarTrack> entries;
    // An ordinal of 0 would wrap to a huge index in the unsigned conversion below.
    if (trackOrdinal < 1) {
        return entries;
    }
    const auto index = static_cast<std::size_t>(trackOrdinal - 1);
    for (const DbarResponse* response : DistinctDiscResponses(file, disc)) {
        if (index < response->tracks.size() && response->tracks[index].confidence > 0) {
            entries.push_back(response->tracks[index]);
        }
    }
    return entries;
}

// Adds up confidences over the disc's pressings, separately for each checksum version. With v2
// matches of confidence 5 and 3 and a v1 match of 20, the verdict is version 2 with confidence 8;
// the 20 is not added.
ArVerdict JudgeTrack(const DbarFile& file, const AccurateRipId& disc, int trackOrdinal,
                     const AccurateRipSums& sums) {
    ArVerdict verdict;
    verdict.status = ArStatus::NotInDatabase;
    if (trackOrdinal < 1) {
        return verdict;
    }
    const auto index = static_cast<std::size_t>(trackOrdinal - 1);
    int v1 = 0;
    int v2 = 0;
    int submissions = 0;
    bool discFound = false;
    for (const DbarResponse* response : DistinctDiscResponses(file, disc)) {
        if (index >= response->tracks.size()) {
            continue;
        }
        // Set before the confidence is looked at, so a known disc whose entries for this track all
        // have confidence 0 is reported as not matched with 0 submissions, not as missing from the
        // database.
        discFound = true;
        const DbarTrack& track = response->tracks[index];
        submissions += track.confidence;
        if (track.confidence == 0) {
            continue; // the database keeps no sum for this track in this pressing
        }
        // An entry equal to both sums counts once, as v2.
        if (track.checksum == sums.v2) {
            v2 += track.confidence;
        } else if (track.checksum == sums.v1) {
            v1 += track.confidence;
        }
    }
    if (!discFound) {
        return verdict;
    }
    if (v2 > 0 || v1 > 0) {
        verdict.status = ArStatus::Matched;
        verdict.version = v2 > 0 ? 2 : 1;
        verdict.confidence = v2 > 0 ? v2 : v1;
        return verdict;
    }
    verdict.status = ArStatus::NotMatched;
    verdict.submissions = submissions;
    return verdict;
}

} // namespace kv::tools::rip
