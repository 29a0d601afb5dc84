/*
 * Feeds hand-built TOC records to the parser and checks the tracks that come out. The parser gets
 * a record and the number of bytes received, which may end before the record does; a track's
 * length is the distance to the next entry.
 */
#include <gtest/gtest.h>

#include "tools/vantaro/host/toc_reader.h"

namespace kv::tools {
namespace {

// The address is stored high byte first: 1087 is 0x43F, so its last two bytes are 04 3F.
device::TocEntry Entry(std::uint8_t track, std::uint8_t control, std::uint32_t lba) {
    return {0,
            static_cast<std::uint8_t>(0x10 | control),
            track,
            0,
            {static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
             static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba)}};
}

// Two audio tracks (the second with pre-emphasis), a data track, the
// lead-out at 1087: the lengths run to the next entry.
device::TocRecord ThreeTracks() {
    device::TocRecord record{};
    // The length leaves out its own two bytes: 2 for the first and last track numbers and 4
    // entries of 8 make 34.
    record.dataLength = {0, 2 + 4 * 8};
    record.firstTrack = 1;
    record.lastTrack = 3;
    record.entries[0] = Entry(1, 0, 0);
    record.entries[1] = Entry(2, device::kControlPreEmphasis, 300);
    record.entries[2] = Entry(3, device::kControlDataTrack, 750);
    record.entries[3] = Entry(device::kLeadOutTrack, 0, 1087);
    return record;
}

TEST(TocReader, TracksKindsAndLeadOutFromTheRecord) {
    const rip::RipToc toc = ParseToc(ThreeTracks(), sizeof(device::TocRecord));
    ASSERT_EQ(toc.tracks.size(), 3u);
    const struct {
        int number;
        std::int32_t start, length;
        bool audio, preEmphasis;
    } expected[] = {{1, 0, 300, true, false}, {2, 300, 450, true, true}, {3, 750, 337, false, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(toc.tracks[i].number, expected[i].number);
        EXPECT_EQ(toc.tracks[i].start, expected[i].start);
        EXPECT_EQ(toc.tracks[i].length, expected[i].length);
        EXPECT_EQ(toc.tracks[i].audio, expected[i].audio) << i;
        EXPECT_EQ(toc.tracks[i].preEmphasis, expected[i].preEmphasis) << i;
    }
    EXPECT_EQ(toc.leadOut, 1087);
}

// A short answer holds fewer entries: a track needs the entry after it.
TEST(TocReader, ShortAnswerKeepsOnlyTracksWithTheirEnd) {
    // The 4 header bytes and two entries arrive, though the record still claims four. Track 2 only
    // serves as the end of track 1, and its start, 300, becomes the lead-out.
    const rip::RipToc toc = ParseToc(ThreeTracks(), 4 + 2 * sizeof(device::TocEntry));
    ASSERT_EQ(toc.tracks.size(), 1u);
    EXPECT_EQ(toc.tracks[0].length, 300);
    EXPECT_EQ(toc.leadOut, 300);
    // Three bytes do not even fill the header, which must give no tracks rather than an error.
    EXPECT_TRUE(ParseToc(ThreeTracks(), 3).tracks.empty());
}

} // namespace
} // namespace kv::tools
