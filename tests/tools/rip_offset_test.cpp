#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/read_offset.h"

namespace kv::tools::rip {
namespace {

TEST(RipOffset, PlansWorkedByHand) {
    struct Case {
        int offset;
        std::int32_t start, length, readableEnd;
        OffsetReadPlan plan; // leading, first, count, skip, audio, trailing
    };
    // A middle track at sector 100 (sample 58800), 10 sectors (5880 samples);
    // the drive positions read are [58800 + N, 64680 + N).
    const Case cases[] = {
        {-1234, 100, 10, 1000, {0, 97, 11, 530, 5880, 0}}, // 57566 = 97 * 588 + 530
        {-6, 100, 10, 1000, {0, 99, 11, 582, 5880, 0}},
        {0, 100, 10, 1000, {0, 100, 10, 0, 5880, 0}},
        {6, 100, 10, 1000, {0, 100, 11, 6, 5880, 0}},
        {667, 100, 10, 1000, {0, 101, 11, 79, 5880, 0}}, // 59467 = 101 * 588 + 79
        // The first track: positions before sector 0 are silence.
        {-6, 0, 10, 1000, {6, 0, 10, 0, 5874, 0}},
        {-1234, 0, 10, 1000, {1234, 0, 8, 0, 4646, 0}},
        // The last track: positions past the readable end are silence.
        {667, 100, 10, 110, {0, 101, 9, 79, 5213, 667}},
        {6, 100, 10, 110, {0, 100, 10, 6, 5874, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " start " + std::to_string(c.start));
        const OffsetReadPlan plan = PlanOffsetRead(c.start, c.length, c.offset, c.readableEnd);
        EXPECT_EQ(plan.leadingSilence, c.plan.leadingSilence);
        EXPECT_EQ(plan.firstSector, c.plan.firstSector);
        EXPECT_EQ(plan.sectorCount, c.plan.sectorCount);
        EXPECT_EQ(plan.skipSamples, c.plan.skipSamples);
        EXPECT_EQ(plan.audioSamples, c.plan.audioSamples);
        EXPECT_EQ(plan.trailingSilence, c.plan.trailingSilence);
    }
}

// A drive with read offset N, as the virtual drive's offset=N plays it: asked
// for sector s it gives the disc's samples from s * 588 - N, zeros off the disc.
std::vector<std::uint8_t> DriveRead(const std::vector<std::uint8_t>& disc, int offset, std::int32_t first,
                                    std::int32_t count) {
    std::vector<std::uint8_t> out(std::size_t(count) * kBytesPerSector, 0);
    const std::int64_t begin = (std::int64_t{first} * kSamplesPerSector - offset) * 4;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t at = begin + static_cast<std::int64_t>(i);
        if (at >= 0 && at < static_cast<std::int64_t>(disc.size())) {
            out[i] = disc[static_cast<std::size_t>(at)];
        }
    }
    return out;
}

TEST(RipOffset, CorrectedReadsEqualTheDiscAudio) {
    // Three tracks of 20, 7 and 15 sectors; the disc's own samples count from 1
    // so that silence never passes for audio.
    const RipToc toc = testing::FramesToc({150, 170, 177}, 192);
    std::vector<std::uint8_t> disc(std::size_t(toc.leadOut) * kBytesPerSector);
    for (std::size_t i = 0; i < disc.size(); i += 4) {
        const auto sample = static_cast<std::uint32_t>(i / 4 + 1);
        std::memcpy(&disc[i], &sample, 4);
    }
    for (const int offset : {-1234, -6, 0, 6, 667}) {
        for (const RipTrack& track : toc.tracks) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " track " + std::to_string(track.number));
            const OffsetReadPlan plan =
                PlanOffsetRead(track.start, track.length, offset, toc.AudioSessionEnd());
            std::vector<std::uint8_t> out;
            OffsetCutter cutter(
                plan, [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
            const auto read = DriveRead(disc, offset, plan.firstSector, plan.sectorCount);
            for (std::size_t at = 0; at < read.size(); at += 1000) { // blocks that cut samples
                cutter.Feed(std::span(read).subspan(at, std::min<std::size_t>(1000, read.size() - at)));
            }
            cutter.Finish();
            const std::size_t from = std::size_t(track.start) * kBytesPerSector;
            std::vector<std::uint8_t> expected(
                disc.begin() + static_cast<std::ptrdiff_t>(from),
                disc.begin() +
                    static_cast<std::ptrdiff_t>(from + std::size_t(track.length) * kBytesPerSector));
            // What lay beyond the readable sectors comes as counted silence.
            std::fill_n(expected.begin(), plan.leadingSilence * 4, 0);
            std::fill_n(expected.end() - static_cast<std::ptrdiff_t>(plan.trailingSilence * 4),
                        plan.trailingSilence * 4, 0);
            EXPECT_EQ(out, expected);
            const bool edge = (track.number == 1 && offset < 0) || (track.number == 3 && offset > 0);
            EXPECT_EQ(plan.silenceSamples(), edge ? static_cast<std::uint64_t>(std::abs(offset)) : 0u);
        }
    }
}

TEST(RipOffset, PiecesByTrackForReadsThroughTheTrackMembers) {
    const RipToc toc = testing::FramesToc({150, 170, 177}, 192);
    // Track 2 (sectors 20-26) with offset 667: positions from 20 * 588 + 667,
    // which run 667 samples into track 3.
    const auto pieces = PiecesByTrack(PlanOffsetRead(20, 7, 667, toc.leadOut), toc);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].track, 2);
    EXPECT_EQ(pieces[0].from, 667u);
    EXPECT_EQ(pieces[0].count, 7u * 588 - 667);
    EXPECT_EQ(pieces[1].track, 3);
    EXPECT_EQ(pieces[1].from, 0u);
    EXPECT_EQ(pieces[1].count, 667u);
}

} // namespace
} // namespace kv::tools::rip
