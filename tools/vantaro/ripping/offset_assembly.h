// A track's output audio, read offset applied, put together while its own
// raw grab streams in: the pieces of its neighbours that the offset moves
// across a track edge (from what their grabs kept, rip::EdgeBytes) before
// and after it. Disc sectors no grab holds (a neighbour's grab fell short,
// a pre-gap or a data track) are given as silence and counted as gaps.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/grab_tap.h"
#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/read_offset.h"
#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip {

// What the raw grab of a neighbour track (by TOC number) kept; nullptr when
// it was not read.
using GrabOf = std::function<const EdgeBytes*(int tocNumber)>;

// The TOC numbers of the tracks whose audio the track's output needs at a
// read offset, besides its own: those before it and those after it.
struct Neighbours {
    std::vector<int> before;
    std::vector<int> after;
};
Neighbours NeighboursAt(const RipToc& toc, int tocNumber, int readOffset);

// Feeds the output of track tocNumber to the sink, in three steps: Begin
// (what comes before the own grab), Own (its bytes as they arrive, any
// split) and End.
class TrackAssembly {
public:
    TrackAssembly(const RipToc& toc, int tocNumber, int readOffset, OffsetCutter::Sink sink);
    void Begin(const GrabOf& grabOf);
    void Own(std::span<const std::uint8_t> bytes);
    // complete: the own grab held the whole track, so the output finishes
    // (trailing silence); else it stops after what the pieces gave.
    void End(const GrabOf& grabOf, bool complete);
    // The disc sectors given as silence, in disc order.
    const std::vector<OffsetGap>& gaps() const { return gaps_; }

private:
    void Pieces(std::size_t from, std::size_t to, const GrabOf& grabOf);
    void Gap(std::uint64_t from, std::uint64_t count);
    void Silence(std::uint64_t samples);

    std::vector<TrackPiece> pieces_;
    std::vector<std::uint64_t> pieceAt_; // each piece's first disc sample
    std::size_t own_;                    // index of the own piece (pieces_.size(): none)
    OffsetReadPlan plan_;
    OffsetCutter cutter_;
    std::uint64_t keepFrom_ = 0; // the disc samples the output keeps
    std::uint64_t keepTo_ = 0;
    std::uint64_t at_ = 0;       // disc sample of the next byte fed
    std::uint64_t ownBytes_ = 0; // of the own grab seen
    std::vector<OffsetGap> gaps_;
};

} // namespace kv::tools::rip
