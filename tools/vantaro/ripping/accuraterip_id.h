// The AccurateRip disc id and the path of its dBAR file on the server.
#pragma once
#include <cstdint>
#include <string>

#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip {

struct AccurateRipId {
    int audioTracks = 0;
    std::uint32_t id1 = 0; // sum of the audio tracks' LBAs and the lead-out
    std::uint32_t id2 = 0; // the same weighted by the audio tracks' ordinals
    std::uint32_t cddb = 0;

    // "nnn-aaaaaaaa-bbbbbbbb-ffffffff"
    std::string Text() const;
    // "/accuraterip/X/Y/Z/dBAR-<Text>.bin", X Y Z the last three hex digits of id1.
    std::string UrlPath() const;
};

// Only audio tracks count, numbered 1.. in their order (a data track before
// them is left out), and the lead-out is the disc's own, past any data
// session: the rule the AccurateRip submitters' programs follow for mixed
// mode and enhanced CDs. cddbId is the disc's CDDB id over every track, as
// the component computes it.
AccurateRipId ComputeAccurateRipId(const RipToc& toc, std::uint32_t cddbId);

} // namespace kv::tools::rip
