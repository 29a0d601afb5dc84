// Drive specs: one line of text to a virtual drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/linux/host_platform.h"
#include "platform/virtual/test_platform.h"
#include "sim/drive_spec.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using platform::DataDirection;
using testing::Exec;
using testing::ReadCd;

const std::vector<std::uint8_t> kInquiry = {0x12, 0, 0, 0, 0x64, 0};
// The command is padded to twelve bytes and has 10 in byte 5, its control byte. Drives accept it
// unless the spec says stricttur.
const std::vector<std::uint8_t> kTestUnitReady = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0};

// Returns the 28 bytes from 8 to 35 of the INQUIRY answer: vendor in 8, product in 16 and revision
// in 4. Shorter names are padded with spaces, which is why the expected texts have gaps in them.
std::string InquiryText(VirtualDrive& drive) {
    const auto answer = Exec(drive, kInquiry, DataDirection::In, 100);
    return std::string(answer.data.begin() + 8, answer.data.begin() + 36);
}

TEST(DriveSpec, BuildsTheDrivesItNames) {
    platform::TestPlatform tp;
    const auto dir = tp.directory();
    std::vector<std::uint8_t> bin(300 * kSectorBytes, 0x5A);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a spec refers to it. The same goes for the sheet below.
    std::ofstream(dir / "x.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), 300 * 2352);
    std::ofstream(dir / "x.cue") << "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";

    struct Case {
        std::string spec;
        // The check returns nothing because an ASSERT may only be used in such a function. A
        // failed one ends that check, and the loop goes on with the next spec.
        std::function<void(VirtualDrive&)> check;
    };
    // Each row gives a spec and what the drive built from it must do. Several checks depend on the
    // order of their commands, because options such as mediachanged, badretries and wrongreads
    // count what the drive has been asked so far.
    const std::vector<Case> cases = {
        {"demo",
         [](VirtualDrive& d) {
             ASSERT_TRUE(d.disc());
             EXPECT_EQ(d.disc()->tracks.size(), 10u);
             EXPECT_EQ(d.disc()->leadOut, 180000u);
             EXPECT_EQ(InquiryText(d), "KESTSIM Virtual CD-ROM  1.00");
             EXPECT_EQ(ReadCd(d, 0, 26).Status(), "GOOD");
         }},
        {"demo,jitter=12,bad=1000-1010,bad=2000,readcmd=d8,seed=3,vendor=PLEXTOR,product=CD-R "
         "PX-W4012A,revision=1.07",
         [](VirtualDrive& d) {
             // The vendor is padded to eight characters and the product to sixteen, giving one
             // space after the first and two after the second.
             EXPECT_EQ(InquiryText(d), "PLEXTOR CD-R PX-W4012A  1.07");
             // With readcmd=d8 the drive knows only that read command, so READ CD is answered as
             // an unknown operation code.
             EXPECT_EQ(ReadCd(d, 0, 1).Status(), "5/20/00");
             const auto d8 = [&](std::uint32_t lba) {
                 // Only the two low bytes of the address are filled in, enough for sectors up to
                 // 65535. The last byte of the count, byte 9, asks for one sector.
                 return Exec(d, {0xD8, 0, 0, 0, testing::B(lba, 8), testing::B(lba, 0), 0, 0, 0, 1, 0, 0},
                             DataDirection::In, 2352);
             };
             // Sector 999 lies just before the first bad range and 2001 just after the second, a
             // range of one sector. Both must still read.
             EXPECT_EQ(d8(999).Status(), "GOOD");
             EXPECT_EQ(d8(1005).Status(), "3/11/00");
             EXPECT_EQ(d8(2000).Status(), "3/11/00");
             EXPECT_EQ(d8(2001).Status(), "GOOD");
         }},
        {"gen:tracks=3,len=4500,data=last",
         [](VirtualDrive& d) {
             const auto disc = d.disc();
             ASSERT_EQ(disc->tracks.size(), 3u);
             // The single length of 4500 holds for all three tracks, so the audio ends at 9000 and
             // the data track starts at 20400 after the session gap.
             EXPECT_EQ(disc->tracks[2].start, 9000u + 11400u);
             EXPECT_EQ(disc->tracks[2].session, 2);
         }},
        {"gen,len=100:200:1m,preemph=2,silence=10-19,discseed=9",
         [](VirtualDrive& d) {
             const auto disc = d.disc();
             ASSERT_EQ(disc->tracks.size(), 3u);
             // The suffix m means minutes: 1m is 60 * 75 = 4500 sectors.
             EXPECT_EQ(disc->tracks[2].length, 4500u);
             // The option counts tracks from 1, so preemph=2 is the entry at index 1.
             EXPECT_EQ(disc->tracks[1].control, kControlPreEmphasis);
             EXPECT_EQ(ReadCd(d, 10, 10).data, std::vector<std::uint8_t>(10 * kSectorBytes, 0));
         }},
        {"cue:" + (dir / "x.cue").string() + ",cache=10,addr=1:2:0",
         [](VirtualDrive& d) {
             EXPECT_EQ(d.disc()->leadOut, 300u);
             // The sheet's path ends at the comma, and what follows is read as options.
             EXPECT_EQ(d.personality().cacheSectors, 10u);
             EXPECT_EQ(d.Address().portNumber, 1);
             EXPECT_EQ(d.Address().targetId, 2);
             EXPECT_EQ(ReadCd(d, 5, 1).data, std::vector<std::uint8_t>(kSectorBytes, 0x5A));
         }},
        {"empty", [](VirtualDrive& d) { EXPECT_EQ(Exec(d, kTestUnitReady).Status(), "2/3A/01"); }},
        {"demo,stricttur",
         [](VirtualDrive& d) {
             // Strict means that the command has to be six zero bytes. The usual padded form fails
             // here, as does a ten-byte one with its last byte set.
             EXPECT_EQ(Exec(d, kTestUnitReady).Status(), "5/24/00");
             EXPECT_EQ(Exec(d, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}).Status(), "5/24/00");
             EXPECT_EQ(Exec(d, {0, 0, 0, 0, 0, 0}).Status(), "GOOD");
         }},
        {"demo,speed=8,timing=0,spinup=10,seek=20,load=30,cache=5",
         [](VirtualDrive& d) {
             const Personality& p = d.personality();
             // Eight times speed comes to 8 * 176 + 5 = 1413 in the drive's own unit.
             EXPECT_EQ(p.maxSpeedKBps, 8u * 176u + 5u);
             EXPECT_FALSE(p.timing);
             EXPECT_EQ(p.spinUpMs, 10u);
             EXPECT_EQ(p.seekMs, 20u);
             EXPECT_EQ(p.loadMs, 30u);
         }},
        {"demo,mediachanged=2,failtoc=1,mcilen=10:300,mcifail,readonly,nodata=bef0,pausefails",
         [](VirtualDrive& d) {
             // With mediachanged=2 the first command succeeds and the second fails with 1110, the
             // Windows error for changed media. A command added before these two would move the
             // failure.
             EXPECT_EQ(Exec(d, kTestUnitReady).Status(), "GOOD");
             EXPECT_EQ(Exec(d, kTestUnitReady).Status(), "OS 1110");
             // The last two bytes ask for 03 24, or 804 bytes: a header of four and room for a
             // hundred entries of eight.
             EXPECT_EQ(Exec(d, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, DataDirection::In, 804).Status(),
                       "3/57/00");
             // The spec sets a length for track 10 as well, but mcifail wins and no length is
             // given.
             EXPECT_FALSE(d.TrackLength(10));
             EXPECT_EQ(d.Open(platform::DeviceAccess::ReadWrite), platform::syserr::kAccessDenied);
             // For nodata=bef0 the read with these flags delivers nothing, so the buffer still has
             // the AA it was filled with.
             EXPECT_EQ(ReadCd(d, 0, 1, 0xF0, 0xAA).data, std::vector<std::uint8_t>(kSectorBytes, 0xAA));
             EXPECT_TRUE(d.personality().pauseFails);
         }},
        {"gen:tracks=2,len=150,tocbytes=13",
         [](VirtualDrive& d) {
             // Cut inside the second entry, the data length still that of the whole table.
             const auto answer = Exec(d, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, DataDirection::In, 804);
             EXPECT_EQ(answer.Status(), "GOOD");
             // Thirteen bytes are the header of four, one whole entry of eight and one byte of the
             // next. The residual reports the 791 that did not come.
             EXPECT_EQ(answer.result.residual, 804u - 13u);
             // The length field counts what follows it: two bytes for the track numbers and three
             // entries of eight, for two tracks and the lead-out. Its value, 26, is more than was
             // delivered, so a reader that trusts it alone would run into bytes never sent.
             EXPECT_EQ(answer.data[1], 2 + 3 * 8);
             EXPECT_EQ(std::vector<std::uint8_t>(answer.data.begin() + 13, answer.data.end()),
                       std::vector<std::uint8_t>(804 - 13, 0));
         }},
        {"gen:tracks=2,len=3000,jitter=20,anchored",
         [](VirtualDrive& d) {
             const auto disc = d.disc();
             // One exact read could be luck with jitter set to 20, so the same sectors are read
             // five times.
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(ReadCd(d, 3000, 4).data, testing::DiscBytes(*disc, 3000, 4));
             }
         }},
        {"gen:tracks=2,len=3000,offset=-6",
         [](VirtualDrive& d) {
             const auto disc = d.disc();
             const auto bytes = testing::DiscBytes(*disc, 3000, 5);
             // An offset of -6 delivers the audio six samples late in the disc's data, 6 * 4 = 24
             // bytes on. Five sectors are fetched so that four shifted ones still fit inside them.
             EXPECT_EQ(ReadCd(d, 3000, 4).data,
                       std::vector<std::uint8_t>(bytes.begin() + 24, bytes.begin() + 24 + 4 * kSectorBytes));
         }},
        {"demo,mcilen=10:300", [](VirtualDrive& d) { EXPECT_EQ(d.TrackLength(10)->seconds, 4u); }},
        {"demo,nodata,badretries=1,bad=5,wrongdata=7",
         [](VirtualDrive& d) {
             // Without a value, nodata covers this flag byte too, not just F0.
             EXPECT_EQ(ReadCd(d, 0, 1, 0x10, 0xAA).data, std::vector<std::uint8_t>(kSectorBytes, 0xAA));
             // One retry is needed: the first read of sector 5 fails and the same read then
             // succeeds.
             EXPECT_EQ(ReadCd(d, 5, 1).Status(), "3/11/00");
             EXPECT_EQ(ReadCd(d, 5, 1).Status(), "GOOD");
         }},
        {"demo,wrongdata=7,wrongreads=1",
         [](VirtualDrive& d) {
             const auto wrong = ReadCd(d, 7, 1).data;
             EXPECT_NE(wrong, ReadCd(d, 7, 1).data); // the second read is right
             EXPECT_EQ(ReadCd(d, 7, 1).data, ReadCd(d, 7, 1).data);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto parsed = ParseDriveSpec(c.spec);
        ASSERT_TRUE(parsed) << parsed.error;
        // The result is dereferenced once for the pointer and once more for the drive, after the
        // ASSERT above has made sure there is one.
        c.check(**parsed.value);
    }
}

TEST(DriveSpec, TimesCountFromTheSpecsCreation) {
    platform::TestPlatform tp;
    // The clock is moved before the drive exists. If the times in the spec were taken as clock
    // readings, the disc would already have been removed and put back by now.
    tp.clock().Advance(7000);
    auto parsed = ParseDriveSpec("demo,removeat=1000,insertat=3000,notready=5000-5500");
    ASSERT_TRUE(parsed) << parsed.error;
    VirtualDrive& drive = **parsed.value;
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "GOOD");
    tp.clock().Advance(1000);
    // At 1000 after creation the disc is gone, and the drive reports no medium.
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "2/3A/01");
    tp.clock().Advance(2000);
    // At 3000 the disc is back. The drive says so once, as a unit attention, and the next command
    // already succeeds.
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "6/28/00");
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "GOOD");
    tp.clock().Advance(2000);
    // At 5000 the not-ready window opens.
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "2/04/01");
    tp.clock().Advance(500);
    // The end of the window is not part of it: at exactly 5500 the drive is ready again.
    EXPECT_EQ(Exec(drive, kTestUnitReady).Status(), "GOOD");
}

TEST(DriveSpec, RefusesWhatItCannotBuild) {
    platform::TestPlatform tp;
    struct Case {
        std::string spec;
        std::string message;
    };
    // Several rows sit right at a limit, such as offset 5001 or speed 0. The sheet in the row with
    // tracks=3 does not exist either, yet the complaint is about the option, so options are
    // checked before the sheet is opened. The row with one track and data=last passes as text and
    // is refused by the layout's own rule.
    const std::vector<Case> cases = {
        {"", "unknown disc ''"},
        {"floppy", "unknown disc 'floppy'"},
        {"demo,jitter=x", "bad value 'x' for jitter"},
        {"demo,jitter", "jitter needs a value"},
        {"demo,offset=5001", "bad value '5001' for offset"},
        {"demo,frob=1", "unknown option 'frob'"},
        {"demo,bad=10-5", "bad value '10-5' for bad"},
        {"demo,wrongreads=-1", "bad value '-1' for wrongreads"},
        {"demo,vendor=TOOLONGVENDOR", "vendor takes up to 8 characters"},
        {"demo,readcmd=be10|zz", "bad value 'be10|zz' for readcmd"},
        {"demo,addr=1:2", "bad value '1:2' for addr"},
        {"demo,speed=0", "bad value '0' for speed"},
        {"demo,timing=2", "bad value '2' for timing"},
        {"demo,repeat=10-20", "bad value '10-20' for repeat"},
        {"cue:", "needs the path of a cue sheet"},
        {"cue:/nonexistent/disc.cue", "/nonexistent/disc.cue: cannot read the cue sheet"},
        {"cue:/nonexistent/disc.cue,tracks=3", "tracks applies to generated discs only"},
        {"gen:tracks=3,len=1:2", "2 lengths for 3 tracks"},
        {"gen:len=0", "bad value '0' for len"},
        {"gen:tracks=1,data=last", "at least two tracks"},
        {"empty,insertat=5", "insertat needs a disc"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseDriveSpec(c.spec);
        EXPECT_FALSE(parsed) << c.spec;
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << c.spec << " -> " << parsed.error;
    }
}

// The host composition attaches the drives KV_DRIVES names through the
// factory (no test platform installed here).
TEST(DriveSpec, HostConfigurationAttachesVirtualDrives) {
    ::setenv("KV_DRIVES", "gen:tracks=2;demo,vendor=SECOND;bogus;demo,addr=0:1:0", 1);
    // The factory is in place before the platform's devices are asked for, since the drives named
    // in the variable are built through it.
    InstallVirtualDriveFactory();
    platform::Devices* devices = platform::Current().devices;
    ASSERT_NE(devices, nullptr);
    std::vector<std::shared_ptr<VirtualDrive>> found;
    // Which letters the drives get is left open here, so all from D to Z are tried. The cast gives
    // null for an empty letter and for a drive of another kind, and both are passed over.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (auto drive = std::dynamic_pointer_cast<VirtualDrive>(devices->DriveAt(letter))) {
            found.push_back(drive);
        }
    }
    // Two of the four entries are faulty. They are reported further down and do not keep the
    // others from being attached.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->disc()->tracks.size(), 2u);
    EXPECT_EQ(found[1]->personality().vendor, "SECOND");
    // Neither named an address: each has one of its own.
    EXPECT_EQ(found[0]->Address().targetId, 0);
    EXPECT_EQ(found[1]->Address().targetId, 1);
    const auto errors = platform::HostDriveSpecErrors();
    ASSERT_EQ(errors.size(), 2u);
    // The second drive was given 0:1:0 without asking for it, so the last entry, which names that
    // address, comes too late.
    EXPECT_EQ(errors[1], "demo,addr=0:1:0: drive spec 'demo,addr=0:1:0': address 0:1:0 is taken by drive E:");
    ::unsetenv("KV_DRIVES");
}

// Drives named without addr= get addresses of their own; an address that a
// drive of the table already has is refused, since a manager would only
// ever see one of the two.
TEST(DriveSpec, DrivesJoiningATableGetDistinctAddresses) {
    platform::TestPlatform tp;
    // Each drive is attached before the next spec is parsed, because free addresses are chosen by
    // looking at the table. After a failure the lambda returns null, and the ASSERT behind the
    // four calls stops the test.
    const auto join = [&](const char* spec) -> std::shared_ptr<VirtualDrive> {
        auto parsed = ParseDriveSpec(spec, &tp.devices());
        if (!parsed) {
            ADD_FAILURE() << parsed.error;
            return nullptr;
        }
        // Attach returns the drive letter, with 0 meaning that none was given.
        EXPECT_NE(tp.devices().Attach(*parsed.value), 0);
        return *parsed.value;
    };
    const auto first = join("demo");
    const auto second = join("gen:tracks=2");
    const auto third = join("demo,addr=0:5:0");
    const auto fourth = join("demo");
    ASSERT_TRUE(first && second && third && fourth);
    EXPECT_EQ(first->Address().targetId, 0);
    EXPECT_EQ(second->Address().targetId, 1);
    EXPECT_EQ(third->Address().targetId, 5);
    // The lowest free target is taken. After 0, 1 and 5 that is 2, so an address named in a spec
    // does not move the count on to 6.
    EXPECT_EQ(fourth->Address().targetId, 2);
    for (const auto& drive : {first, second, third, fourth}) {
        EXPECT_EQ(drive->Address().portNumber, 0);
        EXPECT_EQ(drive->Address().lun, 0);
    }

    const auto taken = ParseDriveSpec("demo,addr=0:1:0", &tp.devices());
    EXPECT_FALSE(taken);
    // The address belongs to the second drive, which was never given it by name. Addresses chosen
    // automatically block later ones just the same.
    EXPECT_EQ(taken.error, "drive spec 'demo,addr=0:1:0': address 0:1:0 is taken by drive E:");
    // Without a table the address is the one the drive spec names (or 0:0:0).
    EXPECT_TRUE(ParseDriveSpec("demo,addr=0:1:0"));
}

// The managers scan ports 0 up to the number of ports in use (port 0
// always counted), targets 0 to 7 and LUNs 0 to 7: an address beyond them
// would make a drive no scan lists, so it is refused, naming the reach.
TEST(DriveSpec, AnAddressNoScanReachesIsRefused) {
    platform::TestPlatform tp;
    // The reach depends on the table: with nothing attached it covers ports 0 to 1, and with a
    // drive on port 1 it covers 0 to 2. Port 2 is therefore refused in the first row and accepted
    // in the fourth. Target and LUN have the fixed limit of 7.
    const struct {
        const char* already; // a drive of the table first, or nullptr
        const char* spec;
        const char* error; // empty: accepted
    } cases[] = {
        {nullptr, "demo,addr=2:0:0",
         "drive spec 'demo,addr=2:0:0': address 2:0:0 is beyond the drive scan, which covers ports 0 to 1 "
         "(one past the highest port in use), targets 0 to 7 and LUNs 0 to 7"},
        {nullptr, "demo,addr=0:8:0",
         "drive spec 'demo,addr=0:8:0': address 0:8:0 is beyond the drive scan, which covers ports 0 to 1 "
         "(one past the highest port in use), targets 0 to 7 and LUNs 0 to 7"},
        {nullptr, "demo,addr=1:7:7", ""},
        {"demo,addr=1:0:0", "demo,addr=2:3:0", ""},
        {"demo,addr=1:0:0", "demo,addr=3:0:0",
         "drive spec 'demo,addr=3:0:0': address 3:0:0 is beyond the drive scan, which covers ports 0 to 2 "
         "(one past the highest port in use), targets 0 to 7 and LUNs 0 to 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        // Zero stands for no drive attached in this round.
        char attached = 0;
        if (c.already != nullptr) {
            auto first = ParseDriveSpec(c.already, &tp.devices());
            ASSERT_TRUE(first) << first.error;
            attached = tp.devices().Attach(*first.value);
        }
        const auto parsed = ParseDriveSpec(c.spec, &tp.devices());
        // The whole message is compared, and for an accepted spec it must be empty.
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(static_cast<bool>(parsed), std::string(c.error).empty());
        // The table has to be empty again for the next row. Two rows attach a drive at 1:0:0, and
        // the second would otherwise find its address taken.
        if (attached != 0) {
            tp.devices().Detach(attached);
        }
    }
}

} // namespace
} // namespace kv::sim
