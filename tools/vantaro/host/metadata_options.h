// The rip's metadata options: which sources, in which order, name and tag
// the files (--metadata), the MusicBrainz server and release choice, cover
// art and the answer cache. Parsed once into values.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/ripping/choices.h"

namespace CLI {
class App;
}

namespace kv::tools {

// A source is a value, its row here (the word --metadata takes) and its
// lookup in GatherMetadata (metadata_sources.cpp).
enum class MetadataSource { MusicBrainz, CdText, Cddb };

inline constexpr std::array<Choice<MetadataSource>, 3> kMetadataSources{{
    {"musicbrainz", MetadataSource::MusicBrainz},
    {"cdtext", MetadataSource::CdText},
    {"cddb", MetadataSource::Cddb},
}};

enum class CoverArtMode { None, File, Embed, Both };

inline constexpr std::array<Choice<CoverArtMode>, 4> kCoverArtModes{{
    {"none", CoverArtMode::None},
    {"file", CoverArtMode::File},
    {"embed", CoverArtMode::Embed},
    {"both", CoverArtMode::Both},
}};

struct MetadataOptions {
    std::vector<MetadataSource> sources = {MetadataSource::MusicBrainz, MetadataSource::CdText,
                                           MetadataSource::Cddb};
    std::string musicBrainzServer; // base URL; empty: the public server
    std::string release;           // --release MBID
    std::string country;           // --country XX
    CoverArtMode coverArt = CoverArtMode::None;
    std::string coverArtServer; // base URL; empty: the Cover Art Archive
    bool refresh = false;       // --refresh-metadata: the cache is not read
};

// The rip help's paragraph on metadata: the sources, the service's rules, the cache.
inline constexpr const char* kMetadataHelpText =
    "Metadata: the first source of --metadata that knows the disc names and tags the files.\n"
    "MusicBrainz is asked by disc id, then by TOC, at most one request a second (a 503 is asked\n"
    "again after its Retry-After); its answers are kept in the state folder for a week\n"
    "(--refresh-metadata asks again). A source that fails gives a line and the next is asked.\n\n";

// The sources asked when --metadata is not given, in their order.
inline constexpr const char* kDefaultMetadataSources = "musicbrainz,cdtext,cddb";

// "musicbrainz,cdtext,cddb" (each at most once); nullopt with *error.
std::optional<std::vector<MetadataSource>> ParseMetadataList(std::string_view text, std::string* error);
std::string_view SourceName(MetadataSource source);

// Adds the options to the rip command; FinishMetadataOptions turns the
// texts CLI11 filled in into values after parsing.
struct MetadataOptionTexts {
    std::string sources = kDefaultMetadataSources;
    std::string coverArt = "none";
};
void AddMetadataOptions(CLI::App& rip, MetadataOptions& options, MetadataOptionTexts& texts);
void FinishMetadataOptions(const MetadataOptionTexts& texts, MetadataOptions& options);

} // namespace kv::tools
