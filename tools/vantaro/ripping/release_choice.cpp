/*
 * Scores the media of MusicBrainz releases against a disc and picks the release and medium that
 * fit best. FitOf scores one medium, BestMedium takes the best of a release, and ChooseRelease
 * compares those across releases, or hands over to ByReleaseId when an id is asked for. The pick
 * points into the caller's vector of releases, so that vector must outlive it and stay unchanged.
 */
#include "tools/vantaro/ripping/release_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <optional>

namespace kv::tools::rip {
namespace {

// Lower is better; a medium whose track count differs cannot be the disc.
struct Fit {
    bool carriesDiscId = false;
    std::int64_t lengthGapMs = 0;
    // The disc id outranks any length gap: a medium that lists it with a gap of 9000 ms beats one
    // without it and a gap of 0. Equal fits are not better than each other, so callers keep the
    // one they met first.
    bool BetterThan(const Fit& other) const {
        if (carriesDiscId != other.carriesDiscId) {
            return carriesDiscId;
        }
        return lengthGapMs < other.lengthGapMs;
    }
};

// A track of unknown length counts as a gap of its whole length, so that a
// medium with the lengths wins over one without.
std::optional<Fit> FitOf(const MbMedium& medium, const MbDisc& disc) {
    if (medium.tracks.size() != disc.trackSectors.size() || medium.tracks.empty()) {
        return std::nullopt;
    }
    Fit fit;
    // An empty disc id matches no medium, even one that lists an empty id.
    fit.carriesDiscId = !disc.discId.empty() && std::find(medium.discIds.begin(), medium.discIds.end(),
                                                          disc.discId) != medium.discIds.end();
    for (std::size_t i = 0; i < medium.tracks.size(); ++i) {
        // A second has 75 sectors: 15000 sectors give 200000 ms. The division drops the fraction,
        // so 100 sectors give 1333 ms.
        const std::int64_t discMs = static_cast<std::int64_t>(disc.trackSectors[i]) * 1000 / 75;
        const std::int64_t mbMs = medium.tracks[i].lengthMs.value_or(0);
        // The cap at 2^40 ms keeps an absurdly large length in the answer from overflowing the sum
        // over the tracks.
        fit.lengthGapMs += std::llabs(std::min<std::int64_t>(mbMs, std::int64_t{1} << 40) - discMs);
    }
    return fit;
}

struct MediumFit {
    std::size_t medium = 0;
    Fit fit;
};

std::optional<MediumFit> BestMedium(const MbRelease& release, const MbDisc& disc) {
    std::optional<MediumFit> best;
    for (std::size_t i = 0; i < release.media.size(); ++i) {
        const std::optional<Fit> fit = FitOf(release.media[i], disc);
        if (fit && (!best || fit->BetterThan(best->fit))) {
            best = MediumFit{i, *fit};
        }
    }
    return best;
}

// Ignores case, so "de" finds "DE". The casts are needed because toupper is undefined for negative
// char values.
bool SameCountry(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Tells releases apart by address, not by id: release must be an element of releases, or it would
// be listed among the others too.
void Pick(ReleasePick& pick, const MbRelease& release, const MediumFit& medium,
          const std::vector<MbRelease>& releases) {
    pick.release = &release;
    pick.medium = medium.medium;
    for (const MbRelease& other : releases) {
        if (&other != &release) {
            pick.others.push_back(&other);
        }
    }
}

// The first release with the id decides, even when none of its media fits. On either failure
// release stays null and others stays empty; only the line is filled.
ReleasePick ByReleaseId(const std::vector<MbRelease>& releases, const MbDisc& disc, const std::string& id) {
    ReleasePick pick;
    for (const MbRelease& release : releases) {
        if (release.id != id) {
            continue;
        }
        if (const auto medium = BestMedium(release, disc)) {
            Pick(pick, release, *medium, releases);
            pick.line = "release " + id + " (as asked)";
        } else {
            pick.line =
                "release " + id + " has no medium of " + std::to_string(disc.trackSectors.size()) + " tracks";
        }
        return pick;
    }
    pick.line = "release " + id + " is not among the disc's " + std::to_string(releases.size()) + " releases";
    return pick;
}

} // namespace

ReleasePick ChooseRelease(const std::vector<MbRelease>& releases, const MbDisc& disc,
                          const ReleasePreference& preference) {
    if (!preference.releaseId.empty()) {
        return ByReleaseId(releases, disc, preference.releaseId);
    }
    // The country filters only if one of its releases has a fitting medium. If the disc has 12
    // tracks and the releases from GB have 11, all releases compete instead and the line says
    // "none from GB".
    const bool anyOfCountry =
        !preference.country.empty() && std::any_of(releases.begin(), releases.end(), [&](const MbRelease& r) {
            return SameCountry(r.country, preference.country) && BestMedium(r, disc);
        });
    const MbRelease* best = nullptr;
    MediumFit bestMedium;
    for (const MbRelease& release : releases) {
        if (anyOfCountry && !SameCountry(release.country, preference.country)) {
            continue;
        }
        const auto medium = BestMedium(release, disc);
        // The null test comes first because bestMedium means nothing until a release has been
        // taken. Among equal fits the earlier release in the list stays.
        if (medium && (best == nullptr || medium->fit.BetterThan(bestMedium.fit))) {
            best = &release;
            bestMedium = *medium;
        }
    }
    ReleasePick pick;
    if (best == nullptr) {
        pick.line = "no release has a medium of " + std::to_string(disc.trackSectors.size()) + " tracks";
        return pick;
    }
    Pick(pick, *best, bestMedium, releases);
    const std::string of =
        std::to_string(releases.size()) + (releases.size() == 1 ? " release" : " releases");
    if (anyOfCountry) {
        pick.line = "release " + best->id + " (country " + best->country + ", best fit of " + of + ")";
    } else if (!preference.country.empty()) {
        pick.line = "release " + best->id + " (none from " + preference.country + "; best fit of " + of + ")";
    } else {
        pick.line = "release " + best->id + " (best fit of " + of + ")";
    }
    return pick;
}

std::string DescribeRelease(const MbRelease& release) {
    std::string text = release.title.empty() ? "(untitled)" : release.title;
    std::string details;
    // Catalog number and barcode get a word in front, as the bare numbers could not be told apart:
    // "Title (1999, DE, catalog 123): id".
    const std::string labelled[][2] = {{"", release.date},
                                       {"", release.country},
                                       {"", release.label},
                                       {"catalog ", release.catalogNumber},
                                       {"barcode ", release.barcode}};
    for (const auto& [label, value] : labelled) {
        if (!value.empty()) {
            details += (details.empty() ? "" : ", ") + label + value;
        }
    }
    if (!details.empty()) {
        text += " (" + details + ")";
    }
    return text + ": " + release.id;
}

} // namespace kv::tools::rip
