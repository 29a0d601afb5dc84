// The rip progress line, the name of a track in the lines, and times.
#pragma once
#include <cstdint>
#include <string>

namespace kv::tools {

struct ProgressSnapshot {
    int track = 0;           // disc track number
    int percent = 0;         // from GrabBlock
    double seconds = 0;      // wall time since the track's grab started
    double trackSeconds = 0; // audio length of the track
    int retries = 0;         // GrabRetry events so far in this track
};

// "track 03   42%   12.3x  ETA 0:07  retries 2"
std::string FormatProgress(const ProgressSnapshot& snapshot);

// m:ss
std::string FormatDuration(double seconds);

// "track 03": how every line of the program names a track.
std::string TrackLabel(int track);

// mm:ss.ff from a sector count (75 sectors a second).
std::string FormatSectors(std::int64_t sectors);

} // namespace kv::tools
