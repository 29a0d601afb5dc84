// Stages in front of a track's writer, each a TrackWriter that passes the
// audio on to the next: the loudness meter of ReplayGain and the
// de-emphasis filter. Stacked in front of an encoder on its own thread,
// they run there too, off the reading thread.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tools/vantaro/ripping/deemphasis.h"
#include "tools/vantaro/ripping/replay_gain.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// Measures what it passes on. The meter belongs to the caller, who reads
// it once Finish returned.
class LoudnessStage : public TrackWriter {
public:
    LoudnessStage(std::unique_ptr<TrackWriter> next, LoudnessMeter& meter);
    bool Write(std::span<const std::uint8_t> pcm) override;
    bool Finish() override;

private:
    std::unique_ptr<TrackWriter> next_;
    LoudnessMeter& meter_;
};

// Passes on the de-emphasized audio: as many bytes as it takes, in whole
// samples, the last cut sample with the next block.
class DeemphasisStage : public TrackWriter {
public:
    explicit DeemphasisStage(std::unique_ptr<TrackWriter> next);
    bool Write(std::span<const std::uint8_t> pcm) override;
    bool Finish() override;

private:
    std::unique_ptr<TrackWriter> next_;
    DeemphasisState state_;
    std::vector<std::uint8_t> filtered_;
};

} // namespace kv::tools::rip
