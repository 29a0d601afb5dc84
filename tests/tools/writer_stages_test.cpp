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
    KeepingWriter(std::vector<std::uint8_t>& kept, std::size_t failAfter = SIZE_MAX)
        : kept_(kept), failAfter_(failAfter) {}
    bool Write(std::span<const std::uint8_t> pcm) override {
        if (kept_.size() + pcm.size() > failAfter_) {
            error_ = "disk full";
            return false;
        }
        kept_.insert(kept_.end(), pcm.begin(), pcm.end());
        return true;
    }
    bool Finish() override { return error_.empty(); }

private:
    std::vector<std::uint8_t>& kept_;
    std::size_t failAfter_;
};

// Writes in uneven blocks, so samples are cut between them.
bool WriteSplit(TrackWriter& writer, const std::vector<std::uint8_t>& pcm) {
    for (std::size_t at = 0; at < pcm.size(); at += 7001) {
        if (!writer.Write(std::span(pcm).subspan(at, std::min<std::size_t>(7001, pcm.size() - at)))) {
            return false;
        }
    }
    return writer.Finish();
}

const std::vector<std::uint8_t> kAudio = XorshiftAudio(3, 44100);

TEST(WriterStages, LoudnessPassesTheBytesOnAndMeasuresThem) {
    std::vector<std::uint8_t> kept;
    LoudnessMeter staged;
    LoudnessStage stage(std::make_unique<KeepingWriter>(kept), staged);
    ASSERT_TRUE(WriteSplit(stage, kAudio)) << stage.error();
    EXPECT_EQ(kept, kAudio);
    LoudnessMeter direct;
    ASSERT_TRUE(direct.Add(kAudio));
    ASSERT_TRUE(direct.Result().lufs);
    EXPECT_DOUBLE_EQ(*staged.Result().lufs, *direct.Result().lufs);
    EXPECT_DOUBLE_EQ(staged.Result().samplePeak, direct.Result().samplePeak);
}

TEST(WriterStages, DeemphasisInAnySplitEqualsTheFilterInOneBlock) {
    std::vector<std::uint8_t> kept;
    DeemphasisStage stage(std::make_unique<KeepingWriter>(kept));
    ASSERT_TRUE(WriteSplit(stage, kAudio)) << stage.error();
    DeemphasisState state;
    std::vector<std::uint8_t> whole;
    Deemphasize(state, kAudio, &whole);
    EXPECT_EQ(kept, whole);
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
        EXPECT_FALSE(stage->Write(std::span(kAudio).first(4)));
        EXPECT_FALSE(stage->Finish());
    }
}

} // namespace
} // namespace kv::tools::rip
