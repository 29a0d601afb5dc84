// `vantaro offset find`: the drive's read offset from a disc the
// AccurateRip database knows. One track is read once with its neighbours'
// edge sectors (the program's own READ CD, at the drive's offset as it is),
// its sums at every shift within +-3000 samples come from one pass, and a
// shift the database holds is taken only when a second track agrees. A
// track that cannot be read, or matches nothing, hands over to the next.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vantaro/host/options.h"

namespace kv::tools {

struct SearchTrack {
    int ordinal = 0; // among the disc's audio tracks, from 1
    std::int32_t sectors = 0;
};

// The order in which tracks are read: the one asked for, else the longest
// track that has an audio track on both sides (its window lies on the
// disc); then the others, the shortest first, as any one agreeing track
// confirms and a short one is read soonest.
std::vector<int> OffsetSearchOrder(const std::vector<SearchTrack>& tracks, std::optional<int> asked);

int OffsetFind(const Options& options);

} // namespace kv::tools
