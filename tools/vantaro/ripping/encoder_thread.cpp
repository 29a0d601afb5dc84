/*
 * Runs an encoder on its own thread: Write copies PCM into queue_, Run pops and encodes it, and
 * Finish closes the queue, joins the thread and ends the encoder. A failure crosses over in
 * failure_ under the mutex, and the caller's side copies it into error_.
 */
#include "tools/vantaro/ripping/encoder_thread.h"

namespace kv::tools::rip {

// thread_ is the last member, so Run starts only when the queue and the mutex exist.
EncoderThreadWriter::EncoderThreadWriter(std::unique_ptr<TrackWriter> encoder, std::size_t queueBlocks)
    : encoder_(std::move(encoder)), queue_(queueBlocks), thread_([this] { Run(); }) {}

EncoderThreadWriter::~EncoderThreadWriter() {
    queue_.Abandon();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EncoderThreadWriter::Run() {
    while (auto block = queue_.Pop()) {
        if (!encoder_->Write(*block)) {
            {
                // Stored before the queue is abandoned, so a Push that fails because of it finds
                // the reason.
                std::lock_guard lock(failureMutex_);
                failure_ = encoder_->error().empty() ? "the encoder failed" : encoder_->error();
            }
            // Nothing more can be encoded: free the reader and the memory.
            queue_.Abandon();
            return;
        }
    }
}

bool EncoderThreadWriter::TakeEncoderError() {
    std::lock_guard lock(failureMutex_);
    if (!failure_.empty() && error_.empty()) {
        error_ = failure_;
    }
    return !error_.empty();
}

bool EncoderThreadWriter::Write(std::span<const std::uint8_t> pcm) {
    if (finished_ || TakeEncoderError()) {
        return false;
    }
    if (pcm.empty()) {
        return true;
    }
    if (!queue_.Push(std::vector<std::uint8_t>(pcm.begin(), pcm.end()))) {
        // Closed only by the encoder's failure while this block waited.
        TakeEncoderError();
        return false;
    }
    return true;
}

bool EncoderThreadWriter::Finish() {
    if (finished_) {
        return false;
    }
    finished_ = true;
    queue_.Close();
    // Run no longer touches the encoder after the join, so this thread can finish it without a
    // lock.
    thread_.join();
    if (TakeEncoderError()) {
        encoder_->Finish(); // closes the file; the first reason stays
        return false;
    }
    if (!encoder_->Finish()) {
        error_ = encoder_->error().empty() ? "the encoder failed" : encoder_->error();
        return false;
    }
    return true;
}

} // namespace kv::tools::rip
