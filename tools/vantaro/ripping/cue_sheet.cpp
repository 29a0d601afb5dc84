#include "tools/vantaro/ripping/cue_sheet.h"

#include <cstdio>

#include "tools/vantaro/ripping/file_names.h"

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

} // namespace

std::string CueSheetText(const RipReport& report, OutputFormat format) {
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
    if (!report.texts.artist.empty()) {
        cue += "PERFORMER " + Quoted(report.texts.artist) + "\n";
    }
    if (!report.texts.album.empty()) {
        cue += "TITLE " + Quoted(report.texts.album) + "\n";
    }
    const std::string type(InfoOf(format).cueFileType);
    for (const TrackReport& track : report.tracks) {
        if (track.file.empty()) {
            continue;
        }
        const RipTrack* entry = nullptr;
        for (const RipTrack& t : report.toc.tracks) {
            if (t.number == track.number) {
                entry = &t;
            }
        }
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track.number);
        cue += "FILE " + Quoted(track.file) + " " + type + "\n";
        cue += std::string("  TRACK ") + number + " AUDIO\n";
        if (entry != nullptr && entry->preEmphasis) {
            cue += "    FLAGS PRE\n";
        }
        if (const std::string title = report.texts.Title(track.number); !title.empty()) {
            cue += "    TITLE " + Quoted(title) + "\n";
        }
        if (!report.texts.artist.empty()) {
            cue += "    PERFORMER " + Quoted(report.texts.artist) + "\n";
        }
        cue += "    INDEX 01 00:00:00\n";
    }
    return cue;
}

} // namespace kv::tools::rip
