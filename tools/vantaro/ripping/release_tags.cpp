#include "tools/vantaro/ripping/release_tags.h"

#include <string>

namespace kv::tools::rip {
namespace {

// Zero stands for an unknown number and becomes an empty text instead of "0".
std::string NumberText(std::size_t n) {
    return n == 0 ? std::string() : std::to_string(n);
}

// A name that may hold several values is written once per value, as the
// Vorbis comment convention has it.
void AddEach(TrackTags& tags, const char* name, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        tags.Add(name, value);
    }
}

} // namespace

TrackTags ReleaseTrackTags(const MbRelease& release, std::size_t medium, std::size_t trackIndex) {
    static const MbMedium kNoMedium;
    static const MbTrack kNoTrack;
    // A medium out of range gives one without tracks, so the next line then falls back to kNoTrack
    // for any trackIndex.
    const MbMedium& disc = medium < release.media.size() ? release.media[medium] : kNoMedium;
    const MbTrack& track = trackIndex < disc.tracks.size() ? disc.tracks[trackIndex] : kNoTrack;
    // The release's artist stands in as a whole, text, names and ids together, so that ARTIST,
    // ARTISTS and the artist ids describe the same credit.
    const MbCredit& artist = track.artist.names.empty() ? release.artist : track.artist;
    TrackTags tags;
    tags.Add("ARTIST", artist.text);
    AddEach(tags, "ARTISTS", artist.names);
    tags.Add("ALBUMARTIST", release.artist.text);
    tags.Add("ALBUM", release.title);
    tags.Add("TITLE", track.title);
    tags.Add("TRACKNUMBER", NumberText(static_cast<std::size_t>(track.position)));
    tags.Add("TRACKTOTAL", NumberText(disc.tracks.size()));
    tags.Add("DISCNUMBER", NumberText(static_cast<std::size_t>(disc.position)));
    tags.Add("DISCTOTAL", NumberText(release.media.size()));
    tags.Add("DATE", release.date);
    tags.Add("ORIGINALDATE", release.originalDate);
    tags.Add("GENRE", release.genre);
    tags.Add("LABEL", release.label);
    tags.Add("CATALOGNUMBER", release.catalogNumber);
    tags.Add("BARCODE", release.barcode);
    AddEach(tags, "ISRC", track.isrcs);
    tags.Add("RELEASECOUNTRY", release.country);
    tags.Add("MEDIA", disc.format);
    tags.Add("MUSICBRAINZ_ALBUMID", release.id);
    tags.Add("MUSICBRAINZ_RELEASEGROUPID", release.releaseGroupId);
    tags.Add("MUSICBRAINZ_TRACKID", track.recordingId); // Picard's name for the recording
    tags.Add("MUSICBRAINZ_RELEASETRACKID", track.id);
    AddEach(tags, "MUSICBRAINZ_ARTISTID", artist.ids);
    AddEach(tags, "MUSICBRAINZ_ALBUMARTISTID", release.artist.ids);
    return tags;
}

} // namespace kv::tools::rip
