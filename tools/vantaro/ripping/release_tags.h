// The Vorbis comments of a track from its MusicBrainz release, with the
// names other taggers use (MusicBrainz Picard's mapping): only what the
// release knows, nothing made up. The caller adds the disc's own fields
// (DISCID, MUSICBRAINZ_DISCID, ACCURATERIP).
#pragma once
#include <cstddef>

#include "tools/vantaro/ripping/musicbrainz_answer.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// trackIndex counts the medium's tracks from 0; an index past them gives
// the release's fields only.
TrackTags ReleaseTrackTags(const MbRelease& release, std::size_t medium, std::size_t trackIndex);

} // namespace kv::tools::rip
