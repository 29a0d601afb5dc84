// What the program's outputs know of the disc in the drive: its table of
// contents with data tracks, its three ids and its CDDB texts, gathered from
// the component and the drive.
#pragma once
#include <vector>

#include "interface/vantaro2.h"
#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools {

struct DiscFacts {
    rip::RipToc toc;
    // The TOC number of each of the component's audio tracks (index 0 =
    // the component's track 1): they differ when a data track comes first.
    std::vector<int> tocNumbers;
    rip::DiscIds ids;
    rip::AccurateRipId accurateRipId;
    rip::DiscTexts texts; // titles by TOC number
};

DiscFacts GatherDiscFacts(component::IVantaro2& v, bool haveTexts);

// The TOC entry of a track by its number; nullptr when there is none.
const rip::RipTrack* TocTrackOf(const rip::RipToc& toc, int number);

} // namespace kv::tools
