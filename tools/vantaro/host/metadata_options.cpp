/*
 * Declares the metadata options of a command with CLI11 and turns their texts into typed values.
 * AddMetadataOptions binds plain options straight to the MetadataOptions fields, while the source
 * list and the cover art mode land in MetadataOptionTexts. Once the command line is parsed,
 * FinishMetadataOptions converts those two. The bindings are references, so both objects must
 * outlive the parse.
 */
#include "tools/vantaro/host/metadata_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

namespace kv::tools {
namespace {

// "musicbrainz, cdtext, cddb"
std::string SourceNamesText() {
    std::string text;
    for (const std::string& name : ChoiceNames<MetadataSource>(kMetadataSources)) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

bool IsUrl(std::string_view text) {
    return (text.starts_with("http://") || text.starts_with("https://")) &&
           text.find_first_of(" \t\r\n") == std::string_view::npos && text.size() > 8;
}

CLI::Validator UrlValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // CLI11 takes an empty string from a validator as acceptance and other text as the
            // error message.
            return IsUrl(text) ? std::string() : "http:// or https:// URL expected";
        },
        "URL");
}

} // namespace

std::string_view SourceName(MetadataSource source) {
    return NameOfChoice<MetadataSource>(kMetadataSources, source);
}

// Keeps the order given, since it decides which source is asked first. error is written only on
// failure and must not be null.
std::optional<std::vector<MetadataSource>> ParseMetadataList(std::string_view text, std::string* error) {
    std::vector<MetadataSource> sources;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma left, find gives npos and substr takes the whole rest. Spaces are not
        // trimmed: "cdtext, cddb" looks up " cddb" second.
        const std::string_view name = text.substr(0, comma);
        const auto known = ChoiceNamed<MetadataSource>(kMetadataSources, name);
        if (!known) {
            *error = "unknown source '" + std::string(name) + "' (" + SourceNamesText() + ")";
            return std::nullopt;
        }
        if (std::find(sources.begin(), sources.end(), *known) != sources.end()) {
            *error = "source '" + std::string(name) + "' named twice";
            return std::nullopt;
        }
        sources.push_back(*known);
        if (comma == std::string_view::npos) {
            return sources;
        }
        text.remove_prefix(comma + 1);
    }
}

void AddMetadataOptions(CLI::App& rip, MetadataOptions& options, MetadataOptionTexts& texts) {
    // default_str only sets the text shown in the help; the value used when the option is absent
    // is whatever the bound variable already holds.
    rip.add_option("--metadata", texts.sources,
                   "metadata sources in order; the first that knows the disc names and tags the files")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string error;
                // The same parser checks here and converts in FinishMetadataOptions, so the two
                // cannot disagree on a list.
                return ParseMetadataList(text, &error) ? std::string() : error;
            },
            "LIST"))
        ->default_str(kDefaultMetadataSources);
    rip.add_option("--musicbrainz-server", options.musicBrainzServer, "MusicBrainz server (a mirror), URL")
        ->check(UrlValidator())
        ->default_str("https://musicbrainz.org");
    rip.add_option("--release", options.release,
                   "the MusicBrainz release (MBID) to take when several carry the disc");
    rip.add_option("--country", options.country, "prefer the disc's release of this country (GB, US, ...)")
        ->check(CLI::Validator(
            [](std::string& text) {
                const bool ok = text.size() == 2 && std::all_of(text.begin(), text.end(), [](char c) {
                                    // The cast matters because isalpha is undefined for negative
                                    // char values, which bytes of UTF-8 text can be.
                                    return std::isalpha(static_cast<unsigned char>(c)) != 0;
                                });
                return ok ? std::string() : std::string("two letters expected");
            },
            "XX"));
    rip.add_option("--cover-art", texts.coverArt,
                   "the release's front cover: saved as cover.EXT beside the tracks, embedded in FLAC "
                   "files, or both")
        ->check(CLI::IsMember(ChoiceNames<CoverArtMode>(kCoverArtModes)))
        ->default_str("none");
    rip.add_option("--coverart-server", options.coverArtServer, "Cover Art Archive server, URL")
        ->check(UrlValidator())
        ->default_str("https://coverartarchive.org");
    rip.add_flag("--refresh-metadata", options.refresh, "ask the sources again instead of using the cache");
}

void FinishMetadataOptions(const MetadataOptionTexts& texts, MetadataOptions& options) {
    std::string error;
    // A text that does not convert leaves the field at its earlier value and drops the message;
    // texts given on the command line have passed the checks by then.
    if (auto sources = ParseMetadataList(texts.sources, &error)) {
        options.sources = std::move(*sources);
    }
    if (const auto mode = ChoiceNamed<CoverArtMode>(kCoverArtModes, texts.coverArt)) {
        options.coverArt = *mode;
    }
}

} // namespace kv::tools
