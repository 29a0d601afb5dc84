/*
 * Turns timings and paired sector readings into findings about a drive, and findings into text and
 * JSON. FlushDefeatsFrom builds on CacheFrom, and both judge a read by the same FromCache rule.
 * The text functions and FeaturesJson only read a finished DriveFeatures, and FeaturesFromJson
 * reverses FeaturesJson through the same name tables. A measurement that proves nothing becomes
 * Unknown rather than No.
 */
#include "tools/vantaro/ripping/drive_analysis.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kv::tools::rip {
namespace {

constexpr std::array<std::pair<Finding, std::string_view>, 3> kFindingNames{{
    {Finding::Unknown, "unknown"},
    {Finding::Yes, "yes"},
    {Finding::No, "no"},
}};

constexpr std::array<std::pair<C2Finding, std::string_view>, 5> kC2Names{{
    {C2Finding::Unknown, "unknown"},
    {C2Finding::NotReturned, "not-returned"},
    {C2Finding::Untested, "untested"},
    {C2Finding::Accurate, "accurate"},
    {C2Finding::Blind, "blind"},
}};

constexpr std::size_t kMaxTimeText = 64; // "2027-01-03 04:10:00 UTC" and room

// A value missing from the table gets the first entry's name, so each table must keep its Unknown
// entry in front.
template <typename Value, std::size_t N>
std::string_view NameIn(const std::array<std::pair<Value, std::string_view>, N>& table, Value value) {
    for (const auto& [v, name] : table) {
        if (v == value) {
            return name;
        }
    }
    return table.front().second;
}

// Unlike NameIn there is no fallback: anything but an exact, case-sensitive name gives nullopt, so
// a misspelt finding is not taken for "unknown".
template <typename Value, std::size_t N>
std::optional<Value> ValueIn(const std::array<std::pair<Value, std::string_view>, N>& table,
                             const nlohmann::json& text) {
    if (!text.is_string()) {
        return std::nullopt;
    }
    for (const auto& [v, name] : table) {
        if (name == text.get<std::string>()) {
            return v;
        }
    }
    return std::nullopt;
}

std::string_view YesNo(Finding finding) {
    return NameIn(kFindingNames, finding);
}

} // namespace

namespace {

// A read that no disc read could match: faster than the disc at the drive's
// top speed, or a quarter of the same block's first read (a re-read from
// the disc waits for the block to pass under the head again, at the speed
// the first read had).
bool FromCache(const CacheTimings& t, std::uint32_t ms) {
    // Widened to 64 bits so that the product cannot wrap. With mediumMs 10 and firstReadMs 200, 49
    // ms is a cache hit (196 < 200) and 50 ms is not.
    return ms < t.mediumMs || std::uint64_t{ms} * 4 < t.firstReadMs;
}

} // namespace

Finding CacheFrom(const CacheTimings& t) {
    // Without a medium time, or with a first read already faster than the disc, a quick re-read
    // would prove nothing about a cache.
    if (t.mediumMs == 0 || t.firstReadMs < t.mediumMs) {
        return Finding::Unknown;
    }
    return FromCache(t, t.rereadMs) ? Finding::Yes : Finding::No;
}

Finding FlushDefeatsFrom(const CacheTimings& t) {
    // Without a proven cache there is nothing for the flush to defeat.
    if (CacheFrom(t) != Finding::Yes || !t.afterFlushMs) {
        return Finding::Unknown;
    }
    // The answer is inverted: a read still fast after the flush means the cache survived it. With
    // mediumMs 10, firstReadMs 200 and rereadMs 3, an afterFlushMs of 180 gives Yes and one of 4
    // gives No.
    return FromCache(t, *t.afterFlushMs) ? Finding::No : Finding::Yes;
}

// The order of the tests matters: a refusal comes with no usable sectors, and an empty list would
// otherwise pass as Untested. Flags on sectors whose reads agree do not affect the result.
C2Finding C2From(bool refused, const std::vector<C2Sector>& sectors) {
    if (refused) {
        return C2Finding::NotReturned;
    }
    if (sectors.empty()) {
        return C2Finding::Unknown;
    }
    const bool anyDiffer =
        std::any_of(sectors.begin(), sectors.end(), [](const C2Sector& s) { return !s.readsAgree; });
    if (!anyDiffer) {
        return C2Finding::Untested;
    }
    // A sector that read differently holds a wrong byte in at least one of
    // its reads: pointers worth the name flag it.
    const bool missed = std::any_of(sectors.begin(), sectors.end(),
                                    [](const C2Sector& s) { return !s.readsAgree && !s.flagged; });
    return missed ? C2Finding::Blind : C2Finding::Accurate;
}

bool AnyC2Flag(const std::uint8_t* field, std::size_t bytes) {
    return std::any_of(field, field + bytes, [](std::uint8_t b) { return b != 0; });
}

std::string CacheText(const DriveFeatures& f) {
    switch (f.cache) {
    case Finding::Yes:
        switch (f.flushDefeatsCache) {
        case Finding::Yes:
            return "caches audio; PARANOID's flush (a read at LBA 0) defeats it";
        case Finding::No:
            return "caches audio; PARANOID's flush (a read at LBA 0) does not defeat it";
        case Finding::Unknown:
            // Leaves only the inner switch, so a cache with an untested flush still reads "caches
            // audio" and not the unknown text at the end.
            break;
        }
        return "caches audio";
    case Finding::No:
        return "no audio cache seen";
    case Finding::Unknown:
        break;
    }
    return "unknown (the drive's timing tells nothing)";
}

std::string OverreadText(const DriveFeatures& f) {
    return "lead-in " + std::string(YesNo(f.leadIn)) + ", lead-out " + std::string(YesNo(f.leadOut));
}

std::string C2Text(const DriveFeatures& f) {
    switch (f.c2) {
    case C2Finding::NotReturned:
        return "not returned";
    case C2Finding::Untested:
        return "returned (accuracy not tested)";
    case C2Finding::Accurate:
        return "returned, and they flagged every sector that read differently";
    case C2Finding::Blind:
        return "returned, but they missed a sector that read differently";
    case C2Finding::Unknown:
        break;
    }
    return "unknown";
}

std::string FeaturesSummary(const DriveFeatures& f) {
    std::string text =
        "cache: " + CacheText(f) + "; over-read: " + OverreadText(f) + "; C2 pointers: " + C2Text(f);
    if (!f.analysedUtc.empty()) {
        text += " (analysed " + f.analysedUtc + ")";
    }
    return text;
}

// These names are what the settings file stores. Renaming one in the tables makes FeaturesFromJson
// refuse the records written before.
nlohmann::json FeaturesJson(const DriveFeatures& f) {
    return {{"cache", NameIn(kFindingNames, f.cache)},
            {"cacheFlushDefeats", NameIn(kFindingNames, f.flushDefeatsCache)},
            {"leadIn", NameIn(kFindingNames, f.leadIn)},
            {"leadOut", NameIn(kFindingNames, f.leadOut)},
            {"c2", NameIn(kC2Names, f.c2)},
            {"analysed", f.analysedUtc}};
}

std::optional<DriveFeatures> FeaturesFromJson(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto field = [&](const char* name) {
        // The test is needed because operator[] on a const object must not be given an absent key.
        // A missing member becomes null, which then fails the string checks below.
        return object.contains(name) ? object[name] : nlohmann::json();
    };
    const auto cache = ValueIn(kFindingNames, field("cache"));
    const auto flush = ValueIn(kFindingNames, field("cacheFlushDefeats"));
    const auto leadIn = ValueIn(kFindingNames, field("leadIn"));
    const auto leadOut = ValueIn(kFindingNames, field("leadOut"));
    const auto c2 = ValueIn(kC2Names, field("c2"));
    const nlohmann::json analysed = field("analysed");
    // All or nothing: one bad member drops the whole set. An empty time text is accepted, and
    // members not named here are ignored.
    if (!cache || !flush || !leadIn || !leadOut || !c2 || !analysed.is_string() ||
        analysed.get<std::string>().size() > kMaxTimeText) {
        return std::nullopt;
    }
    // Filled by position, so this must follow the member order of DriveFeatures; the four Finding
    // values could be swapped without a compile error.
    return DriveFeatures{*cache, *flush, *leadIn, *leadOut, *c2, analysed.get<std::string>()};
}

} // namespace kv::tools::rip
