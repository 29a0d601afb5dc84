/*
 * Computes the disc id from the table of contents and formats it as text and as a server path.
 * Sums are unsigned and wrap at 32 bits.
 */
#include "tools/vantaro/ripping/accuraterip_id.h"

#include <algorithm>
#include <cstdio>

namespace kv::tools::rip {

std::string AccurateRipId::Text() const {
    char text[40];
    std::snprintf(text, sizeof text, "%03d-%08x-%08x-%08x", audioTracks, id1, id2, cddb);
    return text;
}

std::string AccurateRipId::UrlPath() const {
    char path[96];
    // The lowest digit comes first: id1 0012ab34 gives the folders 4/3/b.
    std::snprintf(path, sizeof path, "/accuraterip/%x/%x/%x/dBAR-%s.bin", id1 & 0xFu, (id1 >> 4) & 0xFu,
                  (id1 >> 8) & 0xFu, Text().c_str());
    return path;
}

AccurateRipId ComputeAccurateRipId(const RipToc& toc, std::uint32_t cddbId) {
    AccurateRipId id;
    id.cddb = cddbId;
    std::uint32_t ordinal = 0;
    for (const RipTrack* track : toc.AudioTracks()) {
        ++ordinal;
        const auto start = static_cast<std::uint32_t>(std::max(track->start, 0));
        id.id1 += start;
        // A start of 0 counts as 1 here but not in id1. Tracks at 0 and 1000 with lead-out 3000
        // give id1 4000 and id2 1 + 2000 + 9000 = 11001.
        id.id2 += std::max(start, 1u) * ordinal;
    }
    id.audioTracks = static_cast<int>(ordinal);
    const auto leadOut = static_cast<std::uint32_t>(std::max(toc.leadOut, 0));
    id.id1 += leadOut;
    id.id2 += leadOut * (ordinal + 1);
    return id;
}

} // namespace kv::tools::rip
