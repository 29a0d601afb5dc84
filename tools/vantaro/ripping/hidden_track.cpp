/*
 * Finds out whether sectors lie ahead of audio track 1, tests their bytes for digital zero, and
 * puts the outcome into words and tags. HiddenTrackSectors gives the length to read from sector 0,
 * and SilenceCheck takes the PCM in pieces and carries one flag across them. The line, status name
 * and tag functions work only from the values passed in, so the report's toc, texts and ids have
 * to be filled in before the tags are built.
 */
#include "tools/vantaro/ripping/hidden_track.h"

#include <algorithm>
#include <set>

#include "tools/vantaro/ripping/file_names.h"

namespace kv::tools::rip {

std::optional<std::int32_t> HiddenTrackSectors(const RipToc& toc) {
    if (toc.tracks.empty() || toc.tracks.front().number != 1 || !toc.tracks.front().audio ||
        toc.tracks.front().start <= 0) {
        return std::nullopt;
    }
    // Sectors count from 0, so the start sector is also the number of sectors before it: a start
    // of 375 means sectors 0 to 374.
    return toc.tracks.front().start;
}

void SilenceCheck::Update(std::span<const std::uint8_t> pcm) {
    // Once a nonzero byte is seen the flag stays false and later pieces are not scanned. Testing
    // bytes instead of samples lets a piece end in the middle of a sample. An empty piece changes
    // nothing, so a check that was fed nothing still says silent.
    silent_ = silent_ && std::all_of(pcm.begin(), pcm.end(), [](std::uint8_t b) { return b == 0; });
}

std::string HiddenTrackLine(const HiddenTrackReport& hidden) {
    const std::string line = "hidden track one audio: ";
    switch (hidden.status) {
    case HiddenTrackStatus::None:
        return line + "none";
    case HiddenTrackStatus::Ripped:
        return line + "ripped as track 00 (" + std::to_string(hidden.sectors) + " sectors)";
    case HiddenTrackStatus::Skipped:
        return line + "skipped (--htoa skip)";
    case HiddenTrackStatus::Silent:
        return line + "silent, not written";
    case HiddenTrackStatus::NotRipped:
        return line + "not ripped (" + hidden.reason + ")";
    case HiddenTrackStatus::Error:
        return line + "not written (" + hidden.reason + ")";
    }
    return line + "?";
}

std::string_view HiddenTrackStatusName(HiddenTrackStatus status) {
    switch (status) {
    case HiddenTrackStatus::None:
        return "none";
    case HiddenTrackStatus::Ripped:
        return "ripped";
    case HiddenTrackStatus::Skipped:
        return "skipped";
    case HiddenTrackStatus::Silent:
        return "silent";
    case HiddenTrackStatus::NotRipped:
        return "not-ripped";
    case HiddenTrackStatus::Error:
        return "error";
    }
    return "?";
}

TrackTags TagsOfHiddenTrack(const RipReport& report) {
    // Of a release's tags for track 1, those of the release; the
    // recording's (title, artists, ISRC, ids) are not the hidden track's.
    static const std::set<std::string> kReleaseTags{"ALBUMARTIST",
                                                    "ALBUM",
                                                    "TRACKTOTAL",
                                                    "DISCNUMBER",
                                                    "DISCTOTAL",
                                                    "DATE",
                                                    "ORIGINALDATE",
                                                    "GENRE",
                                                    "LABEL",
                                                    "CATALOGNUMBER",
                                                    "BARCODE",
                                                    "RELEASECOUNTRY",
                                                    "MEDIA",
                                                    "MUSICBRAINZ_ALBUMID",
                                                    "MUSICBRAINZ_RELEASEGROUPID",
                                                    "MUSICBRAINZ_ALBUMARTISTID"};
    const DiscTexts& texts = report.texts;
    TrackTags tags;
    if (!texts.tags.empty() && !texts.tags.front().comments.empty()) {
        // ARTIST is not in kReleaseTags, so track 1's own performer is left out and the album
        // artist stands in, or the disc text's artist when there is none.
        tags.Add("ARTIST", VisibleText(texts.albumArtist.empty() ? texts.artist : texts.albumArtist));
        for (const auto& [name, value] : texts.tags.front().comments) {
            if (kReleaseTags.contains(name)) {
                tags.Add(name, VisibleText(value));
            }
        }
        tags.picture = texts.tags.front().picture;
    } else {
        tags.Add("ARTIST", VisibleText(texts.artist));
        tags.Add("ALBUM", VisibleText(texts.album));
        tags.Add("TRACKTOTAL", std::to_string(report.toc.AudioTracks().size()));
        tags.Add("GENRE", VisibleText(texts.genre));
        tags.Add("DATE", VisibleText(texts.year));
    }
    tags.Add("TITLE", std::string(kHiddenTrackTitle));
    tags.Add("TRACKNUMBER", "0");
    // The release may already have supplied BARCODE in the loop above. The disc's mcn is used only
    // when it did not, so the tag is not added twice.
    if (std::none_of(tags.comments.begin(), tags.comments.end(),
                     [](const auto& comment) { return comment.first == "BARCODE"; })) {
        tags.Add("BARCODE", report.toc.mcn);
    }
    tags.Add("DISCID", report.ids.cddb);
    tags.Add("MUSICBRAINZ_DISCID", report.ids.musicBrainz);
    return tags;
}

} // namespace kv::tools::rip
