// Sectors that a drive delivers with good status but different bytes on
// every read, under the synchronised PARANOID preset: they are found where
// they are, replaced (or cut) one by one, and nothing good beside them is.
#include "extract/streaming.h"
#include "extract/track_to_file.h"
#include "tests/extract/extract_fixture.h"

namespace kv::extract {
namespace {

using testing::kSector;

class UnconfirmedSectorsTest : public testing::ExtractTest {};

// PARANOID reads a plain block [0, 6), then synchronised blocks of 3 sectors
// (6 read from 3 before each): every block is the tail that the next one
// searches for, so blocks start at 6, 9, ... 99, 102.
// Each range below is wrong on the disc; the raw grab must equal the disc
// with exactly that range silenced or cut, and the program finds each
// replaced sector by the run of retries at its place in the file.
TEST_F(UnconfirmedSectorsTest, WrongSectorsAndOnlyThoseAreReplacedWhereTheyAre) {
    // With jitter, each read lands a few samples off (the first, at the
    // track's start, exactly): the sector reads must align to agree. A
    // second track lets the last block read past the first one's end, so
    // that no retry there comes into the count.
    struct Case {
        sim::SectorRange wrong;
        int jitter;
        const char* where;
    } cases[] = {
        {{100, 102}, 0, "two sectors of a tail and the next block's first"},
        {{101, 101}, 0, "a tail's middle sector"},
        {{99, 99}, 0, "a tail's first sector"},
        {{105, 112}, 0, "a tail and most of the two blocks after it"},
        {{100, 102}, 4, "two sectors of a tail and the next block's first, jittering"},
        {{105, 112}, 4, "a tail and most of the two blocks after it, jittering"},
    };
    constexpr std::int32_t kRetries = 2;
    for (const Case& c : cases) {
        for (const std::int32_t action : {component::SILENCE, component::CUT}) {
            for (const std::uint32_t seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(::testing::Message() << c.where << ", action " << action << ", seed " << seed);
                sim::Faults faults;
                faults.wrongData = {c.wrong};
                faults.seed = seed;
                faults.jitterSamples = c.jitter;
                faults.jitterAnchored = true;
                Start({.lengths = {300, 50}, .faults = faults, .readType = component::CDRT_ATAPI2});
                ASSERT_EQ(PutGrabModePreset(core(), component::PARANOID), 0);
                state().spinUpTime = 0;
                state().safeMode = 0;
                state().onErrorRetries = kRetries;
                state().onErrorAction = action;
                ASSERT_EQ(GrabTrackToRaw(core(), u"w"), 0);
                const auto bytes = ReadFile("w.raw");

                auto expected = DiscBytes(0, 300);
                const auto from = expected.begin() + c.wrong.first * kSector;
                const auto to = expected.begin() + (c.wrong.last + 1) * kSector;
                if (action == component::SILENCE) {
                    std::fill(from, to, std::uint8_t{0});
                } else {
                    expected.erase(from, to);
                }
                ASSERT_EQ(bytes.size(), expected.size());
                EXPECT_TRUE(bytes == expected);
                EXPECT_EQ(sink.grabRetries, kRetries * static_cast<int>(c.wrong.last - c.wrong.first + 1));
                TearDownDrive();
            }
        }
    }
}

} // namespace
} // namespace kv::extract
