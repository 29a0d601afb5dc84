// The MusicBrainz disc id, computed by libdiscid from the TOC. MusicBrainz
// counts the first session only: on an enhanced CD the data track is left
// out and the audio session ends the session gap before it.
#pragma once
#include <string>

#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip {

// Empty when the TOC cannot make one (no tracks, or libdiscid refuses it).
std::string MusicBrainzDiscId(const RipToc& toc);

// "FIRST LAST LEADOUT START..." in frames, for the web service's lookup by
// TOC; empty when MusicBrainzDiscId is.
std::string MusicBrainzToc(const RipToc& toc);

} // namespace kv::tools::rip
