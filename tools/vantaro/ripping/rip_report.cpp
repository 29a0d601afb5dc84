/*
 * Turns a finished report into what the output writers ask for: the fields of a file name, the
 * tags of a track or of a whole-disc image, and one verdict on the rip. Both tag builders choose
 * between the metadata source's own tags and the plain disc texts, then add the identifiers held
 * in the report. The report is only read here. Source texts pass through VisibleText on their way
 * into tags, while name fields receive them unchanged.
 */
#include "tools/vantaro/ripping/rip_report.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tools/vantaro/ripping/file_names.h"

namespace kv::tools::rip {

std::string DiscTexts::Title(int trackNumber) const {
    // Track numbers start at 1 and titles at 0: with 12 titles, number 3 gives titles[2], while 0
    // or 13 gives an empty string. Testing for less than 1 first keeps a negative number from
    // reaching the unsigned cast.
    if (trackNumber < 1 || static_cast<std::size_t>(trackNumber) > titles.size()) {
        return {};
    }
    return titles[static_cast<std::size_t>(trackNumber - 1)];
}

bool RipReport::AllOk() const {
    // Only these two states make the hidden track's own ok flag count. A hidden track that was
    // skipped, silent or not asked for cannot spoil the result.
    const bool hiddenRead =
        hiddenTrack.status == HiddenTrackStatus::Ripped || hiddenTrack.status == HiddenTrackStatus::Error;
    // The empty list needs its own test, since all_of is true for an empty range and a rip without
    // tracks would pass.
    return !tracks.empty() && (!hiddenRead || hiddenTrack.track.ok) &&
           std::all_of(tracks.begin(), tracks.end(), [](const TrackReport& t) { return t.ok; });
}

NameFields TrackNameFields(const DiscTexts& texts, std::string title, int number, std::string extension) {
    // These five go in by position, so their order has to match NameFields; two swapped strings
    // would still compile.
    NameFields fields{texts.artist, texts.album, std::move(title), number, std::move(extension)};
    fields.albumArtist = texts.albumArtist;
    // The full release date wins, and the bare year stands in when there is none.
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
    // Tags are shown by players and printed by tag tools: the texts'
    // controls are shown as \xNN, as on the terminal.
    const std::size_t index = static_cast<std::size_t>(std::max(track.number, 1) - 1);
    TrackTags tags;
    // The size test must come first, as the list may be shorter than the disc. The choice is made
    // per track, and texts never fill gaps in a source's tags.
    if (index < report.texts.tags.size() && !report.texts.tags[index].comments.empty()) {
        for (const auto& [name, value] : report.texts.tags[index].comments) {
            tags.Add(name, VisibleText(value));
        }
        tags.picture = report.texts.tags[index].picture;
    } else {
        tags.Add("ARTIST", VisibleText(report.texts.artist));
        tags.Add("ALBUM", VisibleText(report.texts.album));
        tags.Add("TITLE", VisibleText(report.texts.Title(track.number)));
        tags.Add("TRACKNUMBER", std::to_string(track.number));
        // Data tracks are not counted: 12 audio tracks and one data track give "12".
        tags.Add("TRACKTOTAL", std::to_string(report.toc.AudioTracks().size()));
        tags.Add("GENRE", VisibleText(report.texts.genre));
        tags.Add("DATE", VisibleText(report.texts.year));
    }
    // Find returns nullptr for a number the table of contents does not list, and then no ISRC is
    // added.
    if (const RipTrack* entry = report.toc.Find(track.number)) {
        tags.Add("ISRC", entry->isrc);
    }
    tags.Add("BARCODE", report.toc.mcn);
    tags.Add("DISCID", report.ids.cddb);
    tags.Add("MUSICBRAINZ_DISCID", report.ids.musicBrainz);
    tags.Add("ACCURATERIP", track.accurateRipResult);
    return tags;
}

namespace {

// The comparison is exact, case included: "AlbumArtist" does not count as "ALBUMARTIST".
bool HasTag(const TrackTags& tags, std::string_view name) {
    return std::any_of(tags.comments.begin(), tags.comments.end(),
                       [&](const auto& comment) { return comment.first == name; });
}

} // namespace

TrackTags TagsOfImage(const RipReport& report) {
    // A release's tags that say the same for every track of the disc.
    static constexpr std::string_view kDiscWide[] = {"ARTIST",
                                                     "ALBUMARTIST",
                                                     "ALBUM",
                                                     "DATE",
                                                     "ORIGINALDATE",
                                                     "GENRE",
                                                     "LABEL",
                                                     "CATALOGNUMBER",
                                                     "RELEASECOUNTRY",
                                                     "MEDIA",
                                                     "DISCNUMBER",
                                                     "DISCTOTAL",
                                                     "TRACKTOTAL",
                                                     "MUSICBRAINZ_ALBUMID",
                                                     "MUSICBRAINZ_RELEASEGROUPID",
                                                     "MUSICBRAINZ_ALBUMARTISTID"};
    TrackTags tags;
    if (!report.texts.tags.empty() && !report.texts.tags.front().comments.empty()) {
        const TrackTags& first = report.texts.tags.front();
        // The outer loop runs over the names, so the tags come out in this list's order, and a tag
        // that the first track carries twice is kept twice.
        for (const std::string_view name : kDiscWide) {
            for (const auto& [tag, value] : first.comments) {
                // A track's ARTIST may be that track's alone, so it speaks for the disc only when
                // there is no ALBUMARTIST. With ARTIST "A feat. B" and ALBUMARTIST "A", just the
                // latter is kept.
                if (tag == name && (name != "ARTIST" || !HasTag(first, "ALBUMARTIST"))) {
                    tags.Add(tag, VisibleText(value));
                }
            }
        }
        tags.picture = first.picture;
    } else {
        tags.Add("ARTIST", VisibleText(report.texts.artist));
        tags.Add("ALBUM", VisibleText(report.texts.album));
        tags.Add("TRACKTOTAL", std::to_string(report.toc.AudioTracks().size()));
        tags.Add("GENRE", VisibleText(report.texts.genre));
        tags.Add("DATE", VisibleText(report.texts.year));
    }
    // ISRC and ACCURATERIP are absent because they belong to single tracks.
    tags.Add("BARCODE", report.toc.mcn);
    tags.Add("DISCID", report.ids.cddb);
    tags.Add("MUSICBRAINZ_DISCID", report.ids.musicBrainz);
    return tags;
}

} // namespace kv::tools::rip
