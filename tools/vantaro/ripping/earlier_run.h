// The account an earlier rip into the same folder left of its tracks, read
// back for --resume: the progress record a rip keeps beside its files while
// it runs (JSON, every result of each track finished so far; removed once
// the log is written), or else the sealed rip log a finished rip wrote.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

struct EarlierTrack {
    TrackReport report;
    // Why the record cannot stand for this track (a result the record does
    // not hold in full); empty when it can.
    std::string unusable = {};
};

struct EarlierRun {
    DiscIds ids;
    int readOffset = 0;
    std::vector<EarlierTrack> tracks;
};

struct EarlierRunReading {
    std::optional<EarlierRun> run;
    std::string problem = {}; // when there is no run: why the record cannot be read
};

// The record's name beside the rip log named logName: hidden, plain ASCII
// and of one length whatever the log's name.
std::string ProgressRecordName(const std::string& logName);

// The progress record of the tracks so far.
std::string ProgressRecordText(const DiscIds& ids, int readOffset, const std::vector<TrackReport>& tracks);
EarlierRunReading ReadProgressRecord(std::string_view text);

// A rip log as RipLogText writes it, sealed (SealLog): one whose checksum
// does not hold is refused, since nothing in it can then be trusted.
EarlierRunReading ReadRipLog(std::string_view log);

// The structured verdict of a track's AccurateRip result line
// ("accurately ripped (v2, confidence 12)", ...); nullopt for a text that
// does not hold it in full ("other pressing", which names no version).
std::optional<ArResult> ArResultOfText(std::string_view text);

// The largest record that is read (a log of 99 tracks is far smaller).
inline constexpr std::size_t kMaxEarlierRecordBytes = 4u << 20;

} // namespace kv::tools::rip
