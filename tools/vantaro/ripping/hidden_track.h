// Hidden track one audio: sectors before track 1's INDEX 01 that hold
// music (a pregap that is not silence). The component cannot name a track
// 0, so the program reads them itself and writes them as track 00; a pregap
// of digital zeros is never written. Here: whether a disc has such a
// pregap, the silence test, the track's tags and the line that says what
// became of it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/vantaro/ripping/choices.h"
#include "tools/vantaro/ripping/rip_report.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

enum class HtoaChoice { Rip, Skip };

inline constexpr std::array<Choice<HtoaChoice>, 2> kHtoaChoices{{
    {"rip", HtoaChoice::Rip},
    {"skip", HtoaChoice::Skip},
}};

// The title track 00 is tagged and named with ({title} of a name template).
inline constexpr std::string_view kHiddenTrackTitle = "Hidden track";

// The sectors before track 1's INDEX 01 (LBA 0 up to it), when the disc
// starts with audio track 1 after sector 0; nullopt otherwise.
std::optional<std::int32_t> HiddenTrackSectors(const RipToc& toc);

// Digital silence only: every sample exactly zero. Dither of one step is
// music to this test, so that no audio is ever dropped for being quiet.
class SilenceCheck {
public:
    void Update(std::span<const std::uint8_t> pcm);
    bool Silent() const { return silent_; }

private:
    bool silent_ = true;
};

// "hidden track one audio: ripped as track 00 (375 sectors)", "...: none",
// "...: skipped (--htoa skip)", "...: silent, not written", and the lines
// of a pregap not ripped or not written, with why.
std::string HiddenTrackLine(const HiddenTrackReport& hidden);

// "ripped", "silent", ...: the JSON's status.
std::string_view HiddenTrackStatusName(HiddenTrackStatus status);

// What AccurateRip says of track 00: its database has no sums for it.
inline constexpr std::string_view kHiddenTrackAccurateRip = "not covered (AccurateRip has no track 00)";

// Track 00's tags: the disc's fields of the source that named the disc
// (those of its track 1 that belong to the release, not the recording),
// TITLE "Hidden track", TRACKNUMBER 0, and the disc's ids.
TrackTags TagsOfHiddenTrack(const RipReport& report);

} // namespace kv::tools::rip
