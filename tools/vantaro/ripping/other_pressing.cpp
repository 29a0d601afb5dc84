#include "tools/vantaro/ripping/other_pressing.h"

namespace kv::tools::rip {

std::string PressingMatch::Text() const {
    const std::string sign = offset > 0 ? "+" : "";
    return "accurately ripped, other pressing (offset " + sign + std::to_string(offset) + ", confidence " +
           std::to_string(confidence) + ")";
}

std::optional<PressingMatch> FindOtherPressing(const ShiftWindow& window, const DbarFile& file,
                                               const AccurateRipId& disc, int trackOrdinal) {
    // Ranked strongest first; our own offset is the plain verdict's business.
    for (const ShiftMatch& match : MatchShifts(window, file, disc, trackOrdinal, kPressingMaxShift)) {
        if (match.shift != 0) {
            return PressingMatch{match.shift, match.version, match.confidence};
        }
    }
    return std::nullopt;
}

} // namespace kv::tools::rip
