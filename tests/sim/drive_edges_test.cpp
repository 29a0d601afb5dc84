// What a drive can read at the disc's edges and what it says of its
// errors: over-reading into the lead-in and lead-out (overread=N), and C2
// error pointers (c2=none|blind|exact).
#include <gtest/gtest.h>

#include "platform/virtual/test_platform.h"
#include "sim/drive_spec.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using testing::DiscBytes;
using testing::GeneratedDisc;
using testing::ReadCd;
using testing::ShiftedDiscBytes;

using Bytes = std::vector<std::uint8_t>;

// All tests here use one disc of two tracks, sectors 0 to 299 and 300 to 499, and vary only the
// drive around it.
class Edges : public ::testing::Test {
protected:
    Edges() : disc_(GeneratedDisc({300, 200})) {} // lead-out at 500

    // Each call replaces the drive in drive_, so a reference from an earlier call must not be used
    // after the next one. The new drive starts from the same disc with no state carried over.
    VirtualDrive& Make(Personality personality = {}, Faults faults = {}) {
        drive_ = std::make_shared<VirtualDrive>(disc_, personality, faults);
        return *drive_;
    }

    // Declared first, so it exists before the drive is made and is destroyed after it.
    platform::TestPlatform tp_;
    Disc disc_;
    std::shared_ptr<VirtualDrive> drive_;
};

// One read and the answers expected from a drive with and without reach. A status is either GOOD
// or sense key, code and qualifier in hex; 5/21/00 is an illegal request for an address out of
// range.
struct EdgeRead {
    std::int32_t lba; // negative: the lead-in
    std::uint32_t count;
    const char* withReach10;
    const char* withoutReach;
};

// A reach of 10 opens sectors -10 to 509, and a read must fit in entirely. The row 505 with 6
// sectors ends at 510 and is refused as a whole, not cut short.
constexpr EdgeRead kEdgeReads[] = {
    {-5, 10, "GOOD", "5/21/00"},    // from the lead-in into track 1
    {-10, 10, "GOOD", "5/21/00"},   // all of the reach
    {-11, 1, "5/21/00", "5/21/00"}, // one sector beyond it
    {495, 10, "GOOD", "5/21/00"},   // from the last track into the lead-out
    {500, 10, "GOOD", "5/21/00"},   // the lead-out alone
    {505, 6, "5/21/00", "5/21/00"}, // its last sector beyond the reach
    {250, 5, "GOOD", "GOOD"},       // the disc itself, as always
};

TEST_F(Edges, OverReadReachesIntoTheLeadInAndTheLeadOut) {
    // The offsets have both signs and exceed one sector of 588 samples, so the shift crosses
    // sector borders. The statuses in the table must not depend on them.
    for (const int offset : {-1234, 0, 667}) {
        for (const std::uint32_t reach : {10u, 0u}) {
            Personality personality;
            personality.overReadSectors = reach;
            Faults faults;
            faults.readOffset = offset;
            VirtualDrive& drive = Make(personality, faults);
            for (const EdgeRead& r : kEdgeReads) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", reach " + std::to_string(reach) +
                             ", lba " + std::to_string(r.lba));
                // The command carries the address as 32 unsigned bits, so -5 travels as FFFFFFFB.
                const testing::Answer read = ReadCd(drive, static_cast<std::uint32_t>(r.lba), r.count);
                ASSERT_EQ(read.Status(), reach > 0 ? r.withReach10 : r.withoutReach);
                // The expected data starts at sample lba * 588 - offset. For lba -5 and offset 667
                // that is -2940 - 667 = -3607, which is why the sum is made in a signed 64-bit
                // type.
                if (read.Good()) {
                    // Silence off the disc, the disc's audio shifted by the offset on it.
                    EXPECT_EQ(read.data,
                              ShiftedDiscBytes(disc_, std::int64_t{r.lba} * 588 - offset, r.count));
                }
            }
        }
    }
}

TEST_F(Edges, AnOverReadStillMeetsTheDiscsFaults) {
    Personality personality;
    personality.overReadSectors = 10;
    Faults faults;
    // The first and the last sector of the disc are bad, the two that a read across an edge must
    // touch. The reads of five sectors further down stop just short of them and succeed.
    faults.bad = {{0, 0}, {499, 499}};
    VirtualDrive& drive = Make(personality, faults);
    EXPECT_EQ(ReadCd(drive, static_cast<std::uint32_t>(-5), 10).Status(), "3/11/00");
    EXPECT_EQ(ReadCd(drive, 495, 10).Status(), "3/11/00");
    EXPECT_EQ(ReadCd(drive, static_cast<std::uint32_t>(-5), 5).Status(), "GOOD");
    EXPECT_EQ(ReadCd(drive, 500, 5).Status(), "GOOD");
}

TEST_F(Edges, OverReadGivesPlainAudioOnly) {
    Personality personality;
    personality.overReadSectors = 10;
    VirtualDrive& drive = Make(personality);
    // Sectors 500 and 501 lie within the reach, but asking for C2 data as well rules them out. The
    // next read uses the same flags inside the disc, so the refusal comes from the edge and not
    // from the flags.
    EXPECT_EQ(ReadCd(drive, 498, 4, 0xF2).Status(), "5/21/00"); // with C2 pointers
    EXPECT_EQ(ReadCd(drive, 498, 2, 0xF2).Status(), "GOOD");
}

// READ CD of two sectors, the second with wrong data, byte 9 with the C2 field.
struct C2Case {
    const char* name;
    C2Pointers c2;
    std::uint8_t flags;
    const char* status;
    std::uint8_t c2Wrong; // each C2 byte of the wrong sector (the clean one's are 0)
    // C2 data has one bit for each of the 2352 bytes of a sector, so 294 bytes. The longer form
    // adds a block error byte and a pad byte, making 296.
    std::uint32_t c2Bytes;
};

TEST_F(Edges, C2PointersMarkTheWrongBytesOnlyWhereTheDriveHasThem) {
    const C2Case cases[] = {
        {"blind: the field read, no error ever marked", C2Pointers::Blind, 0xF2, "GOOD", 0x00, 294},
        {"exact: every wrong byte marked", C2Pointers::Exact, 0xF2, "GOOD", 0xFF, 294},
        {"exact, with the block error byte", C2Pointers::Exact, 0xF4, "GOOD", 0xFF, 296},
        {"none: the field refused", C2Pointers::None, 0xF2, "5/24/00", 0, 294},
        {"none, the other form", C2Pointers::None, 0xF4, "5/24/00", 0, 296},
    };
    for (const C2Case& c : cases) {
        SCOPED_TRACE(c.name);
        Personality personality;
        personality.c2 = c.c2;
        Faults faults;
        faults.wrongData = {{301, 301}};
        VirtualDrive& drive = Make(personality, faults);
        // The C2 field follows directly after each sector's audio, so the second sector starts
        // 2352 + 294 = 2646 bytes into the answer, or 2648 in the longer form.
        const std::uint32_t sector = kSectorBytes + c.c2Bytes;
        // Bytes 2 to 5 hold the address, 01 2C being 300, and bytes 6 to 8 the count of two.
        // Sector 300 is clean and 301 has the wrong data.
        const testing::Answer read = testing::Exec(drive, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 2, c.flags, 0, 0},
                                                   platform::DataDirection::In, 2 * sector, 0xEE);
        ASSERT_EQ(read.Status(), c.status);
        if (!read.Good()) {
            EXPECT_EQ(ReadCd(drive, 300, 2).Status(), "GOOD") << "a plain READ CD still reads";
            continue;
        }
        const Bytes clean = DiscBytes(disc_, 300, 1);
        // Only the audio of the first sector is compared, since the range is as long as the clean
        // data and the answer goes on with C2 bytes.
        EXPECT_TRUE(std::equal(clean.begin(), clean.end(), read.data.begin()));
        for (std::uint32_t i = 0; i < 294; ++i) {
            ASSERT_EQ(read.data[kSectorBytes + i], 0) << "clean sector, C2 byte " << i;
            ASSERT_EQ(read.data[sector + kSectorBytes + i], c.c2Wrong) << "wrong sector, C2 byte " << i;
        }
        if (c.c2Bytes == 296) {
            EXPECT_EQ(read.data[kSectorBytes + 294], 0);
            EXPECT_EQ(read.data[sector + kSectorBytes + 294], c.c2Wrong) << "block error byte";
            EXPECT_EQ(read.data[sector + kSectorBytes + 295], 0) << "pad byte";
        }
    }
}

TEST(DriveEdgeOptions, TheSpecSetsThemAndRefusesBadValues) {
    platform::TestPlatform tp;
    const auto drive = ParseDriveSpec("gen,overread=150,c2=exact");
    ASSERT_TRUE(drive) << drive.error;
    // The parse result holds a pointer to the drive, so it takes one dereference for the result
    // and one for the pointer.
    EXPECT_EQ((*drive.value)->personality().overReadSectors, 150u);
    EXPECT_EQ((*drive.value)->personality().c2, C2Pointers::Exact);
    const auto plain = ParseDriveSpec("gen");
    ASSERT_TRUE(plain) << plain.error;
    EXPECT_EQ((*plain.value)->personality().overReadSectors, 0u);
    EXPECT_EQ((*plain.value)->personality().c2, C2Pointers::Blind);
    // The reach may be 0 to 150, so -1 and 151 are the nearest values outside. Both options also
    // refuse to stand without a value.
    for (const char* spec :
         {"gen,overread=-1", "gen,overread=151", "gen,overread", "gen,c2=maybe", "gen,c2"}) {
        SCOPED_TRACE(spec);
        const auto refused = ParseDriveSpec(spec);
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.error.find("drive spec"), std::string::npos) << refused.error;
    }
}

} // namespace
} // namespace kv::sim
