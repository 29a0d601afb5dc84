// Which shifts of a track's samples the AccurateRip database knows, and a
// drive's read offset as the shift two tracks agree on. Candidates come
// from the one-pass v1 sums; each is then summed with v2 at its shift, and
// a v2 match is preferred to a v1 match as in the track verdicts.
#pragma once
#include <optional>
#include <vector>

#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/dbar_file.h"
#include "tools/vantaro/ripping/shift_sums.h"

namespace kv::tools::rip {

// The search range of a drive's read offset, in samples.
inline constexpr int kOffsetSearchMargin = 3000;

struct ShiftMatch {
    int shift = 0;
    int version = 0;    // 2 or 1
    int confidence = 0; // submissions agreeing at this shift
    bool operator==(const ShiftMatch&) const = default;
};

// How the database holds one track's sums, if it does; trackOrdinal is
// 1-based among the disc's audio tracks.
std::optional<ShiftMatch> MatchSums(const std::vector<const DbarResponse*>& responses, int trackOrdinal,
                                    const AccurateRipSums& sums);

// Every shift within maxShift (and the window's margin) at which the
// database holds the track's sums, the strongest first: more confidence,
// then v2, then the smaller shift. A track whose sums are alike at every
// shift (silence) places none.
std::vector<ShiftMatch> MatchShifts(const ShiftWindow& window, const DbarFile& file,
                                    const AccurateRipId& disc, int trackOrdinal, int maxShift);

struct ConfirmedOffset {
    int offset = 0;
    ShiftMatch first;  // on the searched track
    ShiftMatch second; // on the confirming track
};

// The strongest of the first track's candidates that the second track
// matches at the same shift; nullopt when none does. One track alone
// never decides: a chance match of one sum cannot make an offset.
std::optional<ConfirmedOffset> ConfirmOffset(const std::vector<ShiftMatch>& candidates,
                                             const ShiftWindow& second, const DbarFile& file,
                                             const AccurateRipId& disc, int secondOrdinal);

} // namespace kv::tools::rip
