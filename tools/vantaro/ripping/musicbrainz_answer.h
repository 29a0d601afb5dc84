// The releases of a MusicBrainz web-service answer (JSON, the discid lookup
// by id or by TOC), reduced to what the program names and tags files with.
// Parsing is bounded: the body's size, its nesting, the number of releases,
// media and tracks, and every text's length; a field of the wrong type is
// unknown, never a failure. Texts come out as valid UTF-8 without control
// characters. Nothing throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::tools::rip {

struct MbCredit {
    std::string text;               // the names with their join phrases
    std::vector<std::string> names; // each artist's credited name
    std::vector<std::string> ids;   // each artist's MBID
};

struct MbTrack {
    int position = 0;
    std::string number; // as printed ("1", "A1")
    std::string title;
    std::optional<std::int64_t> lengthMs;
    std::string id; // the release track's MBID
    std::string recordingId;
    MbCredit artist;
    std::vector<std::string> isrcs;
};

struct MbMedium {
    int position = 0;
    std::string format; // "CD"
    std::string title;
    std::vector<std::string> discIds;
    std::vector<MbTrack> tracks;
};

struct MbRelease {
    std::string id;
    std::string title;
    std::string status;
    std::string date;
    std::string country;
    std::string barcode;
    std::string label;
    std::string catalogNumber;
    MbCredit artist;
    std::string releaseGroupId;
    std::string originalDate; // the release group's first release date
    std::string genre;        // the most voted genre, when the answer has genres
    std::vector<MbMedium> media;
};

struct MbAnswerLimits {
    std::size_t maxBytes = 4u << 20;
    int maxDepth = 32;
    std::size_t maxReleases = 100;
    std::size_t maxMedia = 200;
    std::size_t maxTracks = 999;
    std::size_t maxTextBytes = 1024;
};

struct MbAnswer {
    bool ok = false; // a JSON object arrived; releases may still be empty
    std::vector<MbRelease> releases;
    std::string damage; // when !ok
};

MbAnswer ParseMusicBrainzAnswer(std::span<const std::uint8_t> body, const MbAnswerLimits& limits = {});

} // namespace kv::tools::rip
