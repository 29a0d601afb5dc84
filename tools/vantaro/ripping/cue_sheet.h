// DISC.cue beside the tracks: one FILE per track, so each track's INDEX 01
// is at the start of its file, and a track's pregap, which lies at the end of
// the track before it, stands as its INDEX 00 in that track's FILE (the
// layout whose files AccurateRip checksums). Track 1's pregap is a PREGAP,
// or, when the rip wrote it as track 00, that file with track 1's INDEX 00
// (then track 1's FILE with its INDEX 01); later indexes, FLAGS, ISRC, CATALOG and the texts follow
// the disc, and a data track is a REM line with its place, so the sheet gives
// back the disc's TOC.
#pragma once
#include <cstddef>
#include <string>

#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

// The sheet of the files of one format of the rip (its place in
// report.formats). Tracks without a file (data tracks, tracks not ripped)
// are left out. For a disc image (report.image) its one FILE is the
// image, every audio track in it at its place (image_layout.h): pregaps as
// INDEX 00 inside the image, track 1's as a PREGAP.
std::string CueSheetText(const RipReport& report, std::size_t formatIndex = 0);

} // namespace kv::tools::rip
