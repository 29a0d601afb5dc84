// The rip's metadata sources, asked in the order --metadata gives until one
// knows the disc: MusicBrainz (the program's own lookup, cached in the state
// folder), CD-Text (the disc's own titles, read from the drive), CDDB
// (through the component). The one that knows names and tags the files. A
// source that fails gives a line and the next one is asked; the rip never
// fails for metadata. With --cover-art the chosen release's front cover is
// fetched too, to embed in FLAC files and/or to save beside the tracks.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "interface/vantaro2.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools {

struct MetadataOutcome {
    std::string source;             // "musicbrainz", "cdtext", "cddb", or empty when none knew the disc
    std::string summary;            // for the rip log: which source, which release
    std::vector<std::string> lines; // printed on stderr as they came
    // The release's front cover when --cover-art asks for a file of it.
    std::shared_ptr<const rip::CoverImage> coverFile;
};

// Fills facts.texts from the first source that knows the disc.
MetadataOutcome GatherMetadata(component::IVantaro2& v, const Options& options, DiscFacts& facts);

} // namespace kv::tools
