// The stages in front of a writer: what they pass on, what they measure,
// and that the next writer's failure reaches the caller.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/writer_stages.h"

namespace kv::tools::rip {
namespace {

using testing::XorshiftAudio;

// Keeps what it is given; fails the write after `failAfter` bytes.
class KeepingWriter : public TrackWriter {
public:
    // The bytes go to the caller's vector because a stage takes ownership of the writer, and the
    // test could not reach them otherwise. The vector must outlive the writer. By default the
    // limit is never met.
    KeepingWriter(std::vector<std::uint8_t>& kept, std::size_t failAfter = SIZE_MAX)
        : kept_(kept), failAfter_(failAfter) {}
    bool Write(std::span<const std::uint8_t> pcm) override {
        // A block that would pass the limit is refused whole, so the kept bytes never exceed it. A
        // later, smaller block can still fit and be taken, even after a failure.
        if (kept_.size() + pcm.size() > failAfter_) {
            error_ = "disk full";
            return false;
        }
        kept_.insert(kept_.end(), pcm.begin(), pcm.end());
        return true;
    }
    // The error is never cleared, so one refused write makes Finish fail too.
    bool Finish() override { return error_.empty(); }

private:
    std::vector<std::uint8_t>& kept_;
    std::size_t failAfter_;
};

// Counts its Finish calls, so a test sees which writers were finished.
class FinishCounter : public KeepingWriter {
public:
    FinishCounter(std::vector<std::uint8_t>& kept, int& finished, std::size_t failAfter = SIZE_MAX)
        : KeepingWriter(kept, failAfter), finished_(finished) {}
    bool Finish() override {
        // Counted before the result is known, so a Finish that fails counts as well.
        ++finished_;
        return KeepingWriter::Finish();
    }

private:
    int& finished_;
};

// Writes in uneven blocks, so samples are cut between them.
bool WriteSplit(TrackWriter& writer, const std::vector<std::uint8_t>& pcm) {
    // Each block is 1750 samples and one byte, so the cut moves through the sample from block to
    // block.
    for (std::size_t at = 0; at < pcm.size(); at += 7001) {
        if (!writer.Write(std::span(pcm).subspan(at, std::min<std::size_t>(7001, pcm.size() - at)))) {
            // Leaves without calling Finish; after a failure that is up to the test.
            return false;
        }
    }
    return writer.Finish();
}

// One second of audio, 176400 bytes: enough for the 400 ms blocks that a loudness in LUFS is
// measured over.
const std::vector<std::uint8_t> kAudio = XorshiftAudio(3, 44100);

TEST(WriterStages, LoudnessPassesTheBytesOnAndMeasuresThem) {
    std::vector<std::uint8_t> kept;
    LoudnessMeter staged;
    LoudnessStage stage(std::make_unique<KeepingWriter>(kept), staged);
    ASSERT_TRUE(WriteSplit(stage, kAudio)) << stage.error();
    EXPECT_EQ(kept, kAudio);
    LoudnessMeter direct;
    ASSERT_TRUE(direct.Add(kAudio));
    // The loudness is optional, and the next check reads it without asking again.
    ASSERT_TRUE(direct.Result().lufs);
    EXPECT_DOUBLE_EQ(*staged.Result().lufs, *direct.Result().lufs);
    EXPECT_DOUBLE_EQ(staged.Result().samplePeak, direct.Result().samplePeak);
}

TEST(WriterStages, DeemphasisInAnySplitEqualsTheFilterInOneBlock) {
    std::vector<std::uint8_t> kept;
    DeemphasisStage stage(std::make_unique<KeepingWriter>(kept));
    ASSERT_TRUE(WriteSplit(stage, kAudio)) << stage.error();
    // The state carries the filter's memory from call to call. A stage that lost it between
    // blocks, or mishandled a cut sample, would differ from this single pass.
    DeemphasisState state;
    std::vector<std::uint8_t> whole;
    Deemphasize(state, kAudio, &whole);
    EXPECT_EQ(kept, whole);
    // Without this, a stage and a filter that both did nothing would pass.
    EXPECT_NE(kept, kAudio);
}

TEST(WriterStages, TheNextWritersFailureReachesTheCaller) {
    for (const bool loudness : {true, false}) {
        SCOPED_TRACE(loudness ? "loudness" : "deemphasis");
        std::vector<std::uint8_t> kept;
        LoudnessMeter meter;
        auto next = std::make_unique<KeepingWriter>(kept, 10000);
        std::unique_ptr<TrackWriter> stage;
        if (loudness) {
            stage = std::make_unique<LoudnessStage>(std::move(next), meter);
        } else {
            stage = std::make_unique<DeemphasisStage>(std::move(next));
        }
        EXPECT_FALSE(WriteSplit(*stage, kAudio));
        EXPECT_EQ(stage->error(), "disk full");
        // These 4 bytes would fit under the limit if the blocks came through unchanged, 7001 + 4
        // of 10000. The stage itself has to remember the failure.
        EXPECT_FALSE(stage->Write(std::span(kAudio).first(4)));
        EXPECT_FALSE(stage->Finish());
    }
}

TEST(WriterStages, FanOutGivesEveryBranchTheSameBytes) {
    std::vector<std::uint8_t> first, second, third;
    // One counter shared by the three branches, declared before the fan-out so that it outlives
    // the writers that refer to it.
    int finished = 0;
    std::vector<FanOutStage::Branch> branches;
    branches.push_back({"a.flac", std::make_unique<FinishCounter>(first, finished)});
    branches.push_back({"a.wav", std::make_unique<FinishCounter>(second, finished)});
    branches.push_back({"a.opus", std::make_unique<FinishCounter>(third, finished)});
    FanOutStage fanOut(std::move(branches));
    ASSERT_TRUE(WriteSplit(fanOut, kAudio)) << fanOut.error();
    EXPECT_EQ(first, kAudio);
    EXPECT_EQ(second, kAudio);
    EXPECT_EQ(third, kAudio);
    EXPECT_EQ(finished, 3);
}

// One branch that fails fails the whole, named; every branch is still
// finished (so each closes its file), whichever one failed.
TEST(WriterStages, FanOutFailsWithTheFirstBranchThatFails) {
    // The failing branch takes each place in turn, since stopping at the first failure would leave
    // only the branches after it unfinished.
    for (const std::size_t failing : {0u, 1u, 2u}) {
        SCOPED_TRACE(failing);
        std::vector<std::uint8_t> kept[3];
        int finished = 0;
        std::vector<FanOutStage::Branch> branches;
        for (std::size_t b = 0; b < 3; ++b) {
            branches.push_back(
                {"file" + std::to_string(b),
                 std::make_unique<FinishCounter>(kept[b], finished, b == failing ? 10000 : SIZE_MAX)});
        }
        FanOutStage fanOut(std::move(branches));
        EXPECT_FALSE(WriteSplit(fanOut, kAudio));
        EXPECT_EQ(fanOut.error(), "file" + std::to_string(failing) + ": disk full");
        EXPECT_FALSE(fanOut.Write(std::span(kAudio).first(4)));
        // WriteSplit gave up before Finish, so this call alone accounts for the three counted
        // below.
        EXPECT_FALSE(fanOut.Finish());
        EXPECT_EQ(finished, 3);
        EXPECT_LE(kept[failing].size(), 10000u);
    }
}

// A track's stages feed the image through a lent writer: finishing the
// track's stages leaves the image open for the next track.
TEST(WriterStages, ALentWriterOutlivesTheStagesInFrontOfIt) {
    std::vector<std::uint8_t> image;
    int finished = 0;
    FinishCounter writer(image, finished);
    for (int track = 0; track < 2; ++track) {
        // New stages for each track start the filter afresh. WriteSplit finishes them, and the
        // lent stage must stop that call from reaching the image's writer.
        DeemphasisStage stages(std::make_unique<LentWriterStage>(writer));
        ASSERT_TRUE(WriteSplit(stages, kAudio)) << stages.error();
    }
    // Still 0 after two tracks: only the owner of the image may finish it, once, below.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(image.size(), 2 * kAudio.size());
    ASSERT_TRUE(writer.Finish());
    std::vector<std::uint8_t> failing;
    KeepingWriter full(failing, 100);
    // Lending holds back Finish but not failures: the refused write, its text and a failing Finish
    // all come through.
    LentWriterStage lent(full);
    EXPECT_FALSE(lent.Write(kAudio));
    EXPECT_EQ(lent.error(), "disk full");
    EXPECT_FALSE(lent.Finish());
}

} // namespace
} // namespace kv::tools::rip
