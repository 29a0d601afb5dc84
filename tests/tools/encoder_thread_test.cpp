// The bounded queue and the writer that runs an encoder on its own thread:
// order, back-pressure, and the encoder's failure reaching the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/tools/encode_test_util.h"
#include "tools/vantaro/ripping/bounded_queue.h"
#include "tools/vantaro/ripping/encoder_thread.h"

namespace kv::tools::rip {
namespace {

using namespace testing;

// Runs on one thread, so Push is called only while there is room; TryPush is what probes the full
// queue, as it returns false where Push would wait.
TEST(BoundedQueueTest, HoldsAtMostItsCapacityInOrder) {
    BoundedQueue<int> queue(2);
    EXPECT_TRUE(queue.TryPush(1));
    EXPECT_TRUE(queue.Push(2));
    EXPECT_FALSE(queue.TryPush(3));
    EXPECT_EQ(queue.Pop(), 1);
    EXPECT_TRUE(queue.TryPush(3));
    EXPECT_EQ(queue.Pop(), 2);
    EXPECT_EQ(queue.Pop(), 3);
}

// Two items in a queue of three leave a free place, so both refusals come from the close and not
// from a full queue. Pop reports the end only after the held items are out.
TEST(BoundedQueueTest, ClosedRefusesItemsAndDrainsWhatItHolds) {
    BoundedQueue<int> queue(3);
    queue.Push(1);
    queue.Push(2);
    queue.Close();
    EXPECT_FALSE(queue.Push(3));
    EXPECT_FALSE(queue.TryPush(3));
    EXPECT_EQ(queue.Pop(), 1);
    EXPECT_EQ(queue.Pop(), 2);
    EXPECT_EQ(queue.Pop(), std::nullopt);
}

// The counterpart to Close: the item was accepted, yet Pop no longer hands it out.
TEST(BoundedQueueTest, AbandonedDropsWhatItHolds) {
    BoundedQueue<int> queue(3);
    queue.Push(1);
    queue.Abandon();
    EXPECT_EQ(queue.Pop(), std::nullopt);
}

TEST(BoundedQueueTest, AFullPushWaitsForAPopAndAnEmptyPopForAPush) {
    BoundedQueue<int> queue(1);
    queue.Push(1);
    std::thread producer([&] { EXPECT_TRUE(queue.Push(2)); }); // waits: full
    EXPECT_EQ(queue.Pop(), 1);
    EXPECT_EQ(queue.Pop(), 2); // waits until the producer got in
    producer.join();
    // The close may land before Pop starts waiting or during the wait; both must end in nullopt,
    // so the test needs no timing.
    std::thread closer([&] { queue.Close(); });
    EXPECT_EQ(queue.Pop(), std::nullopt); // an empty wait ends with the close
    closer.join();
}

// An encoder that records what it gets, can be held at its first block, and
// can fail at a given block.
class FakeEncoder : public TrackWriter {
public:
    // The state lives outside the encoder because the encoder itself is moved into the writer
    // under test. Each test declares it before the writer, so it is destroyed after the writer and
    // its thread's last use of it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = false;
        // Set by the first Write and never cleared, so WaitUntilHolding also returns at once if
        // the encoder got there first.
        bool holding = false;
        std::size_t failAt = 0; // 1-based; 0 = never
        std::vector<std::uint8_t> bytes;
        std::size_t blocks = 0;
        int finishes = 0;

        void Release() {
            std::lock_guard lock(mutex);
            hold = false;
            changed.notify_all();
        }
        void WaitUntilHolding() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }
    };
    explicit FakeEncoder(Shared& shared) : shared_(shared) {}
    // Announces itself before it waits, so a test can know that a block has left the queue and is
    // stuck here. The wait gives up the mutex, which lets Release take it and clear hold.
    bool Write(std::span<const std::uint8_t> pcm) override {
        std::unique_lock lock(shared_.mutex);
        shared_.holding = true;
        shared_.changed.notify_all();
        shared_.changed.wait(lock, [&] { return !shared_.hold; });
        // Counted before the failure check, so the failing block is included: with failAt 3,
        // blocks ends at 3 while bytes holds only the first two.
        ++shared_.blocks;
        if (shared_.blocks == shared_.failAt) {
            error_ = "No space left on device";
            return false;
        }
        shared_.bytes.insert(shared_.bytes.end(), pcm.begin(), pcm.end());
        return true;
    }
    bool Finish() override {
        std::lock_guard lock(shared_.mutex);
        ++shared_.finishes;
        // A finish after a failed Write is still counted, but returns false.
        return error_.empty();
    }

private:
    Shared& shared_;
};

TEST(EncoderThreadTest, ForwardsEveryBlockInOrderThenFinishes) {
    FakeEncoder::Shared shared;
    const auto audio = ToneAudio(1000, 0.5, 20000);
    EncoderThreadWriter writer(std::make_unique<FakeEncoder>(shared), 3);
    // One round is 7360 bytes, so the 80000 bytes take ten full rounds and a last one of 1, 2352,
    // 7, 0 and 4040. The empty block must neither end the stream nor upset the order.
    ASSERT_TRUE(WriteInBlocks(writer, audio, {1, 2352, 7, 0, 5000})) << writer.error();
    // Read without the mutex, which relies on Finish returning only after the encoder's last call.
    EXPECT_EQ(shared.bytes, audio);
    EXPECT_EQ(shared.finishes, 1);
    EXPECT_FALSE(writer.Finish()); // once only
    EXPECT_FALSE(writer.Write(std::span(audio).first(4)));
}

TEST(EncoderThreadTest, TheReaderWaitsWhenTheEncoderIsAQueueBehind) {
    FakeEncoder::Shared shared;
    shared.hold = true;
    constexpr std::size_t kQueueBlocks = 2;
    EncoderThreadWriter writer(std::make_unique<FakeEncoder>(shared), kQueueBlocks);
    const std::vector<std::uint8_t> block(2352, 1);
    std::atomic<std::size_t> entered = 0;
    std::atomic<std::size_t> returned = 0;
    std::thread reader([&] {
        for (int i = 0; i < 10; ++i) {
            // Counted before the call, and returned after it, so the difference between the two
            // shows a Write still under way.
            ++entered;
            EXPECT_TRUE(writer.Write(block));
            ++returned;
        }
    });
    shared.WaitUntilHolding();
    // A count of 4 means that three Writes have returned and the reader is at its fourth. The
    // bound below holds whether that one is already waiting or just about to.
    while (entered < kQueueBlocks + 2) {
        std::this_thread::yield();
    }
    // One block with the encoder, two queued: the next Write waits.
    EXPECT_LE(returned.load(), kQueueBlocks + 1);
    // Must come before the join: the reader cannot get through its ten blocks while the encoder is
    // held.
    shared.Release();
    reader.join();
    EXPECT_EQ(returned.load(), 10u);
    EXPECT_TRUE(writer.Finish()) << writer.error();
    EXPECT_EQ(shared.blocks, 10u);
}

TEST(EncoderThreadTest, TheEncodersFailureReachesTheReaderWithItsReason) {
    FakeEncoder::Shared shared;
    shared.failAt = 3;
    EncoderThreadWriter writer(std::make_unique<FakeEncoder>(shared), 2);
    const std::vector<std::uint8_t> block(2352, 1);
    // The failure happens on the encoder's thread, so which Write first returns false depends on
    // timing. Twenty tries are far more than the two queue places can absorb.
    for (int i = 0; i < 20 && writer.Write(block); ++i) {
    }
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(writer.error(), "No space left on device");
    // Nothing is encoded after the failure; the file is still closed.
    EXPECT_EQ(shared.blocks, 3u);
    EXPECT_EQ(shared.finishes, 1);
}

TEST(EncoderThreadTest, AReaderWaitingOnAFullQueueIsFreedByTheEncodersFailure) {
    FakeEncoder::Shared shared;
    shared.hold = true;
    shared.failAt = 1;
    EncoderThreadWriter writer(std::make_unique<FakeEncoder>(shared), 1);
    const std::vector<std::uint8_t> block(2352, 1);
    std::atomic<std::size_t> entered = 0;
    // A plain bool is enough: only the reader thread touches it until join.
    bool refused = false;
    std::thread reader([&] {
        for (int i = 0; i < 10 && !refused; ++i) {
            ++entered;
            refused = !writer.Write(block);
        }
    });
    shared.WaitUntilHolding();
    while (entered < 3) { // the third Write waits on the full queue
        std::this_thread::yield();
    }
    // Until here the first block is with the encoder and the second fills the only queue place. No
    // Pop will make room after the failure, so the waiting Write has to be woken by the failure
    // itself and return false.
    shared.Release(); // the encoder now fails its first block
    reader.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(writer.error(), "No space left on device");
    EXPECT_FALSE(writer.Finish());
}

TEST(EncoderThreadTest, FlacOnTheThreadIsTheSameFileAsFlacDirect) {
    TempFolder dir;
    // The seven extra samples make the last block a short one: 352828 bytes are five blocks of
    // 61152 and one of 47068.
    const auto audio = ToneAudio(440, 0.5, 44100 * 2 + 7);
    std::string error;
    auto direct = OpenFlacWriter(dir / "direct.flac", {}, 0, kDefaultFlacLevel, &error);
    ASSERT_TRUE(direct) << error;
    ASSERT_TRUE(WriteInBlocks(*direct, audio, {26 * 2352})) << direct->error();
    auto flac = OpenFlacWriter(dir / "threaded.flac", {}, 0, kDefaultFlacLevel, &error);
    ASSERT_TRUE(flac) << error;
    EncoderThreadWriter threaded(std::move(flac));
    ASSERT_TRUE(WriteInBlocks(threaded, audio, {26 * 2352})) << threaded.error();
    EXPECT_EQ(ReadAll(dir / "threaded.flac"), ReadAll(dir / "direct.flac"));
}

TEST(EncoderThreadTest, DroppedUnfinishedItStopsWithoutFinishingTheEncoder) {
    FakeEncoder::Shared shared;
    shared.hold = true;
    // Held by pointer so the test can destroy the writer at a chosen moment, without Finish.
    auto writer = std::make_unique<EncoderThreadWriter>(std::make_unique<FakeEncoder>(shared), 4);
    const std::vector<std::uint8_t> block(2352, 1);
    // The fifth Write may wait briefly until the encoder takes the first block, but it always gets
    // a place then, so the loop cannot hang on the held encoder.
    for (int i = 0; i < 5; ++i) { // one with the encoder, four queued
        ASSERT_TRUE(writer->Write(block));
    }
    shared.WaitUntilHolding();
    // Needs a thread of its own, since reset blocks this one until the held block is let go.
    std::thread release([&] { shared.Release(); });
    writer.reset(); // waits for the encoder's block, drops the queued ones
    release.join();
    // An unfinished track leaves no file that looks complete.
    EXPECT_EQ(shared.finishes, 0);
}

} // namespace
} // namespace kv::tools::rip
