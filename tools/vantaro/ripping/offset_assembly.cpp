#include "tools/vantaro/ripping/offset_assembly.h"

#include <algorithm>

#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {

void AssembleTrack(const RipToc& toc, int tocNumber, int readOffset, const TrackFile* own, bool complete,
                   const GrabOf& grabOf, const OffsetCutter::Sink& sink, std::vector<OffsetGap>& gaps) {
    const RipTrack* entry = toc.Find(tocNumber);
    const OffsetReadPlan plan =
        PlanOffsetRead(entry->start, entry->length, readOffset, toc.AudioSessionEnd());
    OffsetCutter cutter(plan, sink);
    gaps.clear();
    // Of the disc samples [from, from + count) given as silence, only those
    // inside the kept window reach the output; the cutter drops the rest.
    const std::uint64_t keepFrom = std::uint64_t(plan.firstSector) * kSamplesPerSector + plan.skipSamples;
    const std::uint64_t keepTo = keepFrom + plan.audioSamples;
    const auto gap = [&](std::uint64_t from, std::uint64_t count) {
        const std::uint64_t kept =
            std::min(from + count, keepTo) - std::min(std::max(from, keepFrom), keepTo);
        if (count == 0 || kept == 0) {
            return;
        }
        const auto first = static_cast<std::int64_t>(from / kSamplesPerSector);
        const auto end =
            static_cast<std::int64_t>((from + count + kSamplesPerSector - 1) / kSamplesPerSector);
        if (!gaps.empty() && gaps.back().lba + gaps.back().sectors >= first) {
            gaps.back().sectors = end - gaps.back().lba;
            gaps.back().samples += kept;
        } else {
            gaps.push_back({first, end - first, kept});
        }
    };
    constexpr std::size_t kChunk = 64 * kBytesPerSector;
    static const std::vector<std::uint8_t> zeros(kChunk);
    // What no grab holds is silence, so the rest stays in place.
    const auto silence = [&](std::uint64_t samples) {
        for (std::uint64_t left = samples * 4; left > 0;) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            cutter.Feed(std::span(zeros.data(), take));
            left -= take;
        }
    };
    // Sample position on the disc of the next byte fed: sectors outside
    // every audio track (a pre-gap before track 1, a data track) have no grab.
    std::uint64_t at = std::uint64_t(plan.firstSector) * kSamplesPerSector;
    // The plan's sectors, as the pieces of the tracks they lie in; the
    // cutter drops the plan's skip from the front of the first sector.
    for (const TrackPiece& piece : PiecesByTrack(WholeSectorsOf(plan), toc)) {
        const RipTrack* pieceTrack = toc.Find(piece.track);
        const std::uint64_t pieceAt = std::uint64_t(pieceTrack->start) * kSamplesPerSector + piece.from;
        if (pieceAt > at) {
            gap(at, pieceAt - at);
            silence(pieceAt - at);
        }
        at = pieceAt + piece.count;
        const bool isOwn = piece.track == tocNumber;
        const TrackFile* source = isOwn ? own : grabOf(piece.track);
        std::uint64_t got = 0;
        while (source != nullptr && got < piece.count * 4) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, piece.count * 4 - got));
            const auto bytes = source->ReadAt(static_cast<std::int64_t>(piece.from * 4 + got), want);
            if (bytes.empty()) {
                break;
            }
            cutter.Feed(bytes);
            got += bytes.size();
        }
        if (!isOwn) {
            gap(pieceAt + got / 4, piece.count - got / 4);
            silence(piece.count - got / 4);
        }
    }
    if (complete) {
        // Sectors of the plan after the last audio piece (a data track) are
        // silence too, from the cutter.
        const std::uint64_t end = std::uint64_t(plan.firstSector + plan.sectorCount) * kSamplesPerSector;
        gap(at, end > at ? end - at : 0);
        cutter.Finish();
    }
}

} // namespace kv::tools::rip
