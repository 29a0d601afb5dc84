// AccurateRip of other pressings: a track whose sums the database does not
// hold may still be exact if another pressing of the disc, its audio placed
// some samples apart, was submitted. Its sums are those of our samples
// taken at that shift, so the one-pass sums find it.
#pragma once
#include <optional>
#include <string>

#include "tools/vantaro/ripping/offset_matches.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools::rip {

// Pressings are searched this far either side (five sectors).
inline constexpr int kPressingMaxShift = 2940;

struct PressingMatch {
    // The pressing's track begins this many samples after ours: its sums
    // are those of our samples [offset, offset + length).
    int offset = 0;
    int version = 0; // 2 or 1
    int confidence = 0;
    // "accurately ripped, other pressing (offset +12, confidence 5)"
    std::string Text() const;
};

// The strongest match at a shift other than 0 within kPressingMaxShift and
// the window's margin; each response repeated in the file counts once.
std::optional<PressingMatch> FindOtherPressing(const ShiftWindow& window, const DbarFile& file,
                                               const AccurateRipId& disc, int trackOrdinal);

// The verdict as the JSON structures it: the pressing's match, when there
// is one, stands for a track the plain verdict did not match.
ArResult ArResultOf(const ArVerdict& verdict, const std::optional<PressingMatch>& pressing);

} // namespace kv::tools::rip
