#include "tools/vantaro/ripping/musicbrainz_id.h"

#include <discid/discid.h>

#include <memory>

namespace kv::tools::rip {
namespace {

using DiscHandle = std::unique_ptr<DiscId, decltype(&discid_free)>;

// The disc as libdiscid takes it; null when the TOC cannot make one.
DiscHandle PutDisc(const RipToc& toc) {
    DiscHandle none(nullptr, &discid_free);
    std::size_t count = toc.tracks.size();
    std::int32_t leadOut = toc.leadOut;
    if (toc.AudioSessionEnd() != toc.leadOut) {
        --count; // the data session of an enhanced CD
        leadOut = toc.AudioSessionEnd();
    }
    if (count == 0 || count > 99) {
        return none;
    }
    // offsets[0] is the lead-out, offsets[i] track i, all in frames from MSF 00:00:00.
    int offsets[100] = {};
    offsets[0] = leadOut + kLeadInFrames;
    const int first = toc.tracks.front().number;
    for (std::size_t i = 0; i < count; ++i) {
        const int number = toc.tracks[i].number;
        if (number != first + static_cast<int>(i) || number < 1 || number > 99) {
            return none;
        }
        offsets[number] = toc.tracks[i].start + kLeadInFrames;
    }
    DiscHandle disc(discid_new(), &discid_free);
    if (!disc || discid_put(disc.get(), first, first + static_cast<int>(count) - 1, offsets) == 0) {
        return none;
    }
    return disc;
}

} // namespace

std::string MusicBrainzDiscId(const RipToc& toc) {
    const DiscHandle disc = PutDisc(toc);
    return disc ? discid_get_id(disc.get()) : std::string();
}

std::string MusicBrainzToc(const RipToc& toc) {
    const DiscHandle disc = PutDisc(toc);
    const char* text = disc ? discid_get_toc_string(disc.get()) : nullptr;
    return text != nullptr ? text : std::string();
}

} // namespace kv::tools::rip
