/*
 * Shifts a track's samples by a read offset. PlanOffsetRead turns the shifted span into whole
 * sectors to read, samples to skip at their front, and silence for what the drive cannot read.
 * OffsetCutter then applies that plan to the bytes read, sending its sink the leading silence, the
 * kept audio and the trailing silence in that order, while PiecesByTrack maps a plan back to the
 * audio tracks it covers.
 */
#include "tools/vantaro/ripping/read_offset.h"

#include <algorithm>
#include <array>

#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {

OffsetReadPlan PlanOffsetRead(std::int32_t trackStart, std::int32_t trackLength, int offset,
                              std::int32_t readableEnd) {
    constexpr std::int64_t kSps = kSamplesPerSector;
    OffsetReadPlan plan;
    const std::int64_t begin = std::int64_t{trackStart} * kSps + offset; // drive positions [begin, end)
    const std::int64_t end = begin + std::int64_t{std::max(trackLength, 0)} * kSps;
    const std::int64_t limit = std::int64_t{std::max(readableEnd, 0)} * kSps;
    const std::int64_t readBegin = std::clamp<std::int64_t>(begin, 0, limit);
    const std::int64_t readEnd = std::clamp<std::int64_t>(end, readBegin, limit);
    // An offset of -30 on a track at sector 0 gives begin = -30 and readBegin = 0, so 30 samples
    // of silence. A span wholly before sector 0 stops at end, which keeps the silence to the
    // track's length.
    plan.leadingSilence = static_cast<std::uint64_t>(std::min(readBegin, end) - begin);
    plan.audioSamples = static_cast<std::uint64_t>(readEnd - readBegin);
    plan.trailingSilence = static_cast<std::uint64_t>(end - begin) - plan.leadingSilence - plan.audioSamples;
    if (plan.audioSamples > 0) {
        plan.firstSector = static_cast<std::int32_t>(readBegin / kSps);
        // Rounded up, so a span that ends 30 samples into a sector still reads that sector.
        const std::int64_t lastSector = (readEnd + kSps - 1) / kSps; // exclusive
        plan.sectorCount = static_cast<std::int32_t>(lastSector - plan.firstSector);
        plan.skipSamples = static_cast<std::uint32_t>(readBegin - std::int64_t{plan.firstSector} * kSps);
    }
    return plan;
}

// Widens the plan to everything in its sectors, the skipped and cut samples included. The silence
// counts are carried over unchanged, so the result no longer adds up to the track's length.
OffsetReadPlan WholeSectorsOf(const OffsetReadPlan& plan) {
    OffsetReadPlan sectors = plan;
    sectors.skipSamples = 0;
    sectors.audioSamples = std::uint64_t(plan.sectorCount) * kSamplesPerSector;
    return sectors;
}

std::vector<TrackPiece> PiecesByTrack(const OffsetReadPlan& plan, const RipToc& toc) {
    std::vector<TrackPiece> pieces;
    const std::uint64_t begin = std::uint64_t(plan.firstSector) * kSamplesPerSector + plan.skipSamples;
    const std::uint64_t end = begin + plan.audioSamples;
    for (const RipTrack* track : toc.AudioTracks()) {
        const std::uint64_t trackBegin = std::uint64_t(std::max(track->start, 0)) * kSamplesPerSector;
        const std::uint64_t trackEnd =
            trackBegin + std::uint64_t(std::max(track->length, 0)) * kSamplesPerSector;
        // The overlap of two half-open ranges: a track that only touches the span gives no piece.
        // A ten-sector track read at +30 gives itself from sample 30 on, and the track that
        // directly follows it samples 0 to 29.
        const std::uint64_t from = std::max(begin, trackBegin);
        const std::uint64_t to = std::min(end, trackEnd);
        if (from < to) {
            pieces.push_back({track->number, from - trackBegin, to - from});
        }
    }
    return pieces;
}

OffsetCutter::OffsetCutter(const OffsetReadPlan& plan, Sink sink)
    : plan_(plan), sink_(std::move(sink)), skipBytes_(std::uint64_t{plan.skipSamples} * kBytesPerSample),
      keepBytes_(plan.audioSamples * kBytesPerSample) {}

void OffsetCutter::Silence(std::uint64_t samples) {
    static constexpr std::array<std::uint8_t, kBytesPerSector> kZero{};
    std::uint64_t bytes = samples * kBytesPerSample;
    while (bytes > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kZero.size()));
        sink_(std::span<const std::uint8_t>(kZero.data(), take));
        bytes -= take;
    }
}

void OffsetCutter::Feed(std::span<const std::uint8_t> read) {
    if (!started_) {
        started_ = true;
        Silence(plan_.leadingSilence);
    }
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(skipBytes_, read.size()));
    skipBytes_ -= skip;
    read = read.subspan(skip);
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(keepBytes_, read.size()));
    keepBytes_ -= keep;
    if (keep > 0) {
        sink_(read.first(keep));
    }
}

// Call once, after the last Feed. Without a Feed the leading silence is still owed, and audio that
// never arrived is made up with silence before the trailing part.
void OffsetCutter::Finish() {
    if (!started_) {
        started_ = true;
        Silence(plan_.leadingSilence);
    }
    Silence(keepBytes_ / kBytesPerSample);
    keepBytes_ = 0;
    Silence(plan_.trailingSilence);
}

} // namespace kv::tools::rip
