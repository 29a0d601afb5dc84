#include <algorithm>
#include <vector>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/offset_assembly.h"
#include "tools/vantaro/ripping/shift_sums.h"

// Other pressings: a track whose sums the database does not hold at our
// offset is summed at every shift within rip::kPressingMaxShift, in one
// pass over a window of its output audio and its neighbours' edges.
namespace kv::tools {
using automation::LONG;

namespace {

// Past this a window would hold more than about 320 MB; such a track
// (over half an hour) is not searched.
constexpr std::uint64_t kMaxWindowSamples = 30ull * 60 * 44100;

} // namespace

// Every sample of the window comes from the disc as read (the neighbours'
// grabs) or, beyond what the grabs hold, silence: a false match would need
// the database to hold the sum of audio we never read.
std::optional<rip::PressingMatch> Ripper::OtherPressing(LONG track, const Grab& own, int ordinal) {
    const int number = facts_.TocNumber(track);
    const rip::RipTrack* entry = facts_.toc.Find(number);
    constexpr int margin = rip::kPressingMaxShift;
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    if (lookup == nullptr || !lookup->found || own.written != own.expected || samples < 2u * margin ||
        samples + 2u * margin > kMaxWindowSamples) {
        return std::nullopt;
    }
    for (const LONG neighbour : {track - 1, track + 1}) {
        if (neighbour >= 1 && neighbour <= static_cast<LONG>(facts_.tocNumbers.size()) && !tally_.cancelled) {
            Cached(neighbour);
        }
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve((samples + 2u * margin) * 4);
    // The samples [from, from + count) of the track's output at the read
    // offset plus shift, appended to the window.
    const auto append = [&](int shift, std::uint64_t from, std::uint64_t count) {
        std::uint64_t at = 0; // bytes of this output seen so far
        std::vector<OffsetGap> unused;
        Assemble(
            track, own, true, options_.readOffset + shift,
            [&](std::span<const std::uint8_t> piece) {
                const std::uint64_t begin = std::max(at, from * 4);
                const std::uint64_t end = std::min(at + piece.size(), (from + count) * 4);
                if (begin < end) {
                    const auto* first = piece.data() + (begin - at);
                    bytes.insert(bytes.end(), first, first + (end - begin));
                }
                at += piece.size();
            },
            unused);
    };
    append(-margin, 0, margin);
    append(0, 0, samples);
    append(margin, samples - margin, margin);
    const rip::ShiftWindow window{bytes, samples, margin, facts_.toc.IsFirstAudio(number),
                                  facts_.toc.IsLastAudio(number)};
    if (tally_.cancelled || !window.Valid()) {
        return std::nullopt;
    }
    return rip::FindOtherPressing(window, lookup->file, facts_.accurateRipId, ordinal);
}

} // namespace kv::tools
