/*
 * Decides from the CRC32s of a track's reads which read its file holds. AcceptedPass answers only
 * once the reads settle the track; MostAgreedPass gives an index in every case and leaves the
 * verdict at NoneAgree. Both work from the span alone and keep no state.
 */
#include "tools/vantaro/ripping/read_passes.h"

#include <algorithm>

namespace kv::tools::rip {

std::string_view VerdictText(ReadsVerdict verdict) {
    switch (verdict) {
    case ReadsVerdict::TwoAgree:
        return "two reads agree";
    case ReadsVerdict::AccurateRip:
        return "matches AccurateRip";
    case ReadsVerdict::NoneAgree:
        break;
    }
    return "no two reads agree";
}

std::optional<PassChoice> AcceptedPass(std::span<const ReadPass> passes) {
    for (std::size_t i = passes.size(); i-- > 0;) {
        const auto earlier = passes.first(i);
        if (std::any_of(earlier.begin(), earlier.end(),
                        [&](const ReadPass& p) { return p.crc == passes[i].crc; })) {
            return PassChoice{i, ReadsVerdict::TwoAgree};
        }
    }
    // Reached only when no two reads agree, so agreement between older reads wins over a newer
    // read's AccurateRip match.
    for (std::size_t i = passes.size(); i-- > 0;) {
        if (passes[i].accurateRipMatch) {
            return PassChoice{i, ReadsVerdict::AccurateRip};
        }
    }
    return std::nullopt;
}

PassChoice MostAgreedPass(std::span<const ReadPass> passes) {
    const auto sharing = [&](const ReadPass& pass) {
        return std::count_if(passes.begin(), passes.end(),
                             [&](const ReadPass& p) { return p.crc == pass.crc; });
    };
    PassChoice best;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto count = sharing(passes[i]);
        const auto bestCount = sharing(passes[best.kept]);
        // With CRCs A (test), B (copy) and C (re-read) every count is 1: the copy at index 1
        // displaces the test read, and C leaves it in place.
        const bool copyAmongEquals =
            count == bestCount && passes[i].kind == "copy" && passes[best.kept].kind != "copy";
        if (count > bestCount || copyAmongEquals) {
            best.kept = i;
        }
    }
    return best;
}

} // namespace kv::tools::rip
