#include "tools/vantaro/ripping/offset_assembly.h"

#include <algorithm>

#include "tools/vantaro/ripping/audio_checksums.h"

namespace kv::tools::rip {

namespace {

OffsetReadPlan PlanOf(const RipToc& toc, int tocNumber, int readOffset) {
    const RipTrack* entry = toc.Find(tocNumber);
    return PlanOffsetRead(entry->start, entry->length, readOffset, toc.AudioSessionEnd());
}

} // namespace

Neighbours NeighboursAt(const RipToc& toc, int tocNumber, int readOffset) {
    Neighbours neighbours;
    bool ownSeen = false;
    for (const TrackPiece& piece : PiecesByTrack(WholeSectorsOf(PlanOf(toc, tocNumber, readOffset)), toc)) {
        if (piece.track == tocNumber) {
            ownSeen = true;
        } else {
            (ownSeen ? neighbours.after : neighbours.before).push_back(piece.track);
        }
    }
    return neighbours;
}

TrackAssembly::TrackAssembly(const RipToc& toc, int tocNumber, int readOffset, OffsetCutter::Sink sink)
    : plan_(PlanOf(toc, tocNumber, readOffset)), cutter_(plan_, std::move(sink)) {
    // The plan's sectors, as the pieces of the tracks they lie in; the
    // cutter drops the plan's skip from the front of the first sector.
    pieces_ = PiecesByTrack(WholeSectorsOf(plan_), toc);
    for (const TrackPiece& piece : pieces_) {
        pieceAt_.push_back(std::uint64_t(toc.Find(piece.track)->start) * kSamplesPerSector + piece.from);
    }
    own_ = static_cast<std::size_t>(std::find_if(pieces_.begin(), pieces_.end(),
                                                 [&](const TrackPiece& p) { return p.track == tocNumber; }) -
                                    pieces_.begin());
    keepFrom_ = std::uint64_t(plan_.firstSector) * kSamplesPerSector + plan_.skipSamples;
    keepTo_ = keepFrom_ + plan_.audioSamples;
    at_ = std::uint64_t(plan_.firstSector) * kSamplesPerSector;
}

void TrackAssembly::Begin(const GrabOf& grabOf) {
    Pieces(0, own_, grabOf);
    if (own_ < pieces_.size()) {
        if (pieceAt_[own_] > at_) {
            Gap(at_, pieceAt_[own_] - at_);
            Silence(pieceAt_[own_] - at_);
        }
        at_ = pieceAt_[own_] + pieces_[own_].count;
    }
}

void TrackAssembly::Own(std::span<const std::uint8_t> bytes) {
    if (own_ == pieces_.size()) {
        return;
    }
    // Of the own grab only the piece's samples; a shortfall stays short
    // (the loss account counts it from the grab).
    const std::uint64_t from = pieces_[own_].from * kBytesPerSample;
    const std::uint64_t to = from + pieces_[own_].count * kBytesPerSample;
    const std::uint64_t begin = std::max(ownBytes_, from);
    const std::uint64_t end = std::min(ownBytes_ + bytes.size(), to);
    if (begin < end) {
        cutter_.Feed(bytes.subspan(static_cast<std::size_t>(begin - ownBytes_),
                                   static_cast<std::size_t>(end - begin)));
    }
    ownBytes_ += bytes.size();
}

void TrackAssembly::End(const GrabOf& grabOf, bool complete) {
    Pieces(own_ == pieces_.size() ? pieces_.size() : own_ + 1, pieces_.size(), grabOf);
    if (complete) {
        // Sectors of the plan after the last audio piece (a data track) are
        // silence too, from the cutter.
        const std::uint64_t end = std::uint64_t(plan_.firstSector + plan_.sectorCount) * kSamplesPerSector;
        Gap(at_, end > at_ ? end - at_ : 0);
        cutter_.Finish();
    }
}

void TrackAssembly::Pieces(std::size_t from, std::size_t to, const GrabOf& grabOf) {
    constexpr std::size_t kChunk = 64 * kBytesPerSector;
    for (std::size_t i = from; i < to; ++i) {
        const TrackPiece& piece = pieces_[i];
        if (pieceAt_[i] > at_) {
            Gap(at_, pieceAt_[i] - at_);
            Silence(pieceAt_[i] - at_);
        }
        at_ = pieceAt_[i] + piece.count;
        const EdgeBytes* source = grabOf(piece.track);
        std::uint64_t got = 0;
        while (source != nullptr && got < piece.count * kBytesPerSample) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(kChunk, piece.count * kBytesPerSample - got));
            const auto bytes = source->ReadAt(piece.from * kBytesPerSample + got, want);
            if (bytes.empty()) {
                break;
            }
            cutter_.Feed(bytes);
            got += bytes.size();
        }
        Gap(pieceAt_[i] + got / kBytesPerSample, piece.count - got / kBytesPerSample);
        Silence(piece.count - got / kBytesPerSample);
    }
}

// Of the disc samples [from, from + count) given as silence, only those
// inside the kept window reach the output; the cutter drops the rest.
void TrackAssembly::Gap(std::uint64_t from, std::uint64_t count) {
    const std::uint64_t kept = std::min(from + count, keepTo_) - std::min(std::max(from, keepFrom_), keepTo_);
    if (count == 0 || kept == 0) {
        return;
    }
    const auto first = static_cast<std::int64_t>(from / kSamplesPerSector);
    const auto end = static_cast<std::int64_t>((from + count + kSamplesPerSector - 1) / kSamplesPerSector);
    if (!gaps_.empty() && gaps_.back().lba + gaps_.back().sectors >= first) {
        gaps_.back().sectors = end - gaps_.back().lba;
        gaps_.back().samples += kept;
    } else {
        gaps_.push_back({first, end - first, kept});
    }
}

// What no grab holds is silence, so the rest stays in place.
void TrackAssembly::Silence(std::uint64_t samples) {
    static const std::vector<std::uint8_t> zeros(64 * kBytesPerSector);
    for (std::uint64_t left = samples * kBytesPerSample; left > 0;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        cutter_.Feed(std::span(zeros.data(), take));
        left -= take;
    }
}

} // namespace kv::tools::rip
