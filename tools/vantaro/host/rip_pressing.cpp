#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/offset_assembly.h"
#include "tools/vantaro/ripping/shift_sums.h"

// Other pressings: a track whose sums the database does not hold at our
// offset is summed at every shift within rip::kPressingMaxShift, in one
// pass over a window of its output audio and its neighbours' edges. The
// rip keeps no track in memory, so the window comes from a read of its own,
// made only for a track that did not match.
namespace kv::tools {
using automation::LONG;

namespace {

// Past this a window would hold more than about 320 MB; such a track
// (over half an hour) is not searched.
constexpr std::uint64_t kMaxWindowSamples = 30ull * 60 * 44100;

// The samples [from, from + count) of one output, copied into the window at
// sample `into` as the output streams.
class WindowSlice {
public:
    WindowSlice(std::vector<std::uint8_t>& window, std::uint64_t from, std::uint64_t count,
                std::uint64_t into)
        : window_(window), from_(from * 4), to_((from + count) * 4), into_(into * 4) {}
    void Take(std::span<const std::uint8_t> piece) {
        const std::uint64_t begin = std::max(at_, from_);
        const std::uint64_t end = std::min(at_ + piece.size(), to_);
        if (begin < end) {
            std::memcpy(window_.data() + into_ + (begin - from_), piece.data() + (begin - at_), end - begin);
            crc_.Update(piece.subspan(begin - at_, end - begin));
        }
        at_ += piece.size();
    }
    std::uint32_t crc() const { return crc_.value(); }

private:
    std::vector<std::uint8_t>& window_;
    std::uint64_t from_, to_, into_;
    std::uint64_t at_ = 0; // bytes of the output seen
    rip::Crc32 crc_;
};

} // namespace

// Every sample of the window comes from the disc as read (the read of the
// window, the neighbours' edges) or, beyond what the grabs hold, silence:
// a false match would need the database to hold the sum of audio we never
// read.
std::optional<rip::PressingMatch> Ripper::OtherPressing(LONG track, const Grab& own, std::uint32_t keptCrc,
                                                        int ordinal) {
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
    std::vector<std::uint8_t> bytes((samples + 2u * margin) * 4);
    // The window: the output at -margin for its first margin samples, the
    // output itself, and at +margin for its last margin samples.
    WindowSlice before(bytes, 0, margin, 0);
    WindowSlice middle(bytes, 0, samples, margin);
    WindowSlice after(bytes, samples - margin, margin, samples + margin);
    const auto assembly = [&](int shift, WindowSlice& slice) {
        return std::make_unique<rip::TrackAssembly>(
            facts_.toc, number, options_.readOffset + shift,
            [&slice](std::span<const std::uint8_t> b) { slice.Take(b); });
    };
    std::unique_ptr<rip::TrackAssembly> outputs[] = {assembly(-margin, before), assembly(0, middle),
                                                     assembly(margin, after)};
    for (auto& output : outputs) {
        output->Begin(EdgesOfGrabs());
    }
    const std::string label = TrackLabel(static_cast<int>(track));
    std::fprintf(stderr, "%s: reading it again for the other pressings' sums\n", label.c_str());
    const auto reread = GrabRaw(track, ReadUse::Edges, "part", [&](std::span<const std::uint8_t> b) {
        for (auto& output : outputs) {
            output->Own(b);
        }
        return true;
    });
    if (!reread->unusable.empty() || reread->written != reread->expected || !reread->loss.ranges.empty()) {
        std::fprintf(stderr, "%s: other pressings not searched: %s\n", label.c_str(),
                     reread->unusable.empty() ? "the read lost audio" : reread->unusable.c_str());
        return std::nullopt;
    }
    for (auto& output : outputs) {
        output->End(EdgesOfGrabs(), true);
    }
    if (middle.crc() != keptCrc) {
        // Sums of audio the file does not hold would say nothing of it.
        std::fprintf(stderr, "%s: other pressings not searched: that read differs from the one kept\n",
                     label.c_str());
        return std::nullopt;
    }
    const rip::ShiftWindow window{bytes, samples, margin, facts_.toc.IsFirstAudio(number),
                                  facts_.toc.IsLastAudio(number)};
    if (tally_.cancelled || !window.Valid()) {
        return std::nullopt;
    }
    return rip::FindOtherPressing(window, lookup->file, facts_.accurateRipId, ordinal);
}

} // namespace kv::tools
