// CUE/BIN images as discs.
//
// Accepted: FILE "name" BINARY (several; names relative to the cue sheet's
// folder), TRACK nn AUDIO | MODE1/2352 | MODE2/2352, INDEX 00, 01 and 02..99
// (mm:ss:ff within the current file), PREGAP (silence not in the file),
// POSTGAP, FLAGS (PRE, DCP, 4CH, SCMS), REM SESSION nn, CATALOG, ISRC, and
// TITLE, PERFORMER, SONGWRITER of the disc (before the first TRACK) and of
// each track as CD-Text; CDTEXTFILE and other REM lines are ignored.
//
// Each file's sectors follow the previous file's; a track runs from its
// INDEX 01 to the next track's INDEX 01 (its successor's INDEX 00 pregap
// included), the last one to the end of its file. A track's INDEX 00 (or
// PREGAP) is its pregap; whatever lies before track 1's INDEX 01 is
// track 1's. The first track of a later session begins 11,400 sectors after
// the end of the session before it, as on an enhanced CD; the sectors
// between are not readable. A cue sheet or bin file
// that is malformed or truncated is refused with a message that names the
// line ("disc.cue:7: ...") or the file.
#pragma once
#include <filesystem>

#include "sim/disc.h"

namespace kv::sim {

Parsed<Disc> ParseCueSheet(const std::filesystem::path& cuePath);

} // namespace kv::sim
