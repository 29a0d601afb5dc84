/*
 * Turns a rip's numbers into short text. Nothing is kept between calls, so the speed and the time
 * left come from one snapshot, as averages since the track's grab started.
 */
#include "tools/vantaro/ripping/progress.h"

#include <cmath>
#include <cstdio>

namespace kv::tools {

std::string FormatDuration(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        return "-:--";
    }
    // Rounded before it is split, so 59.6 seconds becomes 1:00 and not 0:60.
    const long long whole = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string TrackLabel(int track) {
    char text[24];
    std::snprintf(text, sizeof text, "track %02d", track);
    return text;
}

std::string FormatSectors(std::int64_t sectors) {
    if (sectors < 0) {
        sectors = 0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", static_cast<long long>(sectors / 4500),
                  static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
    return text;
}

std::string FormatProgress(const ProgressSnapshot& s) {
    // A 240-second track at 50% after 10 seconds has 120 seconds done, a speed of 12.0x and 120
    // seconds left at that speed: ETA 0:10.
    const double done = s.trackSeconds * s.percent / 100.0;
    const double speed = s.seconds > 0 ? done / s.seconds : 0;
    std::string eta = "-:--";
    if (speed > 0 && s.percent > 0) {
        eta = FormatDuration((s.trackSeconds - done) / speed);
    }
    char text[128];
    std::snprintf(text, sizeof text, "track %02d  %3d%%  %5.1fx  ETA %s  retries %d", s.track, s.percent,
                  speed, eta.c_str(), s.retries);
    return text;
}

} // namespace kv::tools
