// Tags written into a finished audio file through TagLib, from the one tag
// set every format shares: Vorbis comments for FLAC and Opus, ID3v2.4 for
// MP3, and the front cover as a FLAC picture (Opus: its
// METADATA_BLOCK_PICTURE comment, MP3: an APIC frame). A tag of the set
// replaces the file's tags of the same name; the file's other tags stay, so
// tags measured after the audio (ReplayGain over the album) can be added
// to a finished file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

enum class TaggedFormat : std::uint8_t { Flac, Opus, Mp3 };

// False with *error set when the file cannot be read as that format or the
// tags cannot be saved.
bool WriteFileTags(TaggedFormat format, const std::filesystem::path& path, const TrackTags& tags,
                   std::string* error);

} // namespace kv::tools::rip
