#include "tools/vantaro/ripping/output_formats.h"

#include <array>

namespace kv::tools::rip {
namespace {

constexpr std::array<OutputFormatInfo, 3> kFormats{{
    {OutputFormat::Wav, "wav", "WAVE", OpenWaveWriter},
    {OutputFormat::Flac, "flac", "WAVE", OpenFlacWriter, true},
    {OutputFormat::Raw, "raw", "BINARY", OpenRawWriter},
}};

} // namespace

std::span<const OutputFormatInfo> OutputFormats() {
    return kFormats;
}

const OutputFormatInfo& InfoOf(OutputFormat format) {
    for (const OutputFormatInfo& info : kFormats) {
        if (info.format == format) {
            return info;
        }
    }
    return kFormats.front(); // every enumerator has its row
}

std::optional<OutputFormat> FormatNamed(std::string_view name) {
    for (const OutputFormatInfo& info : kFormats) {
        if (info.name == name) {
            return info.format;
        }
    }
    return std::nullopt;
}

std::string_view Extension(OutputFormat format) {
    return InfoOf(format).name;
}

std::unique_ptr<TrackWriter> OpenTrackWriter(OutputFormat format, const std::filesystem::path& path,
                                             const TrackTags& tags, std::uint64_t expectedSamples,
                                             std::string* error) {
    return InfoOf(format).open(path, tags, expectedSamples, error);
}

} // namespace kv::tools::rip
