// The disc-structure answers as a drive may give them: any bytes for the
// formatted Q, READ SUB-CHANNEL, session and CD-Text parsers, and Q answers
// of the input's choosing for the index search over tracks it lays out.
// Parsers stay within their input; every position the search reports lies
// inside the track (or, for a pregap, the track before) it was searched in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/index_search.h"
#include "device/structure_answers.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kv::device;

void Parsers(std::span<const std::uint8_t> bytes) {
    (void)ParseFormattedQ(bytes);
    (void)ParseCurrentPosition(bytes);
    const auto mcn = ParseCatalogueNumber(bytes);
    if (mcn && !mcn.value->empty() && mcn.value->size() != 13) {
        __builtin_trap();
    }
    const auto isrc = ParseIsrc(bytes);
    if (isrc && !isrc.value->empty() && isrc.value->size() != 12) {
        __builtin_trap();
    }
    (void)ParseSessionInfo(bytes);
    const auto text = ParseCdText(bytes);
    if (text) {
        if (text.value->packs * kCdTextPackBytes + 4 > bytes.size() ||
            text.value->badPacks.size() > text.value->packs) {
            __builtin_trap();
        }
        for (const auto& [track, fields] : text.value->tracks) {
            if (track < 1 || track > 99) {
                __builtin_trap();
            }
        }
    }
}

void Search(kv::fuzz::InputReader& in) {
    std::vector<TrackSpan> spans;
    const int count = in.Byte() % 6 + 1;
    std::uint32_t at = in.U16();
    for (int i = 0; i < count; ++i) {
        TrackSpan span;
        span.number = i + 1;
        span.start = at;
        span.end = at + in.U16() % 4000 + 1;
        span.audio = (in.Byte() & 0x07) != 0;
        at = (in.Byte() & 1) != 0 ? span.end + in.Byte() : span.end;
        spans.push_back(span);
    }
    int budget = 4000; // answers past it fail, so that every search ends
    const auto source = [&in, &budget](std::uint32_t lba) -> Decoded<SubChannelPosition> {
        if (--budget < 0 || in.Empty()) {
            return Decoded<SubChannelPosition>::Fail("no answer");
        }
        const auto q = ParseFormattedQ(in.Bytes(kFormattedQBytes));
        if (!q) {
            return Decoded<SubChannelPosition>::Fail(q.error);
        }
        SubChannelPosition position = q.value->position;
        if (q.value->crcValid) {
            position.absolute = lba; // most answers name the sector asked
        }
        return Decoded<SubChannelPosition>::Ok(position);
    };
    const auto found = FindTrackIndexes(spans, source);
    for (const TrackIndexes& f : found) {
        const TrackSpan* span = nullptr;
        const TrackSpan* previous = nullptr;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].number == f.track) {
                span = &spans[i];
                previous = i > 0 ? &spans[i - 1] : nullptr;
            }
        }
        if (span == nullptr || !span->audio) {
            __builtin_trap();
        }
        // A pregap lies before its track and after the previous track's first sector.
        if (f.pregapStart &&
            (*f.pregapStart >= span->start || (previous != nullptr && *f.pregapStart <= previous->start))) {
            __builtin_trap();
        }
        std::uint32_t after = span->start;
        for (const std::uint32_t index : f.indexes) {
            if (index <= after || index >= span->end) {
                __builtin_trap();
            }
            after = index;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    if ((in.Byte() & 1) == 0) {
        const auto rest = in.Bytes(size);
        // A copy of the exact size, so that any read past it is caught.
        const std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
        Parsers(bytes);
    } else {
        Search(in);
    }
    return 0;
}
