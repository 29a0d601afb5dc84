// A track as MP3 through LAME, in VBR at a quality of 0 (best) to 9
// (smallest), with the LAME header frame that tells players the encoder
// delay and padding, tagged as ID3v2.4 through TagLib once complete.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

inline constexpr int kBestMp3Quality = 0;
inline constexpr int kSmallestMp3Quality = 9;
inline constexpr int kDefaultMp3Quality = 2;

// nullptr with *error set when the quality is out of range or the file
// cannot be created.
std::unique_ptr<TrackWriter> OpenMp3Writer(const std::filesystem::path& path, const TrackTags& tags,
                                           int quality, std::string* error);

} // namespace kv::tools::rip
