// A release's front cover from the Cover Art Archive
// (SERVER/release/MBID/front, which redirects to the image), bounded in
// size, and taken only when its bytes are a JPEG, PNG or GIF image whatever
// the server calls it. Failures are lines; the rip never fails for them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/ripping/http_client.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

inline constexpr std::string_view kCoverArtServer = "https://coverartarchive.org";
// Beyond a FLAC PICTURE block's reach (2^24 bytes) well before it.
inline constexpr std::size_t kMaxCoverBytes = 8u << 20;

struct CoverArtResult {
    std::shared_ptr<const CoverImage> image; // null: none, line says why
    std::string line;
};

CoverArtResult FetchFrontCover(const HttpFetch& fetch, std::string_view server, std::string_view releaseId,
                               std::string_view userAgent, std::size_t maxBytes = kMaxCoverBytes);

// "image/jpeg" and "jpg" for a JPEG's bytes, ... ; false when the bytes are
// none of the three.
bool SniffImage(std::span<const std::uint8_t> bytes, std::string& mimeType, std::string& extension);

} // namespace kv::tools::rip
