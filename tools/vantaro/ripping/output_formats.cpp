/*
 * Maps each output format to its name, CUE file type and the function that opens its writer, all
 * in one constant table. Lookups by format or by name walk that table, and list parsing, list
 * printing and OpenTrackWriter are built on those lookups. A new format therefore needs an
 * enumerator, a row and an adapter with the common signature.
 */
#include "tools/vantaro/ripping/output_formats.h"

#include <algorithm>
#include <array>

namespace kv::tools::rip {
namespace {

using fs_path = std::filesystem::path;

// The adapters give every writer the same signature so that the table can hold them; each passes
// on just the arguments its format uses and leaves the others unnamed.
std::unique_ptr<TrackWriter> Wave(const fs_path& path, const TrackTags& tags, std::uint64_t samples,
                                  const EncoderSettings& /*settings*/, std::string* error) {
    return OpenWaveWriter(path, tags, samples, error);
}

std::unique_ptr<TrackWriter> Flac(const fs_path& path, const TrackTags& tags, std::uint64_t samples,
                                  const EncoderSettings& settings, std::string* error) {
    return OpenFlacWriter(path, tags, samples, settings.flacLevel, error);
}

std::unique_ptr<TrackWriter> Raw(const fs_path& path, const TrackTags& tags, std::uint64_t samples,
                                 const EncoderSettings& /*settings*/, std::string* error) {
    return OpenRawWriter(path, tags, samples, error);
}

std::unique_ptr<TrackWriter> Opus(const fs_path& path, const TrackTags& tags, std::uint64_t /*samples*/,
                                  const EncoderSettings& settings, std::string* error) {
    return OpenOpusWriter(path, tags, settings.opusKbps, error);
}

std::unique_ptr<TrackWriter> Mp3(const fs_path& path, const TrackTags& tags, std::uint64_t /*samples*/,
                                 const EncoderSettings& settings, std::string* error) {
    return OpenMp3Writer(path, tags, settings.mp3Quality, error);
}

// Opus and MP3 decode to other samples, so the CUE sheet's FILE type
// stays what players expect of them: a decoded WAVE.
constexpr std::array<OutputFormatInfo, 5> kFormats{{
    {OutputFormat::Wav, "wav", "WAVE", Wave},
    {OutputFormat::Flac, "flac", "WAVE", Flac, true, TaggedFormat::Flac},
    {OutputFormat::Raw, "raw", "BINARY", Raw},
    {OutputFormat::Opus, "opus", "WAVE", Opus, true, TaggedFormat::Opus, false},
    {OutputFormat::Mp3, "mp3", "MP3", Mp3, true, TaggedFormat::Mp3, false},
}};

} // namespace

std::span<const OutputFormatInfo> OutputFormats() {
    return kFormats;
}

// The reference points into the constant table, so it stays valid for the whole run.
const OutputFormatInfo& InfoOf(OutputFormat format) {
    for (const OutputFormatInfo& info : kFormats) {
        if (info.format == format) {
            return info;
        }
    }
    return kFormats.front(); // every enumerator has its row
}

// Names must match exactly: "FLAC" or " flac" is not found.
std::optional<OutputFormat> FormatNamed(std::string_view name) {
    for (const OutputFormatInfo& info : kFormats) {
        if (info.name == name) {
            return info.format;
        }
    }
    return std::nullopt;
}

// The name given by the user doubles as the file extension, without a dot, so changing one in the
// table changes the other.
std::string_view Extension(OutputFormat format) {
    return InfoOf(format).name;
}

// Cuts one name off the front per round: "flac,mp3" yields "flac", leaves "mp3", and ends there as
// no comma remains. Empty text or a trailing comma gives an empty name and is refused, so a
// returned list has at least one format and no repeats. On success why is left untouched.
std::optional<std::vector<OutputFormat>> ParseFormatList(std::string_view text, std::string& why) {
    std::vector<OutputFormat> formats;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the length is npos, and substr then takes all that is left.
        const std::string_view name = text.substr(0, comma);
        const auto format = FormatNamed(name);
        if (!format) {
            why = "not a format: '" + std::string(name) + "'";
            return std::nullopt;
        }
        if (std::find(formats.begin(), formats.end(), *format) != formats.end()) {
            why = std::string(name) + " is listed twice";
            return std::nullopt;
        }
        formats.push_back(*format);
        if (comma == std::string_view::npos) {
            return formats;
        }
        text.remove_prefix(comma + 1);
    }
}

// The reverse of ParseFormatList: Flac and Mp3 give "flac,mp3". An empty span gives empty text,
// which the parser would refuse.
std::string FormatListText(std::span<const OutputFormat> formats) {
    std::string text;
    for (const OutputFormat format : formats) {
        // The comma goes before each name but the first, told by the text still being empty.
        text += (text.empty() ? "" : ",") + std::string(Extension(format));
    }
    return text;
}

// For callers without encoder choices: default settings stand in for the FLAC level, Opus bitrate
// and MP3 quality.
std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             std::string* error) {
    return OpenTrackWriter(format, path, tags, expectedSamples, EncoderSettings{}, error);
}

std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             const EncoderSettings& settings, std::string* error) {
    return InfoOf(format).open(path, tags, expectedSamples, settings, error);
}

} // namespace kv::tools::rip
