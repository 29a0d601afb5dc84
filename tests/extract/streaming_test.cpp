#include "extract/streaming.h"

#include "extract/block_reader.h"
#include "tests/extract/extract_fixture.h"

namespace kv::extract {
namespace {

using testing::kSector;

class StreamingTest : public testing::ExtractTest {
protected:
    // Reads the open track in pieces of `piece` samples until an empty array.
    std::vector<std::uint8_t> ReadAll(std::int32_t piece, int* calls = nullptr) {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> samples;
        for (int call = 0; call < 100000; ++call) {
            EXPECT_EQ(ReadTrack(core(), piece, samples), 0);
            if (samples.empty()) {
                break;
            }
            if (calls != nullptr) {
                ++*calls;
            }
            const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
            bytes.insert(bytes.end(), raw, raw + samples.size() * 2);
        }
        return bytes;
    }
};

TEST_F(StreamingTest, HandsOutEveryRealSampleOfTheTrackAndThenEnds) {
    Start({.lengths = {1000, 1013}});
    for (std::int32_t track : {1, 2}) {
        SCOPED_TRACE(track);
        ASSERT_EQ(OpenTrack(core(), track), 0);
        const component::TrackEntry& entry = state().trackTable.entries[static_cast<std::size_t>(track - 1)];
        int calls = 0;
        const auto bytes = ReadAll(588 * 7 + 3, &calls);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(entry.sectorCount) * kSector);
        EXPECT_TRUE(bytes == DiscBytes(entry.firstSector, static_cast<std::uint32_t>(entry.sectorCount)));
        EXPECT_EQ(sink.endReadTracks.size(), static_cast<std::size_t>(calls));
        EXPECT_EQ(CloseTrack(core()), 0);
        sink.endReadTracks.clear();
    }
}

} // namespace
} // namespace kv::extract
