/*
 * Compares a track's AccurateRip sums, taken at many sample shifts, with the submissions in a dbar
 * file, and settles on a shift only when a second track bears it out. MatchShifts ranks the shifts
 * that hit on one track; ConfirmOffset takes such a list and tries each candidate on another
 * track's window. Both first narrow the file to the disc's distinct responses and end in the same
 * comparison of v1 and v2 sums, so a match means the same in either.
 */
#include "tools/vantaro/ripping/offset_matches.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>

namespace kv::tools::rip {
namespace {

// The track's entries that hold a sum (confidence 0: the pressing has none).
std::vector<const DbarTrack*> TrackEntries(const std::vector<const DbarResponse*>& responses,
                                           int trackOrdinal) {
    std::vector<const DbarTrack*> entries;
    if (trackOrdinal < 1) {
        return entries;
    }
    const auto index = static_cast<std::size_t>(trackOrdinal - 1);
    for (const DbarResponse* response : responses) {
        // A response may list fewer tracks than the ordinal asks for, so the index is checked
        // against each one. The pointers kept lead into the responses, which must outlive the
        // returned list.
        if (index < response->tracks.size() && response->tracks[index].confidence > 0) {
            entries.push_back(&response->tracks[index]);
        }
    }
    return entries;
}

// Confidences of agreeing entries add up per version, and any v2 hit outranks v1: v2 hits of 5 and
// 3 beside a v1 hit of 20 give version 2, confidence 8. The shift stays 0 for the caller to fill
// in.
std::optional<ShiftMatch> MatchEntries(const std::vector<const DbarTrack*>& entries,
                                       const AccurateRipSums& sums) {
    int v1 = 0;
    int v2 = 0;
    for (const DbarTrack* entry : entries) {
        if (entry->checksum == sums.v2) {
            v2 += entry->confidence;
        } else if (entry->checksum == sums.v1) {
            v1 += entry->confidence;
        }
    }
    if (v2 > 0) {
        return ShiftMatch{0, 2, v2};
    }
    if (v1 > 0) {
        return ShiftMatch{0, 1, v1};
    }
    return std::nullopt;
}

// Negating confidence and version puts the larger first under <. Confidence 8 at v1 thus beats 5
// at v2, and of -12 and 12, otherwise equal, -12 comes first.
bool Stronger(const ShiftMatch& a, const ShiftMatch& b) {
    return std::tuple(-a.confidence, -a.version, std::abs(a.shift), a.shift) <
           std::tuple(-b.confidence, -b.version, std::abs(b.shift), b.shift);
}

} // namespace

std::optional<ShiftMatch> MatchSums(const std::vector<const DbarResponse*>& responses, int trackOrdinal,
                                    const AccurateRipSums& sums) {
    return MatchEntries(TrackEntries(responses, trackOrdinal), sums);
}

std::vector<ShiftMatch> MatchShifts(const ShiftWindow& window, const DbarFile& file,
                                    const AccurateRipId& disc, int trackOrdinal, int maxShift) {
    std::vector<ShiftMatch> matches;
    const std::vector<const DbarResponse*> responses = DistinctDiscResponses(file, disc);
    const std::vector<const DbarTrack*> entries = TrackEntries(responses, trackOrdinal);
    if (entries.empty()) {
        return matches;
    }
    const std::vector<std::uint32_t> v1 = V1SumsAtEveryShift(window);
    if (std::adjacent_find(v1.begin(), v1.end(), std::not_equal_to<>()) == v1.end()) {
        return matches; // alike at every shift (silence): no shift is told from another
    }
    // The sums start at shift -margin, so the limit keeps the index in range: with margin 3000 and
    // maxShift 2940 it runs from 60 to 5940.
    const int limit = std::min(maxShift, window.margin);
    for (int shift = -limit; shift <= limit && !v1.empty(); ++shift) {
        const std::uint32_t sum = v1[static_cast<std::size_t>(shift + window.margin)];
        // The v1 sum is already at hand for every shift, so it picks the few shifts worth summing
        // again with v2.
        const bool known = std::any_of(entries.begin(), entries.end(),
                                       [&](const DbarTrack* entry) { return entry->checksum == sum; });
        if (!known) {
            continue;
        }
        const std::optional<AccurateRipSums> both = SumsAtShift(window, shift);
        if (std::optional<ShiftMatch> match = both ? MatchEntries(entries, *both) : std::nullopt) {
            match->shift = shift;
            matches.push_back(*match);
        }
    }
    std::sort(matches.begin(), matches.end(), Stronger);
    return matches;
}

std::optional<ConfirmedOffset> ConfirmOffset(const std::vector<ShiftMatch>& candidates,
                                             const ShiftWindow& second, const DbarFile& file,
                                             const AccurateRipId& disc, int secondOrdinal) {
    std::vector<ShiftMatch> ranked = candidates;
    std::stable_sort(ranked.begin(), ranked.end(), Stronger);
    const std::vector<const DbarResponse*> responses = DistinctDiscResponses(file, disc);
    // The first candidate that holds on the second track wins, so the first track's ranking
    // decides, not the confidence found on the second.
    for (const ShiftMatch& candidate : ranked) {
        const std::optional<AccurateRipSums> sums = SumsAtShift(second, candidate.shift);
        if (!sums) {
            continue;
        }
        if (std::optional<ShiftMatch> match = MatchSums(responses, secondOrdinal, *sums)) {
            // MatchSums knows nothing of shifts and reports 0, so the tried one is put in.
            match->shift = candidate.shift;
            return ConfirmedOffset{candidate.shift, candidate, *match};
        }
    }
    return std::nullopt;
}

} // namespace kv::tools::rip
