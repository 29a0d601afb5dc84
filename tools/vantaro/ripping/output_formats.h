// The output formats, one row each: the name --format takes (also the
// file's extension), the type the CUE sheet gives the file, the writer
// that makes it, and whether its files can carry the cover. A new format
// is a row here plus its writer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

enum class OutputFormat : std::uint8_t { Wav, Flac, Raw };

struct OutputFormatInfo {
    OutputFormat format;
    std::string_view name;        // "wav": the --format value and the extension
    std::string_view cueFileType; // "WAVE": the FILE type in the CUE sheet
    WriterFactory open;
    bool carriesCover = false; // its files can embed the front cover (TrackTags::picture)
};

// In the order the command line lists them.
std::span<const OutputFormatInfo> OutputFormats();

const OutputFormatInfo& InfoOf(OutputFormat format);
std::optional<OutputFormat> FormatNamed(std::string_view name);

// "wav", "flac", "raw"
std::string_view Extension(OutputFormat format);

// nullptr with *error set when the file cannot be created. expectedSamples
// (0 = unknown) lets FLAC write the length up front; the file is right
// either way.
std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             std::string* error);

} // namespace kv::tools::rip
