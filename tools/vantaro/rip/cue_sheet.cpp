/*
 * Builds the text of a CUE sheet from the rip report: disc-wide lines first, then one FILE block
 * for each track that has a file. Disc lines whose text is empty are left out. Track flags come
 * from the table of contents, matched by track number, and titles and the artist from the report's
 * texts.
 */
#include "tools/vantaro/rip/cue_sheet.h"

#include <cstdio>

namespace kv::tools::rip {
namespace {

// CUE strings are quoted and cannot hold a quote or a line break.
std::string Quoted(std::string_view text) {
    // A double quote becomes an apostrophe and a line break a space, so the text stays inside its
    // quotes on one line.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? '\'' : (c == '\r' || c == '\n') ? ' ' : c;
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
        cue += "REM DATE " + report.texts.year + "\n";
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
    const std::string type = format == OutputFormat::Raw ? "BINARY" : "WAVE";
    for (const TrackReport& track : report.tracks) {
        if (track.file.empty()) {
            continue;
        }
        // Found by number and not by index, because the report's tracks need not line up with the
        // disc's. It stays null when the number is unknown, and the block is then written without
        // flags.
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
        // The disc's artist is repeated for each track.
        if (!report.texts.artist.empty()) {
            cue += "    PERFORMER " + Quoted(report.texts.artist) + "\n";
        }
        cue += "    INDEX 01 00:00:00\n";
    }
    return cue;
}

} // namespace kv::tools::rip
