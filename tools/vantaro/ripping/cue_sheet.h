// DISC.cue beside the tracks: one FILE per track, so each track's INDEX 01
// is at the start of its file.
#pragma once
#include <string>

#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

// Tracks without a file (data tracks, tracks not ripped) are left out.
std::string CueSheetText(const RipReport& report, OutputFormat format);

} // namespace kv::tools::rip
