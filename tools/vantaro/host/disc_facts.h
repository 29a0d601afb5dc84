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

    // The TOC number of the component's track (1 = its first audio track).
    int TocNumber(automation::LONG track) const { return tocNumbers[static_cast<std::size_t>(track - 1)]; }
    // The component's number of a TOC track; 0 when it is no audio track.
    automation::LONG ComponentTrackOf(int tocNumber) const;
};

DiscFacts GatherDiscFacts(component::IVantaro2& v, bool haveTexts);

// The texts of the component's CDDB lookup, titles placed by TOC number.
rip::DiscTexts ReadCddbTexts(component::IVantaro2& v, const std::vector<int>& tocNumbers);

} // namespace kv::tools
