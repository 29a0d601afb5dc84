/*
 * Looks for a track's sums at shifts other than our own and turns the outcome, together with the
 * plain verdict, into the result record for the report. A pressing found here takes precedence
 * over the verdict when the two are merged.
 */
#include "tools/vantaro/ripping/other_pressing.h"

namespace kv::tools::rip {

std::string PressingMatch::Text() const {
    // to_string writes the minus itself, so only a positive offset needs a sign: 12 gives "+12",
    // -30 gives "-30".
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

ArResult ArResultOf(const ArVerdict& verdict, const std::optional<PressingMatch>& pressing) {
    ArResult result;
    // Returns before the verdict is looked at, so submissions and reason keep their defaults.
    if (pressing) {
        result.status = ArResultStatus::OtherPressing;
        result.version = pressing->version;
        result.confidence = pressing->confidence;
        result.offset = pressing->offset;
        return result;
    }
    // Each status fills only the fields that mean something for it; the database being unavailable
    // becomes NotChecked, with its reason carried along.
    switch (verdict.status) {
    case ArStatus::Matched:
        result.status = ArResultStatus::Matched;
        result.version = verdict.version;
        result.confidence = verdict.confidence;
        break;
    case ArStatus::NotMatched:
        result.status = ArResultStatus::NotMatched;
        result.submissions = verdict.submissions;
        break;
    case ArStatus::NotInDatabase:
        result.status = ArResultStatus::NotInDatabase;
        break;
    case ArStatus::Unavailable:
        result.status = ArResultStatus::NotChecked;
        result.reason = verdict.reason;
        break;
    }
    return result;
}

} // namespace kv::tools::rip
