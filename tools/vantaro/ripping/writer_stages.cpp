/*
 * Passes PCM blocks down a chain of writers, measuring, filtering or copying them on the way. A
 * failure below comes back up as a false return, and each stage keeps its text in error_. The
 * stages that own their writers refuse further blocks once error_ is set, but still finish what is
 * below them.
 */
#include "tools/vantaro/ripping/writer_stages.h"

#include <utility>

namespace kv::tools::rip {

LoudnessStage::LoudnessStage(std::unique_ptr<TrackWriter> next, LoudnessMeter& meter)
    : next_(std::move(next)), meter_(meter) {}

bool LoudnessStage::Write(std::span<const std::uint8_t> pcm) {
    if (!error_.empty()) {
        return false;
    }
    // Metered first, so a block the meter refuses never reaches the next writer.
    if (!meter_.Add(pcm)) {
        error_ = meter_.error();
        return false;
    }
    if (!next_->Write(pcm)) {
        error_ = next_->error();
        return false;
    }
    return true;
}

bool LoudnessStage::Finish() {
    // Runs even after a failed Write, whose error is then kept over one from finishing.
    const bool finished = next_->Finish();
    if (error_.empty() && !finished) {
        error_ = next_->error();
    }
    return finished && error_.empty();
}

DeemphasisStage::DeemphasisStage(std::unique_ptr<TrackWriter> next) : next_(std::move(next)) {}

bool DeemphasisStage::Write(std::span<const std::uint8_t> pcm) {
    if (!error_.empty()) {
        return false;
    }
    filtered_.clear();
    Deemphasize(state_, pcm, &filtered_);
    if (!next_->Write(filtered_)) {
        error_ = next_->error();
        return false;
    }
    return true;
}

bool DeemphasisStage::Finish() {
    const bool finished = next_->Finish();
    if (error_.empty() && !finished) {
        error_ = next_->error();
    }
    return finished && error_.empty();
}

FanOutStage::FanOutStage(std::vector<Branch> branches) : branches_(std::move(branches)) {}

void FanOutStage::FailedAt(const Branch& branch) {
    if (error_.empty()) {
        // The added text keeps error_ non-empty even when the writer gives no reason; Finish bases
        // its result on that.
        const std::string& why = branch.writer->error();
        error_ = branch.label + ": " + (why.empty() ? std::string("the writer failed") : why);
    }
}

bool FanOutStage::Write(std::span<const std::uint8_t> pcm) {
    if (!error_.empty()) {
        return false;
    }
    for (const Branch& branch : branches_) {
        // If the second of three branches fails, the first already has this block and the third
        // never gets it.
        if (!branch.writer->Write(pcm)) {
            FailedAt(branch);
            return false;
        }
    }
    return true;
}

bool FanOutStage::Finish() {
    for (const Branch& branch : branches_) {
        if (!branch.writer->Finish()) {
            FailedAt(branch);
        }
    }
    return error_.empty();
}

bool LentWriterStage::Write(std::span<const std::uint8_t> pcm) {
    if (!next_.Write(pcm)) {
        error_ = next_.error();
        return false;
    }
    return true;
}

bool LentWriterStage::Finish() {
    return error_.empty();
}

} // namespace kv::tools::rip
