#include "tools/vantaro/ripping/cue_sheet.h"

#include <algorithm>
#include <cstdio>

#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/image_layout.h"

namespace kv::tools::rip {
namespace {

// A CUE string runs from quote to quote on one line, and the format has no
// escape: a backslash is read as itself by the readers that matter, so a
// '"' inside can only be replaced, by an apostrophe. Controls (a line break
// among them) are shown as \xNN, as on the terminal, so a text can neither
// end the line nor reach a terminal that shows the sheet.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : VisibleText(text)) {
        quoted += c == '"' ? '\'' : c;
    }
    return quoted + "\"";
}

std::string Msf(std::int32_t sectors) {
    char text[16];
    const std::int32_t n = std::max(sectors, 0);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", n / (75 * 60), n / 75 % 60, n % 75);
    return text;
}

std::string Number(int track) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", track);
    return text;
}

std::string DiscHeader(const RipReport& report) {
    std::string cue;
    if (!report.texts.genre.empty()) {
        cue += "REM GENRE " + Quoted(report.texts.genre) + "\n";
    }
    if (!report.texts.year.empty()) {
        cue += "REM DATE " + VisibleText(report.texts.year) + "\n";
    }
    if (!report.ids.cddb.empty()) {
        cue += "REM DISCID " + report.ids.cddb + "\n";
    }
    // A data track is never ripped as audio; its place keeps the disc ids.
    for (const RipTrack& t : report.toc.tracks) {
        if (!t.audio) {
            cue += "REM DATA TRACK " + Number(t.number) + " START " + std::to_string(t.start) + " LENGTH " +
                   std::to_string(t.length) + "\n";
        }
    }
    if (!report.toc.mcn.empty()) {
        cue += "CATALOG " + report.toc.mcn + "\n";
    }
    if (!report.texts.artist.empty()) {
        cue += "PERFORMER " + Quoted(report.texts.artist) + "\n";
    }
    if (!report.texts.album.empty()) {
        cue += "TITLE " + Quoted(report.texts.album) + "\n";
    }
    return cue;
}

// TRACK and the lines that describe it, up to its INDEX lines.
std::string TrackHeader(const RipReport& report, int number, const RipTrack* entry) {
    std::string cue = "  TRACK " + Number(number) + " AUDIO\n";
    if (entry != nullptr) {
        std::string flags;
        flags += entry->copyPermitted ? " DCP" : "";
        flags += entry->fourChannel ? " 4CH" : "";
        flags += entry->preEmphasis ? " PRE" : "";
        if (!flags.empty()) {
            cue += "    FLAGS" + flags + "\n";
        }
        if (!entry->isrc.empty()) {
            cue += "    ISRC " + entry->isrc + "\n";
        }
    }
    if (const std::string title = report.texts.Title(number); !title.empty()) {
        cue += "    TITLE " + Quoted(title) + "\n";
    }
    if (!report.texts.artist.empty()) {
        cue += "    PERFORMER " + Quoted(report.texts.artist) + "\n";
    }
    return cue;
}

std::string FileOf(const TrackReport& track, std::size_t formatIndex) {
    return formatIndex < track.files.size() ? track.files[formatIndex] : std::string();
}

std::string FileType(const RipReport& report, std::size_t formatIndex) {
    const OutputFormat format =
        formatIndex < report.formats.size() ? report.formats[formatIndex] : OutputFormat::Wav;
    return std::string(InfoOf(format).cueFileType);
}

// One FILE, the image; each track's indexes at their place in it.
std::string ImageCueSheetText(const RipReport& report, std::size_t formatIndex) {
    const auto image = std::find_if(report.tracks.begin(), report.tracks.end(),
                                    [&](const TrackReport& t) { return !FileOf(t, formatIndex).empty(); });
    if (image == report.tracks.end()) {
        return {};
    }
    std::string cue = DiscHeader(report);
    cue += "FILE " + Quoted(FileOf(*image, formatIndex)) + " " + FileType(report, formatIndex) + "\n";
    for (const ImageTrack& track : LayoutOfImage(report.toc).tracks) {
        cue += TrackHeader(report, track.entry->number, track.entry);
        if (track.pregapOutside > 0) {
            cue += "    PREGAP " + Msf(track.pregapOutside) + "\n";
        }
        if (track.pregapStart) {
            cue += "    INDEX 00 " + Msf(*track.pregapStart) + "\n";
        }
        cue += "    INDEX 01 " + Msf(track.start) + "\n";
        for (std::size_t i = 0; i < track.indexes.size(); ++i) {
            cue += "    INDEX " + Number(static_cast<int>(i + 2)) + " " + Msf(track.indexes[i]) + "\n";
        }
    }
    return cue;
}

// Track 00's file in that format, when the rip wrote one.
std::string HiddenTrackFile(const RipReport& report, std::size_t formatIndex) {
    const HiddenTrackReport& hidden = report.hiddenTrack;
    return hidden.status == HiddenTrackStatus::Ripped ? FileOf(hidden.track, formatIndex) : std::string();
}

} // namespace

std::string CueSheetText(const RipReport& report, std::size_t formatIndex) {
    if (report.image) {
        return ImageCueSheetText(report, formatIndex);
    }
    std::string cue = DiscHeader(report);
    const std::string type = FileType(report, formatIndex);
    // The track whose file was written last, while the next track in the TOC
    // may still start in it: a pregap lies at the end of the track before.
    const RipTrack* previous = nullptr;
    for (const TrackReport& track : report.tracks) {
        const std::string file = FileOf(track, formatIndex);
        if (file.empty()) {
            previous = nullptr;
            continue;
        }
        const RipTrack* entry = report.toc.Find(track.number);
        const bool pregapInPrevious = entry != nullptr && entry->pregapStart && previous != nullptr &&
                                      previous->number + 1 == entry->number &&
                                      *entry->pregapStart >= previous->start;
        const std::string hiddenFile =
            track.number == 1 ? HiddenTrackFile(report, formatIndex) : std::string();
        const bool pregapInHidden = !hiddenFile.empty();
        if (pregapInPrevious) {
            cue += TrackHeader(report, track.number, entry);
            cue += "    INDEX 00 " + Msf(*entry->pregapStart - previous->start) + "\n";
        } else if (pregapInHidden) {
            // Track 00's file holds track 1's pregap from sector 0.
            cue += "FILE " + Quoted(hiddenFile) + " " + type + "\n";
            cue += TrackHeader(report, track.number, entry);
            cue += "    INDEX 00 " + Msf(entry != nullptr ? entry->pregapStart.value_or(0) : 0) + "\n";
        }
        cue += "FILE " + Quoted(file) + " " + type + "\n";
        if (!pregapInPrevious && !pregapInHidden) {
            cue += TrackHeader(report, track.number, entry);
            // Audio before INDEX 01 that no file holds (track 1's pregap,
            // or a track ripped without the one before it).
            if (entry != nullptr && entry->pregapStart && *entry->pregapStart < entry->start) {
                cue += "    PREGAP " + Msf(entry->start - *entry->pregapStart) + "\n";
            }
        }
        cue += "    INDEX 01 00:00:00\n";
        if (entry != nullptr) {
            for (std::size_t i = 0; i < entry->indexes.size(); ++i) {
                cue += "    INDEX " + Number(static_cast<int>(i + 2)) + " " +
                       Msf(entry->indexes[i] - entry->start) + "\n";
            }
        }
        previous = entry;
    }
    return cue;
}

} // namespace kv::tools::rip
