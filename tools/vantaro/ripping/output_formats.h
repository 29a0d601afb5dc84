// The output formats, one row each: the name --format takes (also the
// file's extension), the type the CUE sheet gives the file, the writer
// that makes it, and whether its files can carry the cover. A new format
// is a row here plus its writer. The encoders' settings reach the writers
// through EncoderSettings.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/mp3_writer.h"
#include "tools/vantaro/ripping/opus_writer.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

enum class OutputFormat : std::uint8_t { Wav, Flac, Raw, Opus, Mp3 };

// The encoders' settings (--flac-level, --opus-bitrate, --mp3-quality); a
// format that has none ignores them.
struct EncoderSettings {
    int flacLevel = kDefaultFlacLevel;
    int opusKbps = kDefaultOpusKbps;
    int mp3Quality = kDefaultMp3Quality;
};

using FormatWriterFactory = std::unique_ptr<TrackWriter> (*)(const std::filesystem::path& path,
                                                             const TrackTags& tags,
                                                             std::uint64_t expectedSamples,
                                                             const EncoderSettings& settings,
                                                             std::string* error);
std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             const EncoderSettings& settings, std::string* error);

struct OutputFormatInfo {
    OutputFormat format;
    std::string_view name;        // "wav": the --format value and the extension
    std::string_view cueFileType; // "WAVE": the FILE type in the CUE sheet
    FormatWriterFactory open;
    bool carriesCover = false; // its files can embed the front cover (TrackTags::picture)
    // How tags measured after the audio (ReplayGain) reach a finished
    // file; none for formats without tags.
    std::optional<TaggedFormat> tagged = std::nullopt;
    bool lossless = true; // decodes to the ripped bytes exactly
};

// In the order the command line lists them.
std::span<const OutputFormatInfo> OutputFormats();

const OutputFormatInfo& InfoOf(OutputFormat format);
std::optional<OutputFormat> FormatNamed(std::string_view name);

// "wav", "flac", "raw", "opus", "mp3"
std::string_view Extension(OutputFormat format);

// --format's list, "flac,opus": the formats in the order given; nullopt
// with why for an unknown or a repeated name (a repeat would write the same
// files twice).
std::optional<std::vector<OutputFormat>> ParseFormatList(std::string_view text, std::string& why);

// "flac,opus"
std::string FormatListText(std::span<const OutputFormat> formats);

// nullptr with *error set when the file cannot be created. expectedSamples
// (0 = unknown) lets FLAC write the length up front; the file is right
// either way.
std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             std::string* error);
std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             const EncoderSettings& settings, std::string* error);

} // namespace kv::tools::rip
