// Read-offset correction. A drive with read offset N delivers, when asked
// for sample position p, the disc's audio at p - N. To get a track's disc
// samples [S, E) the rip therefore reads drive positions [S + N, E + N);
// what of that lies outside the readable sectors (before sector 0, at or
// past the end of the audio session) cannot be read and is given as
// digital silence, counted for the log.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip {

inline constexpr int kMaxReadOffset = 5000;

struct OffsetReadPlan {
    std::uint64_t leadingSilence = 0; // samples of silence before the read audio
    std::int32_t firstSector = 0;     // the sectors to read
    std::int32_t sectorCount = 0;
    std::uint32_t skipSamples = 0;  // dropped from the front of what was read
    std::uint64_t audioSamples = 0; // then taken from the read audio
    std::uint64_t trailingSilence = 0;
    std::uint64_t silenceSamples() const { return leadingSilence + trailingSilence; }
};

// trackStart/trackLength in sectors; readableEnd is one past the last
// sector the drive can read (RipToc::AudioSessionEnd). offset within
// ±kMaxReadOffset.
OffsetReadPlan PlanOffsetRead(std::int32_t trackStart, std::int32_t trackLength, int offset,
                              std::int32_t readableEnd);

// The plan's sectors whole: no skip, every sample of them kept (what the
// grabs must hold, before the cut).
OffsetReadPlan WholeSectorsOf(const OffsetReadPlan& plan);

// A piece of drive audio that comes from one track as the component reads
// tracks (by number): samples [from, from + count) of that track.
struct TrackPiece {
    int track = 0;
    std::uint64_t from = 0;
    std::uint64_t count = 0;
};

// The plan's read range cut along the TOC's audio tracks, for a rip that
// reads through the component's track members rather than by sector.
std::vector<TrackPiece> PiecesByTrack(const OffsetReadPlan& plan, const RipToc& toc);

// Applies a plan to the read audio as it streams in: silence, the skip,
// the kept samples, silence, each to the sink in order.
class OffsetCutter {
public:
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    OffsetCutter(const OffsetReadPlan& plan, Sink sink);
    // Bytes of the read sectors, in order, any split.
    void Feed(std::span<const std::uint8_t> read);
    // Trailing silence, and silence for any kept sample the reads fell short of.
    void Finish();

private:
    void Silence(std::uint64_t samples);

    OffsetReadPlan plan_;
    Sink sink_;
    bool started_ = false;
    std::uint64_t skipBytes_ = 0;
    std::uint64_t keepBytes_ = 0;
};

} // namespace kv::tools::rip
