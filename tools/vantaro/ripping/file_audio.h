// A track file's audio read back as the PCM the rip wrote into it (44.1 kHz,
// 16-bit, stereo, little-endian): the data chunk of a WAVE file, the bytes
// of a raw file, the decoded samples of a FLAC file (libFLAC, its MD5 of the
// audio checked). Lossy files cannot give the ripped PCM back, so they have
// no reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "tools/vantaro/ripping/output_formats.h"

namespace kv::tools::rip {

using PcmSink = std::function<void(std::span<const std::uint8_t>)>;

struct FileAudio {
    bool ok = false;           // the whole file was read as audio of our form
    std::uint64_t samples = 0; // stereo samples handed to the sink
    std::string error;         // when !ok: why, for a line of its own
};

// Whether ReadFileAudio can read files of the format.
bool HasAudioReader(OutputFormat format);

// Feeds the file's PCM to sink, in blocks. A symbolic link, a file that is
// not 44.1 kHz 16-bit stereo, or one that ends early is not ok.
FileAudio ReadFileAudio(const std::filesystem::path& path, OutputFormat format, const PcmSink& sink);

} // namespace kv::tools::rip
