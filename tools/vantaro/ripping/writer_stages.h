// Stages in front of a track's writer, each a TrackWriter that passes the
// audio on to the next: the loudness meter of ReplayGain, the de-emphasis
// filter, the fan-out to one writer per format of the rip, and the lent
// writer through which each track feeds a disc image. Stacked in front of
// an encoder on its own thread, the first two run there too, off the
// reading thread.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// One read, several files: every block goes to each branch in turn (each
// usually an encoder on its own thread). The first branch that fails fails
// the whole: a track that lost one of its formats is not complete, so
// Write stops there and error() names that branch. Finish finishes every
// branch, a failed one too, so that each closes its file.
class FanOutStage : public TrackWriter {
public:
    struct Branch {
        std::string label; // "track01.flac": how an error names the branch
        std::unique_ptr<TrackWriter> writer;
    };
    explicit FanOutStage(std::vector<Branch> branches);
    bool Write(std::span<const std::uint8_t> pcm) override;
    bool Finish() override;

private:
    void FailedAt(const Branch& branch);
    std::vector<Branch> branches_;
};

// Passes the audio on to a writer that someone else owns and finishes: a
// track's stages feed the disc image through it, and the image is finished
// once, after its last track.
class LentWriterStage : public TrackWriter {
public:
    explicit LentWriterStage(TrackWriter& next) : next_(next) {}
    bool Write(std::span<const std::uint8_t> pcm) override;
    bool Finish() override; // leaves the writer open

private:
    TrackWriter& next_;
};

} // namespace kv::tools::rip
