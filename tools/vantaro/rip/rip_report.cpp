/*
 * Gathers what is known about a disc and its ripped tracks into the forms other code needs: an
 * overall success flag, the fields for file names, and the tags of one track. Track numbers are
 * 1-based here, while the lists of titles and tags are indexed from 0.
 */
#include "tools/vantaro/rip/rip_report.h"

#include <algorithm>
#include <utility>

namespace kv::tools::rip {

std::string DiscTexts::Title(int trackNumber) const {
    if (trackNumber < 1 || static_cast<std::size_t>(trackNumber) > titles.size()) {
        return {};
    }
    return titles[static_cast<std::size_t>(trackNumber - 1)];
}

bool RipReport::AllOk() const {
    // all_of is true for an empty list, so a report without tracks has to be ruled out separately.
    return !tracks.empty() &&
           std::all_of(tracks.begin(), tracks.end(), [](const TrackReport& t) { return t.ok; });
}

NameFields TrackNameFields(const DiscTexts& texts, std::string title, int number, std::string extension) {
    NameFields fields{texts.artist, texts.album, std::move(title), number, std::move(extension)};
    fields.albumArtist = texts.albumArtist;
    // The full date wins over the bare year; with only a year, {date} and {year} in a name
    // template both still have a value.
    fields.date = texts.date.empty() ? texts.year : texts.date;
    fields.disc = texts.disc;
    fields.discs = texts.discs;
    fields.label = texts.label;
    fields.catalog = texts.catalog;
    fields.genre = texts.genre;
    fields.releaseId = texts.releaseId;
    return fields;
}

TrackTags TagsOfTrack(const RipReport& report, const TrackReport& track) {
    // The clamp keeps a number below 1 from wrapping round to a huge index.
    const std::size_t index = static_cast<std::size_t>(std::max(track.number, 1) - 1);
    TrackTags tags;
    // A prepared tag set without comments counts as absent, and basic tags are built from the
    // disc's texts instead.
    if (index < report.texts.tags.size() && !report.texts.tags[index].comments.empty()) {
        tags = report.texts.tags[index];
    } else {
        tags.Add("ARTIST", report.texts.artist);
        tags.Add("ALBUM", report.texts.album);
        tags.Add("TITLE", report.texts.Title(track.number));
        tags.Add("TRACKNUMBER", std::to_string(track.number));
        tags.Add("TRACKTOTAL", std::to_string(report.toc.AudioTracks().size()));
        tags.Add("GENRE", report.texts.genre);
        tags.Add("DATE", report.texts.year);
    }
    // These come from the rip itself, so they are added to prepared and built tags alike.
    tags.Add("DISCID", report.ids.cddb);
    tags.Add("MUSICBRAINZ_DISCID", report.ids.musicBrainz);
    tags.Add("ACCURATERIP", track.accurateRipResult);
    return tags;
}

} // namespace kv::tools::rip
