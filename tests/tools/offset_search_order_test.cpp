// The order in which offset find reads a disc's tracks.
#include <gtest/gtest.h>

#include "tools/vantaro/host/offset_find_command.h"

namespace kv::tools {
namespace {

TEST(OffsetSearchOrder, LongestInnerTrackFirstThenTheShortest) {
    const std::vector<SearchTrack> disc = {{1, 9000}, {2, 300}, {3, 4000}, {4, 4000}, {5, 100}};
    // 3 and 4 are as long: the first of them; track 1 is longer but at the edge.
    EXPECT_EQ(OffsetSearchOrder(disc, std::nullopt), (std::vector<int>{3, 5, 2, 4, 1}));
    EXPECT_EQ(OffsetSearchOrder(disc, 1), (std::vector<int>{1, 5, 2, 3, 4}));
}

TEST(OffsetSearchOrder, TwoTracksHaveNoInnerOne) {
    EXPECT_EQ(OffsetSearchOrder({{1, 500}, {2, 300}}, std::nullopt), (std::vector<int>{2, 1}));
}

} // namespace
} // namespace kv::tools
