// The grab received in memory: the stream the component writes into, what
// the rip keeps of each grab (edges, silent runs), and a track's output put
// together while its own grab streams in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/rip_test_util.h"
#include "tools/vantaro/ripping/grab_stream.h"
#include "tools/vantaro/ripping/grab_tap.h"
#include "tools/vantaro/ripping/offset_assembly.h"

namespace kv::tools::rip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds bytes to take in random pieces (some of a single byte).
template <typename Take> void FeedInPieces(const Bytes& bytes, std::uint32_t seed, Take take) {
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t size =
            std::min<std::size_t>(bytes.size() - at, random() % 3 == 0 ? 1 : random() % 20000);
        take(std::span(bytes).subspan(at, size));
        at += size;
    }
}

TEST(GrabStream, PassesTheWritesOnInOrderAndCountsThem) {
    Bytes got;
    std::string failure;
    GrabStream stream(
        [&](std::span<const std::uint8_t> b) {
            got.insert(got.end(), b.begin(), b.end());
            return true;
        },
        failure);
    const Bytes audio = testing::XorshiftAudio(1, 3000);
    FeedInPieces(audio, 2, [&](std::span<const std::uint8_t> b) { EXPECT_TRUE(stream.Write(b)); });
    EXPECT_TRUE(stream.Seek(audio.size())); // where it stands: nothing to rewrite
    EXPECT_TRUE(stream.Flush());
    EXPECT_EQ(stream.Size(), audio.size());
    EXPECT_EQ(got, audio);
    EXPECT_EQ(failure, "");
}

TEST(GrabStream, ASeekBackFailsTheStreamAndNothingMoreReachesTheSink) {
    // A rewrite of bytes already passed on cannot be honoured: the seek, the
    // writes after it and the flush all fail, so the grab reports a file
    // error instead of a file with the wrong bytes.
    for (const std::uint64_t to : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{1000}}) {
        SCOPED_TRACE(to);
        std::size_t taken = 0;
        std::string failure;
        GrabStream stream(
            [&](std::span<const std::uint8_t> b) {
                taken += b.size();
                return true;
            },
            failure);
        const Bytes block(100, 7);
        ASSERT_TRUE(stream.Write(block));
        EXPECT_FALSE(stream.Seek(to));
        EXPECT_NE(failure.find("would rewrite audio already passed on"), std::string::npos) << failure;
        EXPECT_FALSE(stream.Write(block));
        EXPECT_FALSE(stream.Flush());
        EXPECT_EQ(taken, block.size());
    }
}

TEST(GrabStream, ASinkThatRefusesFailsTheWrite) {
    std::string failure;
    int calls = 0;
    GrabStream stream([&](std::span<const std::uint8_t>) { return ++calls < 2; }, failure);
    const Bytes block(8, 1);
    EXPECT_TRUE(stream.Write(block));
    EXPECT_FALSE(stream.Write(block));
    EXPECT_FALSE(stream.Write(block));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(stream.Flush());
    EXPECT_EQ(stream.Size(), block.size());
    EXPECT_EQ(failure, ""); // the sink's owner says why
}

TEST(EdgeBytes, ReadsWhatTheEdgesHoldAndNeverMakesUpTheMiddle) {
    constexpr std::uint64_t kEdge = std::uint64_t{kEdgeSectors} * kBytesPerSector;
    struct Case {
        std::uint64_t streamBytes, offset, length, expected; // bytes the read gives
    };
    const Case cases[] = {
        {10 * kEdge, 0, 5000, 5000},                    // the head
        {10 * kEdge, kEdge - 100, 200, 100},            // the head's end, then the hole
        {10 * kEdge, 10 * kEdge - kEdge, kEdge, kEdge}, // the whole tail
        {10 * kEdge, 10 * kEdge - 300, 1000, 300},      // past the end: fewer, as a file read
        {10 * kEdge, 3 * kEdge, 100, 0},                // the middle is not kept
        {10 * kEdge, 10 * kEdge, 100, 0},               // at the end
        {kEdge + 500, 0, static_cast<std::size_t>(kEdge + 500), kEdge + 500}, // head and tail meet
        {300, 100, 1000, 200},                                                // a stream shorter than an edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.streamBytes) + " at " + std::to_string(c.offset));
        Bytes stream(c.streamBytes);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            stream[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
        }
        // Pieces shorter than an edge, and the grab's own blocks of 26
        // sectors, longer than one.
        for (const bool grabBlocks : {false, true}) {
            SCOPED_TRACE(grabBlocks ? "in grab blocks" : "in short pieces");
            EdgeBytes edges;
            const auto take = [&](std::span<const std::uint8_t> b) { edges.Take(b); };
            if (grabBlocks) {
                for (std::size_t at = 0; at < stream.size(); at += 26 * kBytesPerSector) {
                    take(std::span(stream).subspan(
                        at, std::min<std::size_t>(26 * kBytesPerSector, stream.size() - at)));
                }
            } else {
                FeedInPieces(stream, static_cast<std::uint32_t>(c.offset), take);
            }
            EXPECT_EQ(edges.size(), c.streamBytes);
            const Bytes got = edges.ReadAt(c.offset, static_cast<std::size_t>(c.length));
            ASSERT_EQ(got.size(), c.expected);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + static_cast<long>(c.offset)));
        }
    }
}

// The count ZeroSectorsAt made from a grab file: all-zero whole sectors
// from a sector on.
std::int64_t ZerosInFile(const Bytes& file, std::int64_t sector) {
    std::int64_t zeros = 0;
    for (std::uint64_t at = std::uint64_t(sector) * kBytesPerSector; at + kBytesPerSector <= file.size();
         at += kBytesPerSector, ++zeros) {
        if (std::any_of(file.begin() + static_cast<long>(at),
                        file.begin() + static_cast<long>(at + kBytesPerSector),
                        [](std::uint8_t b) { return b != 0; })) {
            break;
        }
    }
    return zeros;
}

TEST(ZeroRuns, CountsTheSilentSectorsFromEachWatchedPlaceAsAFileWould) {
    // Sectors silent or not at random, a lone non-zero byte at random
    // places, the watches set as a grab's retries set them (before the
    // sector's bytes), a few in the middle of a run; any split.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const std::size_t sectors = 1 + random() % 40;
        Bytes file(sectors * kBytesPerSector + (random() % 2) * 100, 0); // maybe a partial sector at the end
        for (std::size_t s = 0; s < sectors; ++s) {
            if (random() % 3 == 0) {
                file[s * kBytesPerSector + random() % kBytesPerSector] = 1;
            }
        }
        std::vector<std::int64_t> watches;
        ZeroRuns runs;
        std::size_t at = 0;
        while (at < file.size()) {
            if (random() % 4 == 0) {
                const std::int64_t sector = static_cast<std::int64_t>(at / kBytesPerSector);
                runs.Watch(sector);
                watches.push_back(sector);
            }
            const std::size_t size = std::min<std::size_t>(file.size() - at, 1 + random() % 6000);
            runs.Take(std::span(file).subspan(at, size));
            at += size;
        }
        for (const std::int64_t sector : watches) {
            EXPECT_EQ(runs.ZerosFrom(sector), ZerosInFile(file, sector)) << "sector " << sector;
        }
        EXPECT_EQ(runs.ZerosFrom(static_cast<std::int64_t>(sectors) + 5), 0); // never watched
    }
}

// A disc of three audio tracks as the drive delivers it (one stream of the
// audio session) and the grab of each track: its slice of that stream.
struct Disc {
    RipToc toc = testing::FramesToc({150, 150 + 40, 150 + 95}, 150 + 140);
    Bytes stream = testing::XorshiftAudio(9, 140 * kSamplesPerSector);
    Bytes Grab(int number, std::size_t shortBy = 0) const {
        const RipTrack& t = *toc.Find(number);
        const auto from = stream.begin() + static_cast<long>(std::size_t(t.start) * kBytesPerSector);
        return Bytes(from, from + static_cast<long>(std::size_t(t.length) * kBytesPerSector - shortBy));
    }
    // What the output of a track at a read offset must be: the stream's
    // positions [start + offset, end + offset), silence outside the session.
    Bytes Expected(int number, int offset) const {
        const RipTrack& t = *toc.Find(number);
        Bytes out;
        const std::int64_t first = std::int64_t(t.start) * kSamplesPerSector + offset;
        for (std::int64_t p = first; p < first + std::int64_t(t.length) * kSamplesPerSector; ++p) {
            for (std::uint32_t b = 0; b < kBytesPerSample; ++b) {
                const bool inside = p >= 0 && std::uint64_t(p) * 4 < stream.size();
                out.push_back(inside ? stream[std::size_t(p) * 4 + b] : 0);
            }
        }
        return out;
    }
};

struct Assembled {
    Bytes output;
    std::vector<OffsetGap> gaps;
};

Assembled AssembleStreaming(const Disc& disc, int number, int offset,
                            const std::vector<int>& neighbourShortBy, std::uint32_t seed) {
    std::vector<EdgeBytes> edges(disc.toc.tracks.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        if (n != number) {
            FeedInPieces(disc.Grab(n, std::size_t(neighbourShortBy[i]) * kBytesPerSector), seed + n,
                         [&](std::span<const std::uint8_t> b) { edges[i].Take(b); });
        }
    }
    const GrabOf grabOf = [&](int n) -> const EdgeBytes* { return &edges[std::size_t(n) - 1]; };
    Assembled result;
    TrackAssembly assembly(disc.toc, number, offset, [&](std::span<const std::uint8_t> b) {
        result.output.insert(result.output.end(), b.begin(), b.end());
    });
    assembly.Begin(grabOf);
    FeedInPieces(disc.Grab(number), seed, [&](std::span<const std::uint8_t> b) { assembly.Own(b); });
    assembly.End(grabOf, true);
    result.gaps = assembly.gaps();
    return result;
}

TEST(TrackAssembly, GivesTheDrivesPositionsAtTheOffsetWithTheNeighboursEdges) {
    const Disc disc;
    const std::vector<int> complete{0, 0, 0};
    for (const int number : {1, 2, 3}) {
        for (const int offset : {-5000, -1234, -6, 0, 6, 667, 5000}) {
            SCOPED_TRACE("track " + std::to_string(number) + " offset " + std::to_string(offset));
            const Assembled got = AssembleStreaming(disc, number, offset, complete, 17);
            EXPECT_TRUE(got.output == disc.Expected(number, offset));
            EXPECT_TRUE(got.gaps.empty());
        }
    }
}

TEST(TrackAssembly, ANeighbourThatFellShortIsAGapOfSilenceNeverOtherAudio) {
    // Track 1's grab came 2 sectors short (a cut): at -1234 track 2's
    // output needs track 1's last 1234 samples, the last 58 of sector 37
    // (held) and sectors 38-39 (not held), which become silence, counted.
    const Disc disc;
    const Assembled behind = AssembleStreaming(disc, 2, -1234, {2, 0, 0}, 5);
    ASSERT_EQ(behind.gaps.size(), 1u);
    EXPECT_EQ(behind.gaps[0].lba, 38);
    EXPECT_EQ(behind.gaps[0].sectors, 2);
    EXPECT_EQ(behind.gaps[0].samples, 2 * kSamplesPerSector);
    Bytes expected = disc.Expected(2, -1234);
    std::fill(expected.begin() + 58 * 4, expected.begin() + 1234 * 4, 0);
    EXPECT_TRUE(behind.output == expected);
    // Short at the end of track 3 does not touch track 2 at +667: its
    // grab's head holds what track 2 needs.
    const Assembled ahead = AssembleStreaming(disc, 2, 667, {0, 0, 2}, 6);
    EXPECT_TRUE(ahead.gaps.empty());
    EXPECT_TRUE(ahead.output == disc.Expected(2, 667));
}

} // namespace
} // namespace kv::tools::rip
