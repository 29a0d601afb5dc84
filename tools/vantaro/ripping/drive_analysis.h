// What `vantaro analyze` finds out about a drive, from timed and probing
// reads, and how the findings read: on the terminal, in the rip log, in
// JSON and in the per-drive settings. The measuring is the host's; here
// are the rules that turn measurements into findings, so they can be
// tested without a drive.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::tools::rip {

enum class Finding : std::uint8_t { Unknown, Yes, No };

enum class C2Finding : std::uint8_t {
    Unknown,
    NotReturned, // the drive refuses the C2 field
    Untested,    // returned; no sector read differently, so their accuracy was not tried
    Accurate,    // they flagged every sector that read differently
    Blind,       // a sector read differently and they did not flag it
};

struct DriveFeatures {
    Finding cache = Finding::Unknown;
    // When it caches: whether the PARANOID preset's flush (a read at LBA 0)
    // makes the next re-read come from the disc again.
    Finding flushDefeatsCache = Finding::Unknown;
    Finding leadIn = Finding::Unknown;  // reads sector -1
    Finding leadOut = Finding::Unknown; // reads the lead-out's first sector
    C2Finding c2 = C2Finding::Unknown;
    std::string analysedUtc; // "2027-01-03 04:10:00 UTC"
    bool operator==(const DriveFeatures&) const = default;
};

// The timings of the cache test, in milliseconds on the platform's clock.
struct CacheTimings {
    std::uint32_t mediumMs = 0;                // the block at the drive's top speed: no disc read is faster
    std::uint32_t firstReadMs = 0;             // the block read after a read elsewhere
    std::uint32_t rereadMs = 0;                // the same block again, at once (the least of the tries)
    std::optional<std::uint32_t> afterFlushMs; // again after the flush read, when it was tried
};

// A re-read faster than any disc read (at the top speed, or a quarter of
// the block's first read) is a cache hit; a first read faster than the
// disc leaves nothing to compare (the drive's timing says nothing, as with
// a virtual drive that charges no time).
Finding CacheFrom(const CacheTimings& timings);
Finding FlushDefeatsFrom(const CacheTimings& timings);

// The C2 answer of two reads of the same sectors: refused, or each
// sector's two readings and whether its C2 field flagged any byte.
struct C2Sector {
    bool readsAgree = true;
    bool flagged = false; // in either read
};
C2Finding C2From(bool refused, const std::vector<C2Sector>& sectors);

// Whether a C2 field (294 or 296 bytes) marks any byte.
bool AnyC2Flag(const std::uint8_t* field, std::size_t bytes);

// One line each, without the leading name: "caches audio; PARANOID's flush
// defeats it", "lead-in yes, lead-out no", "returned (accuracy not tested)".
std::string CacheText(const DriveFeatures& features);
std::string OverreadText(const DriveFeatures& features);
std::string C2Text(const DriveFeatures& features);
// The rip log's line after "Drive features: ".
std::string FeaturesSummary(const DriveFeatures& features);

nlohmann::json FeaturesJson(const DriveFeatures& features);
// nullopt when the object is not of that form (names unknown, wrong types).
std::optional<DriveFeatures> FeaturesFromJson(const nlohmann::json& object);

} // namespace kv::tools::rip
