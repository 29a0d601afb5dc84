// The index search over a Q source of the test's own: a model disc whose
// positions are worked out here, independently of the virtual drive, with
// reads that can fail or answer for another sector.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "device/index_search.h"

namespace kv::device {
namespace {

struct ModelTrack {
    int number;
    std::uint32_t start, end;
    std::uint32_t pregap; // sectors of INDEX 00 before start
    std::vector<std::uint32_t> indexes;
    bool audio = true;
};

class ModelDisc {
public:
    explicit ModelDisc(std::vector<ModelTrack> tracks) : tracks_(std::move(tracks)) {}

    Decoded<SubChannelPosition> Q(std::uint32_t lba) {
        ++reads;
        if (failing.count(lba) != 0) {
            return Decoded<SubChannelPosition>::Fail("unreadable");
        }
        SubChannelPosition p;
        p.absolute = shifted.count(lba) != 0 ? lba + 1 : lba;
        for (const ModelTrack& t : tracks_) {
            if (lba < t.start && std::uint64_t{lba} + t.pregap >= t.start) {
                p.track = t.number;
                p.index = 0;
                p.relative = static_cast<std::int32_t>(lba) - static_cast<std::int32_t>(t.start);
                return Decoded<SubChannelPosition>::Ok(p);
            }
        }
        for (const ModelTrack& t : tracks_) {
            if (lba >= t.start && lba < t.end) {
                p.track = t.number;
                p.index = 1;
                for (const std::uint32_t index : t.indexes) {
                    p.index += index <= lba ? 1 : 0;
                }
                return Decoded<SubChannelPosition>::Ok(p);
            }
        }
        return Decoded<SubChannelPosition>::Fail("outside the tracks");
    }

    std::vector<TrackSpan> Spans() const {
        std::vector<TrackSpan> spans;
        for (const ModelTrack& t : tracks_) {
            spans.push_back(TrackSpan{t.number, t.start, t.end, t.audio});
        }
        return spans;
    }

    std::vector<TrackIndexes> Find(IndexSearchSettings settings = {}) {
        const auto spans = Spans();
        return FindTrackIndexes(
            spans, [this](std::uint32_t lba) { return Q(lba); }, settings);
    }

    const std::vector<ModelTrack>& tracks() const { return tracks_; }

    int reads = 0;
    std::set<std::uint32_t> failing;
    std::set<std::uint32_t> shifted;

private:
    std::vector<ModelTrack> tracks_;
};

int Log2Ceil(std::uint32_t n) {
    return static_cast<int>(std::ceil(std::log2(std::max<std::uint32_t>(n, 2))));
}

TEST(IndexSearch, FindsWhatTheDiscHoldsWithFewReads) {
    struct Case {
        const char* what;
        std::vector<ModelTrack> tracks;
    };
    const Case cases[] = {
        {"plain", {{1, 0, 15000, 0, {}}, {2, 15000, 30000, 0, {}}, {3, 30000, 45000, 0, {}}}},
        {"2 s pregaps",
         {{1, 0, 15000, 0, {}},
          {2, 15000, 30000, 150, {}},
          {3, 30000, 45000, 150, {}},
          {4, 45000, 46000, 1, {}}}},
        {"hidden track one audio", {{1, 375, 15000, 375, {}}, {2, 15000, 30000, 0, {}}}},
        {"30 s pregap, past the window", {{1, 0, 15000, 0, {}}, {2, 15000, 30000, 2250, {}}}},
        {"pregap of all but the first sector", {{1, 0, 1000, 0, {}}, {2, 1000, 2000, 999, {}}}},
        {"indexes 02 and 03",
         {{1, 0, 15000, 0, {1, 7000}}, {2, 15000, 30000, 150, {14999 + 2, 29999}}, {3, 30000, 30100, 0, {}}}},
        {"after a data track", {{1, 0, 5000, 0, {}, false}, {2, 5000, 9000, 150, {6000}}}},
    };
    for (const Case& c : cases) {
        ModelDisc disc(c.tracks);
        const auto found = disc.Find();
        std::size_t audio = 0;
        for (const ModelTrack& t : c.tracks) {
            if (!t.audio) {
                continue;
            }
            ASSERT_LT(audio, found.size()) << c.what;
            const TrackIndexes& f = found[audio++];
            EXPECT_EQ(f.track, t.number) << c.what;
            EXPECT_EQ(f.error, "") << c.what;
            const std::optional<std::uint32_t> pregap =
                t.pregap > 0 ? std::optional<std::uint32_t>{t.start - t.pregap} : std::nullopt;
            EXPECT_EQ(f.pregapStart, pregap) << c.what << ", track " << t.number;
            EXPECT_EQ(f.indexes, t.indexes) << c.what << ", track " << t.number;
            // One probe of the last sector, a pregap's probe and binary search
            // over its window (widened while too short), a binary search per index.
            const std::uint32_t length = t.end - t.start;
            int bound = 2;
            if (t.pregap > 0) {
                bound += 2 + Log2Ceil(std::max<std::uint32_t>(t.pregap * 2, 750)) +
                         Log2Ceil(t.pregap / 750 + 1) + 1;
            }
            bound += static_cast<int>(t.indexes.size()) * Log2Ceil(length);
            EXPECT_LE(f.reads, bound) << c.what << ", track " << t.number;
        }
        EXPECT_EQ(audio, found.size()) << c.what;
    }
}

// The Q just before a track's start tells both that it has no pregap and
// the last index of the track before: one read per track in all.
TEST(IndexSearch, PlainTracksCostOneReadEach) {
    ModelDisc disc(
        {{1, 0, 15000, 0, {}}, {2, 15000, 30000, 0, {}}, {3, 30000, 45000, 0, {}}, {4, 45000, 60000, 0, {}}});
    const auto found = disc.Find();
    EXPECT_EQ(disc.reads, 4);
    const int expected[] = {0, 1, 1, 2}; // track 1 has no pregap to probe; track 4's last sector is its own
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].reads, expected[i]) << found[i].track;
    }
}

// A read that fails or answers for another sector stops the search of the
// track it was for, and of the track before, whose end is then unknown;
// the other tracks go on.
TEST(IndexSearch, AFailedOrMisplacedReadStopsTheTracksItTouches) {
    const std::vector<ModelTrack> layout = {
        {1, 0, 15000, 0, {}}, {2, 15000, 30000, 150, {20000}}, {3, 30000, 45000, 150, {}}};
    for (const bool shift : {false, true}) {
        ModelDisc disc(layout);
        // The first sector of track 2's pregap window, read by its search alone.
        (shift ? disc.shifted : disc.failing).insert(14250);
        const auto found = disc.Find();
        ASSERT_EQ(found.size(), 3u);
        EXPECT_NE(found[1].error.find("14250"), std::string::npos) << found[1].error;
        EXPECT_FALSE(found[1].pregapStart);
        EXPECT_NE(found[0].error.find("in track 2"), std::string::npos) << found[0].error;
        EXPECT_EQ(found[2].error, "");
        EXPECT_EQ(found[2].pregapStart, std::optional<std::uint32_t>{29850});
    }
}

TocRecord Toc(const std::vector<std::pair<int, std::uint32_t>>& entries, int dataTrack = 0) {
    TocRecord toc{};
    const std::size_t length = 2 + 8 * entries.size();
    toc.dataLength = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    toc.firstTrack = 1;
    toc.lastTrack = static_cast<std::uint8_t>(entries.size() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TocEntry& e = toc.entries[i];
        e.trackNumber = static_cast<std::uint8_t>(entries[i].first);
        e.adrControl =
            static_cast<std::uint8_t>(0x10 | (entries[i].first == dataTrack ? kControlDataTrack : 0));
        const std::uint32_t lba = entries[i].second;
        e.address = {static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                     static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba)};
    }
    return toc;
}

TEST(IndexSearch, SpansFromTheToc) {
    // An enhanced CD: the audio of session 1 ends 11,400 sectors before the data track.
    const auto toc = Toc({{1, 0}, {2, 9000}, {3, 30000}, {0xAA, 40000}}, 3);
    SessionInfo sessions;
    sessions.firstSession = 1;
    sessions.lastSession = 2;
    sessions.firstTrackOfLast = 3;
    sessions.startOfLast = 30000;
    const auto spans = SpansFromToc(toc, sessions);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].end, 9000u);
    EXPECT_EQ(spans[1].end, 30000u - 11400u);
    EXPECT_EQ(spans[2].end, 40000u);
    EXPECT_FALSE(spans[2].audio);
    EXPECT_EQ(SpansFromToc(toc, std::nullopt)[1].end, 30000u) << "one session as far as we know";

    // Lengths beyond the record, entries out of order: bounded, not trusted.
    auto wild = Toc({{1, 0}, {2, 9000}, {0xAA, 20000}});
    wild.dataLength = {0xFF, 0xFF};
    EXPECT_EQ(SpansFromToc(wild, std::nullopt).size(), 2u);
    EXPECT_EQ(SpansFromToc(Toc({{1, 5000}, {2, 100}, {0xAA, 20000}}), std::nullopt).size(), 0u);
    auto empty = Toc({{1, 0}, {0xAA, 20000}});
    empty.dataLength = {0, 1};
    EXPECT_TRUE(SpansFromToc(empty, std::nullopt).empty());
}

} // namespace
} // namespace kv::device

namespace kv::device {
namespace {

// Answers no real disc gives, which must still end with every position
// inside its track: a pregap reaching over more than half the address
// space (the widening window must not overflow), and two indexes that the
// positions put on one sector.
TEST(IndexSearch, ExtremeOrInconsistentPositionsStayInTheirTrack) {
    {
        ModelDisc disc({{1, 0, 0xF0000000u, 0, {}}, {2, 0xF0000000u, 0xF0001000u, 0xF0000000u - 1, {}}});
        const auto found = disc.Find();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[1].pregapStart, std::optional<std::uint32_t>{1});
        EXPECT_LE(found[1].reads, 2 + 32 + 32);
    }
    {
        ModelDisc disc({{1, 0, 2, 0, {1, 1}}, {2, 2, 100, 0, {}}});
        const auto found = disc.Find();
        ASSERT_EQ(found.size(), 2u);
        for (const std::uint32_t index : found[0].indexes) {
            EXPECT_LT(index, 2u);
        }
        EXPECT_NE(found[0].error.find("INDEX 3"), std::string::npos) << found[0].error;
    }
}

} // namespace
} // namespace kv::device
