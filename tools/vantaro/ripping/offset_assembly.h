// A track's output audio, read offset applied, put together from the raw
// grabs that hold it: its own, and its neighbours' for the samples the
// offset moves across a track edge. Disc sectors no grab holds (a
// neighbour's grab fell short, a pre-gap or a data track) are given as
// silence and counted as gaps.
#pragma once
#include <functional>
#include <vector>

#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/read_offset.h"
#include "tools/vantaro/ripping/rip_toc.h"
#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools::rip {

// The raw grab holding a neighbour track (by TOC number); nullptr when none
// does.
using GrabOf = std::function<const TrackFile*(int tocNumber)>;

// Feeds the output audio of track tocNumber to sink; own is its raw grab.
// complete: own holds the whole track, so the cutter may finish (trailing
// silence); else the output stops where own ends. gaps gets the disc
// sectors given as silence, in disc order.
void AssembleTrack(const RipToc& toc, int tocNumber, int readOffset, const TrackFile* own, bool complete,
                   const GrabOf& grabOf, const OffsetCutter::Sink& sink, std::vector<OffsetGap>& gaps);

} // namespace kv::tools::rip
