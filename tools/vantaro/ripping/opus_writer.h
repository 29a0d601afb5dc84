// A track as Ogg Opus through libopusenc, at a target bitrate, tagged
// through TagLib once the stream is complete. ReplayGain reaches Opus as
// R128_* tags (see replay_gain.h); the header's output gain stays 0.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// libopus's range for a stereo stream.
inline constexpr int kMinOpusKbps = 6;
inline constexpr int kMaxOpusKbps = 510;
inline constexpr int kDefaultOpusKbps = 160;

// nullptr with *error set when the bitrate is out of range or the file
// cannot be created.
std::unique_ptr<TrackWriter> OpenOpusWriter(const std::filesystem::path& path, const TrackTags& tags,
                                            int bitrateKbps, std::string* error);

} // namespace kv::tools::rip
