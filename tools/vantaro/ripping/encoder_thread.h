// A TrackWriter that hands each block to a thread of its own running
// another TrackWriter (an encoder), so encoding does not hold up the reads.
// Blocks are copied into a bounded queue; Write waits when the encoder is
// that many blocks behind. The encoder's first failure reaches the caller:
// the next Write (or Finish) returns false with the encoder's reason, and
// the blocks still queued are dropped. Write and Finish are called from one
// thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tools/vantaro/ripping/bounded_queue.h"
#include "tools/vantaro/ripping/track_writer.h"

namespace kv::tools::rip {

// Of a rip's blocks (26 sectors, 61 KB): about 1 MB queued per encoder.
inline constexpr std::size_t kDefaultEncoderQueueBlocks = 16;

class EncoderThreadWriter : public TrackWriter {
public:
    EncoderThreadWriter(std::unique_ptr<TrackWriter> encoder,
                        std::size_t queueBlocks = kDefaultEncoderQueueBlocks);
    // Without Finish the encoder is stopped, its queue dropped.
    ~EncoderThreadWriter() override;
    EncoderThreadWriter(const EncoderThreadWriter&) = delete;
    EncoderThreadWriter& operator=(const EncoderThreadWriter&) = delete;

    bool Write(std::span<const std::uint8_t> pcm) override;
    // Waits for the queue to drain, then finishes the encoder.
    bool Finish() override;

private:
    void Run();
    bool TakeEncoderError();

    std::unique_ptr<TrackWriter> encoder_;
    BoundedQueue<std::vector<std::uint8_t>> queue_;
    std::mutex failureMutex_;
    std::string failure_; // the encoder's reason, set on its thread
    bool finished_ = false;
    std::thread thread_;
};

} // namespace kv::tools::rip
