// Where each track lies in a disc image: the audio tracks one after the
// other, from the first one's INDEX 01 to the end of the last, so that each
// track's part of the image is what its own file would hold (the next
// track's pregap at its end, the layout AccurateRip checksums). The CUE
// sheet of the image and the CUESHEET block of a FLAC image are both made
// from it.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vantaro/ripping/rip_toc.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// Positions in sectors from the image's first sample.
struct ImageTrack {
    const RipTrack* entry = nullptr;
    std::int32_t start = 0;                  // INDEX 01
    std::optional<std::int32_t> pregapStart; // INDEX 00, when the image holds the pregap
    std::int32_t pregapOutside = 0;          // pregap sectors no image holds (track 1's): a PREGAP
    std::vector<std::int32_t> indexes;       // INDEX 02, 03, ...
};

struct ImageLayout {
    std::vector<ImageTrack> tracks;
    std::int32_t sectors = 0; // the image's length
};

ImageLayout LayoutOfImage(const RipToc& toc);

// The same layout in samples, for a FLAC image's CUESHEET block: lead-out
// track 170 at the image's end, the MCN when the disc has one.
EmbeddedCueSheet CueSheetBlockOf(const ImageLayout& layout, const RipToc& toc);

} // namespace kv::tools::rip
