/*
 * Checks the two numbers derived from a disc's table of contents: the CDDB identifier and the
 * cdplayer.ini number. The fixtures build a table from frame offsets or whole seconds,
 * DiscIdFromToc and IniDiscIdFromToc calculate from that table, and ComputeDiscId and
 * ComputeIniDiscId first read it from a source. Expected values are published identifiers or sums
 * worked out by hand. A refused or unreadable table must give zeros instead of leftovers.
 */
#include "metadata/disc_id.h"

#include <gtest/gtest.h>

#include "tests/metadata/toc_fixtures.h"

namespace kv::metadata {
namespace {

using testing::ExampleToc;
using testing::FixedToc;
using testing::MsfToc;
using testing::SecondsToc;

// Offsets are in frames, 75 to the second, and include the two seconds before the first track,
// which is why the lists begin with 150.
struct PublishedDisc {
    const char* name;
    std::vector<int> offsets;
    int leadOut;
    std::uint32_t discId;
};

// Ids that libcddb, libdiscid and the CDDB service published for these tables.
TEST(DiscId, MatchesPublishedIdentifiers) {
    const std::vector<PublishedDisc> discs = {
        {"Mezzanine",
         {150, 28615, 51027, 75835, 102620, 121460, 148977, 175697, 204322, 231082, 268002},
         287000,
         0x920ef00b},
        {"libdiscid test disc",
         {150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
          148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750},
         303602,
         0x370fce16},
        {"three-track example", {150, 14270, 34945}, 54005, 0x1b02ce03},
    };
    for (const PublishedDisc& disc : discs) {
        SCOPED_TRACE(disc.name);
        DiscIdRecord record;
        ASSERT_TRUE(DiscIdFromToc(MsfToc(1, disc.offsets, disc.leadOut), record));
        // The record keeps a signed number, so an identifier such as 0x920ef00b is negative there
        // and has to be cast before comparing. For the three-track disc the starts are 2, 190 and
        // 465 s, whose digit sums 2 + 10 + 15 give 27 = 0x1B; 720 - 2 = 718 = 0x02CE seconds and 3
        // tracks complete 0x1B02CE03.
        EXPECT_EQ(static_cast<std::uint32_t>(record.discId), disc.discId);
        ASSERT_EQ(record.numTracks, static_cast<int>(disc.offsets.size()));
        for (int k = 0; k < record.numTracks; ++k) {
            EXPECT_EQ(record.TrackOffset(k), disc.offsets[static_cast<std::size_t>(k)]);
        }
    }
}

TEST(DiscId, ExampleRecordLayout) {
    FixedToc toc(ExampleToc());
    DiscIdRecord record;
    record.slots.fill(77); // must be zeroed by the computation
    ASSERT_EQ(ComputeDiscId(toc, record), kStatusOk);
    EXPECT_EQ(record.discId, 453168643);
    EXPECT_EQ(record.numTracks, 3);
    // The slots hold the track offsets in order, directly followed by the total seconds.
    const std::array<std::int32_t, 4> expected = {150, 14270, 34945, 718};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.slots[i], expected[i]);
    }
    for (std::size_t i = 4; i < record.slots.size(); ++i) {
        EXPECT_EQ(record.slots[i], 0) << i;
    }
    // The sum of the track starts packed as minute, second and frame bytes: 0x000200 + 0x030A14 +
    // 0x072D46 = 0x0A395A.
    EXPECT_EQ(ComputeIniDiscId(toc), 0x0A395Au);
    EXPECT_EQ(toc.reads, 2); // each computation reads afresh
}

TEST(DiscId, ChecksumWrapsAtModulus255AndHighBitGivesNegativeId) {
    struct Case {
        const char* name;
        std::vector<int> seconds;
        int leadOut;
        std::int32_t discId;
    };
    // Digit sums 2+23+24+25+26+27+27+28+28+29 = 239, then 16 or 17 more.
    const std::vector<int> base = {2, 599, 699, 799, 899, 999, 1899, 1999, 2899, 2999};
    auto with = [&](int last) {
        std::vector<int> s = base;
        s.push_back(last);
        return s;
    };
    // In the first two cases 3200 - 2 = 3198 = 0x0C7E and 11 tracks = 0x0B fill the low three
    // bytes, so just the top byte differs. In the third, 0xA5 sets the sign bit, and 0xA50C2D0D
    // read as signed is -1525928691.
    const std::vector<Case> cases = {
        {"sum 255 gives checksum 0", with(3094), 3200, static_cast<std::int32_t>(0x000C7E0Bu)},
        {"sum 256 gives checksum 1", with(3095), 3200, static_cast<std::int32_t>(0x010C7E0Bu)},
        // 2+19+20+21+22+23+24+7+8+9+1+2+7 = 165 = 0xA5; 3119 - 2 = 3117 = 0x0C2D.
        {"checksum 165 is negative",
         {2, 199, 299, 399, 499, 599, 699, 700, 800, 900, 1000, 1001, 1006},
         3119,
         -1525928691},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscIdRecord record;
        ASSERT_TRUE(DiscIdFromToc(SecondsToc(c.seconds, c.leadOut), record));
        EXPECT_EQ(record.discId, c.discId);
    }
}

TEST(DiscId, FramesDroppedBeforeSubtractingTotalSeconds) {
    // 2 s + 74 frames to 100 s + 0 frames: 98 s, not 97.
    DiscIdRecord record;
    // 224 is 2 * 75 + 74. Subtracting frames first would give 7276, which is 97 whole seconds.
    ASSERT_TRUE(DiscIdFromToc(MsfToc(1, {224}, 7500), record));
    EXPECT_EQ(record.TotalSeconds(), 98);
    // The mask removes the checksum byte and leaves seconds and track count.
    EXPECT_EQ(record.discId & 0xFFFFFF, 98 << 8 | 1);
}

TEST(DiscId, DataTrackCountsForCddbButNotForIni) {
    // Track 3 is data: it enters numTracks, offsets and checksum only.
    const device::TocRecord mixed = MsfToc(1, {150, 14270, 34945}, 54005, {3});
    DiscIdRecord record;
    ASSERT_TRUE(DiscIdFromToc(mixed, record));
    EXPECT_EQ(record.discId, 0x1B02CE03);
    EXPECT_EQ(IniDiscIdFromToc(mixed), 0x000200u + 0x030A14u);

    // A data first track (CD-Extra style first data) is skipped the same way.
    EXPECT_EQ(IniDiscIdFromToc(MsfToc(1, {150, 14270, 34945}, 54005, {1})), 0x030A14u + 0x072D46u);
}

TEST(DiscId, FirstTrackAboveOneUsesEntriesInOrder) {
    DiscIdRecord record;
    // Tracks numbered 5 to 7 must give the same results as 1 to 3, so positions count and track
    // numbers do not.
    ASSERT_TRUE(DiscIdFromToc(MsfToc(5, {150, 14270, 34945}, 54005), record));
    EXPECT_EQ(record.discId, 0x1B02CE03);
    EXPECT_EQ(record.TotalSeconds(), 718);
    EXPECT_EQ(IniDiscIdFromToc(MsfToc(5, {150, 14270, 34945}, 54005)), 0x0A395Au);
}

TEST(DiscId, UnreadableOrCorruptTableGivesNoNumbers) {
    FixedToc unreadable(ExampleToc());
    unreadable.readable = false;
    DiscIdRecord record;
    // A value set beforehand shows that a failed read clears the record.
    record.discId = 5;
    EXPECT_EQ(ComputeDiscId(unreadable, record), kStatusFailed);
    EXPECT_EQ(record.discId, 0);
    EXPECT_EQ(record.numTracks, 0);
    EXPECT_EQ(ComputeIniDiscId(unreadable), 0u);

    // Counts a drive can't mean: last below first, or more than 99 tracks
    // (which would index past the descriptors).
    device::TocRecord backwards = ExampleToc();
    backwards.firstTrack = 3;
    backwards.lastTrack = 1;
    device::TocRecord tooMany = ExampleToc();
    tooMany.firstTrack = 0;
    tooMany.lastTrack = 0xAA;
    for (const device::TocRecord& toc : {backwards, tooMany}) {
        EXPECT_FALSE(DiscIdFromToc(toc, record));
        EXPECT_EQ(record.discId, 0);
        EXPECT_EQ(IniDiscIdFromToc(toc), 0u);
    }
}

TEST(DiscId, NinetyNineTracksFillTheRecordToItsLastDescriptor) {
    // 99 tracks put the lead-out in the record's last descriptor, and
    // totalSeconds in the last slot it can take.
    std::vector<int> offsets;
    for (int k = 0; k < 99; ++k) {
        offsets.push_back(150 + k * 750); // 10 s apart
    }
    // The lead-out is at 992 s and 74 frames; dropping the frames and taking off 2 s leaves 990.
    const device::TocRecord toc = MsfToc(1, offsets, 150 + 99 * 750 + 74);
    DiscIdRecord record;
    ASSERT_TRUE(DiscIdFromToc(toc, record));
    EXPECT_EQ(record.numTracks, 99);
    EXPECT_EQ(record.TrackOffset(98), 150 + 98 * 750);
    EXPECT_EQ(record.TotalSeconds(), 990);
    EXPECT_EQ(record.discId & 0xFFFFFF, 990 << 8 | 99);
    EXPECT_NE(IniDiscIdFromToc(toc), 0u);

    // Numbered from 0, the same 99 descriptors claim 100 tracks: refused.
    device::TocRecord fromZero = toc;
    fromZero.firstTrack = 0;
    EXPECT_FALSE(DiscIdFromToc(fromZero, record));
    EXPECT_EQ(IniDiscIdFromToc(fromZero), 0u);
}

TEST(DiscId, DigitSums) {
    const std::vector<std::pair<int, int>> cases = {{0, 0}, {2, 2}, {190, 10}, {465, 15}, {3599, 26}};
    for (auto [value, sum] : cases) {
        EXPECT_EQ(DigitSum(value), sum) << value;
    }
}

} // namespace
} // namespace kv::metadata
