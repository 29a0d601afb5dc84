/*
 * Turns a RipReport into the text of the log, from the drive and settings through the TOC and disc
 * ids to a block for each track and a verdict. The helpers return whole lines with their line
 * breaks, or nothing where they have nothing to tell, so RipLogText can simply append them in
 * order. While it writes the tracks it counts the failed ones, and the verdict at the end rests on
 * that count.
 */
#include "tools/vantaro/ripping/rip_log.h"
#include "tools/vantaro/ripping/audio_checksums.h"

#include <algorithm>
#include <cstdio>

#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/hidden_track.h"

namespace kv::tools::rip {
namespace {

// Cuts the text at 255 characters, so file names, the command line and other texts of open length
// are appended as strings instead. The values pass through C varargs: strings must come as
// c_str(), and each type must match its format by hand.
std::string Line(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text) + "\n";
}

// Every read compared to settle the track, and the one its file holds.
std::string ReadsLines(const TrackReport& t) {
    if (t.reads.empty()) {
        return {};
    }
    // The verdict is copied into a string because a string_view promises no terminating zero,
    // which %s needs.
    std::string lines =
        Line("  Reads: %zu, %s", t.reads.size(), std::string(VerdictText(t.readsVerdict)).c_str());
    for (std::size_t i = 0; i < t.reads.size(); ++i) {
        const ReadPass& read = t.reads[i];
        // Reads are numbered from 1 but keptRead counts from 0: a keptRead of 1 marks "Read 2" as
        // kept.
        lines += Line("    Read %zu (%s): CRC32 %s%s%s", i + 1, read.kind.c_str(),
                      HexChecksumUpper(read.crc).c_str(), read.accurateRipMatch ? ", AccurateRip match" : "",
                      i == t.keptRead ? ", kept" : "");
    }
    return lines;
}

// The track's pregap (INDEX 00 up to INDEX 01) as the disc's Q gave it.
std::string PregapLine(const RipTrack* entry) {
    // A track missing from the TOC, one without a pregap start and one whose pregap start is not
    // before its start all count as having none. For a start at 15000 and a pregap from 14850 the
    // line reads "00:02.00 (150 sectors)".
    if (entry == nullptr || !entry->pregapStart || *entry->pregapStart >= entry->start) {
        return "  Pregap: none\n";
    }
    const std::int32_t sectors = entry->start - *entry->pregapStart;
    return "  Pregap: " + Msf(sectors) + " (" + std::to_string(sectors) + " sectors)\n";
}

std::string LostLines(const TrackReport& t) {
    if (t.lost.empty()) {
        return "  Lost or replaced sectors: none\n";
    }
    std::string lines = "  Lost or replaced sectors: " + std::to_string(t.lost.size()) + "\n";
    for (const LostSector& lost : t.lost) {
        // The time counts from LBA 0 without the two seconds that absolute disc times add, so LBA
        // 0 shows as 00:00.00.
        lines +=
            Line("    LBA %d (%s) %s", lost.lba, Msf(lost.lba).c_str(), lost.replaced ? "replaced" : "lost");
    }
    return lines;
}

std::string StatusLine(const TrackReport& t) {
    return t.ok ? "  Status: ok\n" : "  Status: error: " + VisibleText(t.problem) + "\n";
}

// One line for each format's file; a track without any says so by an empty one.
std::string FileLines(const TrackReport& t) {
    std::string lines;
    // Runs at least once, which is what gives a track without files its empty line.
    for (std::size_t f = 0; f < std::max<std::size_t>(t.files.size(), 1); ++f) {
        lines += "  File: " + (f < t.files.size() ? VisibleText(t.files[f]) : std::string()) + "\n";
    }
    return lines;
}

// Track 00's block, when its audio was read: the sums AccurateRip cannot
// judge, its losses and its end.
std::string HiddenTrackBlock(const HiddenTrackReport& hidden) {
    // With any other status no audio was read and the block is left out. RipLogText tests the same
    // two statuses for its count, so change both together.
    if (hidden.status != HiddenTrackStatus::Ripped && hidden.status != HiddenTrackStatus::Error) {
        return {};
    }
    const TrackReport& t = hidden.track;
    std::string block = "\nTrack 00 (hidden track one audio)\n";
    block += FileLines(t);
    block += "  Sectors: LBA 0-" + std::to_string(hidden.sectors - 1) + " (" + Msf(hidden.sectors) + ")\n";
    // Whatever the preset, so that nobody takes it for a synchronised read.
    block += "  Read: plain READ CD by the program, no jitter correction\n";
    // After an error neither the checksum nor the AccurateRip line is shown; the status line tells
    // what went wrong.
    if (hidden.status == HiddenTrackStatus::Ripped) {
        block += "  Copy CRC32: " + HexChecksumUpper(t.copyCrc) + "\n";
        block += "  AccurateRip: " + std::string(kHiddenTrackAccurateRip) + "\n";
    }
    if (!t.peakDbfs.empty()) {
        block += "  Peak level: " + t.peakDbfs + " dBFS\n";
    }
    if (t.offsetSilenceSamples > 0) {
        block += "  Beyond the readable disc, given as silence: " + std::to_string(t.offsetSilenceSamples) +
                 " samples\n";
    }
    return block + LostLines(t) + StatusLine(t);
}

} // namespace

// Minutes, seconds and sectors, at 75 sectors a second: 15037 gives "03:20.37". The sign is taken
// off first, since the remainders of a negative number would be negative in each field; -150 gives
// "-00:02.00". Minutes grow past two digits when needed.
std::string Msf(std::int64_t sectors) {
    const char* sign = sectors < 0 ? "-" : "";
    const long long n = sectors < 0 ? -static_cast<long long>(sectors) : static_cast<long long>(sectors);
    char text[32];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld.%02lld", sign, n / (75 * 60), n / 75 % 60, n % 75);
    return text;
}

std::string RipLogText(const RipReport& r) {
    std::string log = "vantaro " + r.programVersion + " rip log\n\n";
    if (!r.startedUtc.empty()) {
        log += "Ripped: " + r.startedUtc + "\n";
    }
    if (!r.commandLine.empty()) {
        log += "Command line: " + VisibleText(r.commandLine) + "\n";
    }
    // Texts from outside (the drive, the disc texts, a server) are shown as
    // on the terminal: `cat` of the log must never run an escape sequence.
    log += "Drive: " + VisibleText(r.vendor + " " + r.product + " " + r.revision) + "\n";
    log += "Read offset: " + std::to_string(r.readOffset) + " samples";
    log += r.readOffsetNote.empty() ? "\n" : " (" + VisibleText(r.readOffsetNote) + ")\n";
    // The features line depends on the offset's source being known, not on the features: with a
    // source but no features it says "not analysed".
    if (!r.readOffsetSource.empty()) {
        log += "Drive features: " + (r.driveFeatures ? FeaturesSummary(*r.driveFeatures) : "not analysed") +
               "\n";
    }
    log += "Preset: " + r.preset + "\n";
    for (const auto& [name, value] : r.settings) {
        log += "  " + name + ": " + value + "\n";
    }
    // One of the two texts is enough for the line; the other side of the slash then stays blank.
    if (!r.texts.artist.empty() || !r.texts.album.empty()) {
        log += "\nDisc: " + VisibleText(r.texts.artist + " / " + r.texts.album) + "\n";
    }
    log += "\nTOC\n  Track  Start     Length    Start LBA  End LBA  Type\n";
    for (const RipTrack& t : r.toc.tracks) {
        // The end is the track's last sector, not one past it: a start of 0 and a length of 15000
        // end at 14999.
        log += Line("  %5d  %-8s  %-8s  %9d  %7d  %s%s", t.number, Msf(t.start).c_str(),
                    Msf(t.length).c_str(), t.start, t.start + t.length - 1, t.audio ? "audio" : "data",
                    t.preEmphasis ? ", pre-emphasis" : "");
    }
    log += Line("  lead-out at LBA %d", r.toc.leadOut);
    log += "\nCDDB disc id: " + r.ids.cddb + "\n";
    log += "MusicBrainz disc id: " + r.ids.musicBrainz + "\n";
    log += "AccurateRip disc id: " + r.ids.accurateRip + "\n";
    if (!r.toc.mcn.empty()) {
        log += "Catalogue number (MCN): " + r.toc.mcn + "\n";
    }
    if (!r.accurateRipLine.empty()) {
        log += VisibleText(r.accurateRipLine) + "\n";
    }
    // This line appears whatever became of the hidden track; the block after it only when its
    // audio was read.
    log += HiddenTrackLine(r.hiddenTrack) + "\n";
    log += HiddenTrackBlock(r.hiddenTrack);
    const HiddenTrackStatus hidden = r.hiddenTrack.status;
    const bool hiddenRead = hidden == HiddenTrackStatus::Ripped || hidden == HiddenTrackStatus::Error;
    // The count starts with the hidden track, which is not in r.tracks and would otherwise be
    // missed by the loop below.
    int failed = hiddenRead && !r.hiddenTrack.track.ok ? 1 : 0;
    for (const TrackReport& t : r.tracks) {
        log += Line("\nTrack %02d", t.number);
        log += FileLines(t);
        if (t.keptFromEarlierRun) {
            log += "  Kept from the earlier run\n";
        }
        // Null when the TOC has no track of this number; PregapLine accepts that, the ISRC test
        // has to check for it.
        const RipTrack* entry = r.toc.Find(t.number);
        if (entry != nullptr && !entry->isrc.empty()) {
            log += "  ISRC: " + entry->isrc + "\n";
        }
        log += PregapLine(entry);
        // The test checksum exists only if a test read was made; without it there is nothing to
        // compare and no line about a difference.
        if (t.testCrc) {
            log += "  Test CRC32: " + HexChecksumUpper(*t.testCrc) + "\n";
        }
        log += "  Copy CRC32: " + HexChecksumUpper(t.copyCrc) + "\n";
        if (t.testCrc && *t.testCrc != t.copyCrc) {
            log += "  Test and copy differ\n";
        }
        log += ReadsLines(t);
        log += "  AccurateRip v1: " + HexChecksumUpper(t.accurateRip.v1) + "\n";
        log += "  AccurateRip v2: " + HexChecksumUpper(t.accurateRip.v2) + "\n";
        if (!t.accurateRipResult.empty()) {
            log += "  AccurateRip: " + t.accurateRipResult + "\n";
        }
        // One line for each checksum the database gave, so the reader can compare them with the v1
        // and v2 sums above.
        for (const auto& [checksum, confidence] : t.databaseSums) {
            log += "  AccurateRip database: " + HexChecksumUpper(checksum) + " (confidence " +
                   std::to_string(confidence) + ")\n";
        }
        if (!t.peakDbfs.empty()) {
            log += "  Peak level: " + t.peakDbfs + " dBFS\n";
        }
        // A speed of 0 counts as not measured and gets no line.
        if (t.readSpeed > 0) {
            log += Line("  Read speed: %.1fx", t.readSpeed);
        }
        // Two separate counts of silence: samples that lie beyond the readable disc, and below
        // them samples that were not read for the offset's sake. Each is named only when above 0.
        if (t.offsetSilenceSamples > 0) {
            log += "  Beyond the readable disc, given as silence: " + std::to_string(t.offsetSilenceSamples) +
                   " samples\n";
        }
        if (t.unreadSilenceSamples > 0) {
            log += "  Given as silence for the read offset: " + std::to_string(t.unreadSilenceSamples) +
                   " samples (not read)\n";
        }
        log += LostLines(t) + StatusLine(t);
        failed += t.ok ? 0 : 1;
    }
    log += "\n";
    // Track 00, when read, is one of the rip's tracks.
    const std::size_t ripped = r.tracks.size() + (hiddenRead ? 1 : 0);
    // Nothing ripped must be tested first, as failed is 0 then too and the log would claim that
    // all 0 tracks went well. With 12 tracks and a hidden one that was read, one of them failed,
    // the verdict is "1 of 13 tracks with errors".
    if (ripped == 0) {
        log += "Verdict: nothing was ripped\n";
    } else if (failed == 0) {
        log += "Verdict: all " + std::to_string(ripped) + " tracks ripped without errors\n";
    } else {
        log +=
            "Verdict: " + std::to_string(failed) + " of " + std::to_string(ripped) + " tracks with errors\n";
    }
    return log;
}

} // namespace kv::tools::rip
