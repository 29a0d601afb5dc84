// The MMC interpreter, driven with raw command blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

#include "platform/linux/host_services.h"
#include "platform/virtual/test_platform.h"
#include "sim/cue_image.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using platform::DataDirection;
using testing::Answer;
using testing::B;
using testing::DiscBytes;
using testing::Exec;
using testing::GeneratedDisc;
using testing::ReadCd;
using testing::RunOut;
using testing::ShiftedDiscBytes;

using Bytes = std::vector<std::uint8_t>;

// Iterator arithmetic is unchecked, so n must not exceed bytes.size(). The callers pass answers
// whose buffers they sized themselves.
Bytes Prefix(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// Command blocks exactly as the device layer sends them.
const Bytes kReadTocLba = {0x43, 0x00, 0x00, 0, 0, 0, 0x00, 0x03, 0x24, 0x00};
// Differs from the LBA form by bit 0x02 in byte 1, which asks for minute, second and frame
// addresses. The allocation length 0x0324 is 804 bytes: a 4-byte header and room for 100
// descriptors of 8 bytes.
const Bytes kReadTocMsf = {0x43, 0x02, 0x00, 0, 0, 0, 0x00, 0x03, 0x24, 0x00};
// TEST UNIT READY is a 6-byte command, sent here padded to 12 and to 10 bytes. The 0x10 sits at
// byte 5 in one and at byte 9 in the other, and the drive has to take both.
const Bytes kTestUnitReady12 = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0};
const Bytes kTestUnitReady10 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
const Bytes kInquiry = {0x12, 0, 0, 0, 0x64, 0};
// The list length 0x0C covers a 4-byte mode header and one 8-byte block descriptor, with no mode
// page behind them.
const Bytes kModeSelect12 = {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00};
// Byte 3 announces the 8-byte block descriptor, whose last three bytes are the block length:
// 0x000930 is 2352, a whole audio sector.
const Bytes kPrepareRead10 = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30};
// Same layout as above, but with density 0x53 in byte 4 and block length 0x000800, which is 2048.
const Bytes kRestoreBlockLength = {0, 0, 0, 8, 0x53, 0, 0, 0, 0, 0, 0x08, 0x00};

// Fixture whose default disc has tracks of 4500, 6000 and 3000 sectors, so they start at 0, 4500
// and 10500 and the lead-out is at 13500. The sector numbers in the tests follow from this. Time
// is virtual unless a test swaps the platform's clock.
class Drive : public ::testing::Test {
protected:
    Drive() : disc_(GeneratedDisc({4500, 6000, 3000})) {}

    // Builds a new drive from the current disc_, so a test that wants another disc assigns disc_
    // first. The fixture lets go of the previous drive here; don't use a reference from an earlier
    // Make afterwards.
    VirtualDrive& Make(Personality personality = {}, Faults faults = {}) {
        drive_ = std::make_shared<VirtualDrive>(disc_, personality, faults);
        return *drive_;
    }

    // Virtual milliseconds so far. Tests compare differences, because earlier commands have
    // already moved the clock.
    std::uint64_t Elapsed() { return tp_.clock().Elapsed(); }

    // Declared before drive_, so it is built first and destroyed last. The drive is given no
    // clock, yet its waiting shows on this platform's clock, so the platform has to be there for
    // as long as the drive is.
    platform::TestPlatform tp_;
    Disc disc_;
    std::shared_ptr<VirtualDrive> drive_;
};

TEST_F(Drive, ReadTocInBothAddressForms) {
    VirtualDrive& drive = Make();
    const Answer lba = Exec(drive, kReadTocLba, DataDirection::In, 804);
    ASSERT_EQ(lba.Status(), "GOOD");
    // The length field 0x0022 is 34 and does not count its own two bytes: first and last track
    // number, then four descriptors of 8 bytes. The whole answer is therefore 36 bytes.
    const Bytes lbaBytes = {0x00, 0x22, 0x01, 0x03,                          //
                            0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // track 1 at 0
                            0x00, 0x10, 0x02, 0x00, 0x00, 0x00, 0x11, 0x94,  // track 2 at 4500
                            0x00, 0x10, 0x03, 0x00, 0x00, 0x00, 0x29, 0x04,  // track 3 at 10500
                            0x00, 0x10, 0xAA, 0x00, 0x00, 0x00, 0x34, 0xBC}; // lead-out at 13500
    EXPECT_EQ(Prefix(lba.data, 36), lbaBytes);
    EXPECT_EQ(lba.result.residual, 804u - 36u);

    const Answer msf = Exec(drive, kReadTocMsf, DataDirection::In, 804);
    ASSERT_EQ(msf.Status(), "GOOD");
    // MSF addresses include the 150 frames that come before LBA 0. Track 2 gives 4500 + 150 = 4650
    // frames, at 75 a second 62 seconds, so 01:02:00.
    const Bytes msfBytes = {0x00, 0x22, 0x01, 0x03,                          //
                            0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,  // 00:02:00
                            0x00, 0x10, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00,  // 01:02:00
                            0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x16, 0x00,  // 02:22:00
                            0x00, 0x10, 0xAA, 0x00, 0x00, 0x03, 0x02, 0x00}; // 03:02:00
    EXPECT_EQ(Prefix(msf.data, 36), msfBytes);
}

// With the data track last, it moves into a second session. The gap between sessions is 11400
// sectors, so track 3 starts at 10500 + 11400 = 21900 instead of 10500.
TEST_F(Drive, ReadTocOfAnEnhancedDiscAndItsLimits) {
    disc_ = GeneratedDisc({4500, 6000, 3000}, GeneratedDiscLayout::Data::Last);
    VirtualDrive& drive = Make();
    const Answer full = Exec(drive, kReadTocLba, DataDirection::In, 804);
    // Control byte 0x14 marks a data track, where the audio tracks have 0x10. The lead-out carries
    // the same control as the last track.
    const Bytes tail = {0x00, 0x14, 0x03, 0x00, 0x00, 0x00, 0x55, 0x8C,  // data track at 21900
                        0x00, 0x14, 0xAA, 0x00, 0x00, 0x00, 0x61, 0x44}; // lead-out at 24900
    // Skips the 4-byte header and the descriptors of tracks 1 and 2, 4 + 2 * 8 = 20.
    EXPECT_EQ(Bytes(full.data.begin() + 20, full.data.begin() + 36), tail);

    // The allocation length caps the transfer, not the length field.
    const Answer cut = Exec(drive, {0x43, 0, 0, 0, 0, 0, 0, 0x00, 0x0C, 0}, DataDirection::In, 804, 0xEE);
    // The length field still says 0x22, the full 34 bytes, so a host can see that its 12-byte
    // allocation was too small.
    EXPECT_EQ(Prefix(cut.data, 12), Bytes({0x00, 0x22, 0x01, 0x03, 0x00, 0x10, 0x01, 0x00, 0, 0, 0, 0}));
    // The buffer was filled with 0xEE beforehand, so this shows that the drive wrote nothing past
    // the 12 allowed bytes.
    EXPECT_EQ(cut.data[12], 0xEE);
    EXPECT_EQ(cut.result.residual, 804u - 12u);

    // From track 2 on; from the lead-out; past the last track.
    const Answer fromTwo = Exec(drive, {0x43, 0, 0, 0, 0, 0, 2, 0x03, 0x24, 0}, DataDirection::In, 804);
    // Three descriptors remain, tracks 2 and 3 and the lead-out: 2 + 3 * 8 = 26 = 0x1A. The first
    // and last track numbers still describe the whole disc.
    EXPECT_EQ(Prefix(fromTwo.data, 7), Bytes({0x00, 0x1A, 0x01, 0x03, 0x00, 0x10, 0x02}));
    const Answer leadOut = Exec(drive, {0x43, 0, 0, 0, 0, 0, 0xAA, 0x03, 0x24, 0}, DataDirection::In, 804);
    // Starting at 0xAA leaves the lead-out descriptor alone, so the length is 2 + 8 = 10.
    EXPECT_EQ(Prefix(leadOut.data, 7), Bytes({0x00, 0x0A, 0x01, 0x03, 0x00, 0x14, 0xAA}));
    // Track 4 is neither on the disc nor the lead-out number, so the command block itself is at
    // fault: 5/24/00, invalid field.
    EXPECT_EQ(Exec(drive, {0x43, 0, 0, 0, 0, 0, 4, 0x03, 0x24, 0}, DataDirection::In, 804).Status(),
              "5/24/00");

    // Session information: session 2 starts with track 3.
    const Answer sessions = Exec(drive, {0x43, 0, 0x01, 0, 0, 0, 0, 0x00, 0x0C, 0}, DataDirection::In, 12);
    // Bytes 2 and 3 hold session numbers here, 1 and 2, not track numbers. The one descriptor
    // names the first track of the last session and its start, 21900.
    EXPECT_EQ(sessions.data, Bytes({0x00, 0x0A, 0x01, 0x02, 0x00, 0x14, 0x03, 0x00, 0x00, 0x00, 0x55, 0x8C}));
}

TEST_F(Drive, InquiryAndTrackInformation) {
    disc_ = GeneratedDisc({4500, 6000, 3000}, GeneratedDiscLayout::Data::Last);
    Personality personality;
    personality.vendor = "HP";
    personality.product = "CD-Writer+ 8100";
    personality.revision = "1.0g";
    VirtualDrive& drive = Make(personality);
    const Answer inquiry = Exec(drive, kInquiry, DataDirection::In, 100);
    ASSERT_EQ(inquiry.Status(), "GOOD");
    // Peripheral device type 5 is a CD-ROM drive.
    EXPECT_EQ(inquiry.data[0], 0x05);
    // The top bit says that the medium is removable.
    EXPECT_EQ(inquiry.data[1], 0x80);
    // The fields have fixed widths of 8, 16 and 4 characters and are filled up with spaces, so
    // "HP" gets six of them and the 15-character product one.
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 36),
              "HP      CD-Writer+ 8100 1.0g");
    // 36 bytes of standard inquiry data went out of the 100 asked for.
    EXPECT_EQ(inquiry.result.residual, 64u);

    // READ TRACK INFORMATION by track number, 28-byte allocation.
    const auto info = [&](std::uint8_t track) {
        return Exec(drive, {0x52, 0x01, 0, 0, 0, track, 0, 0, 0x1C, 0xF0}, DataDirection::In, 28);
    };
    const Answer audio = info(2);
    ASSERT_EQ(audio.Status(), "GOOD");
    // The length field 0x22 describes a 36-byte answer although the allocation cut it to 28. Track
    // and session follow in bytes 2 and 3, and the start address 4500 in bytes 8 to 11.
    EXPECT_EQ(Prefix(audio.data, 12),
              Bytes({0x00, 0x22, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x94}));
    // Bytes 24 to 27 are the track size in sectors, the last field that fits the 28-byte
    // allocation.
    EXPECT_EQ(Bytes(audio.data.begin() + 24, audio.data.end()), Bytes({0x00, 0x00, 0x17, 0x70})); // 6000
    const Answer data = info(3);
    // Session 2, and track mode 4 in byte 5 marks the data track. The start is 21900, the same as
    // in the TOC.
    EXPECT_EQ(Prefix(data.data, 12),
              Bytes({0x00, 0x22, 0x03, 0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x55, 0x8C}));
    EXPECT_EQ(info(4).Status(), "5/24/00");
}

TEST_F(Drive, TestUnitReadyTrayAndLock) {
    VirtualDrive& drive = Make();
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    EXPECT_EQ(Exec(drive, kTestUnitReady10).Status(), "GOOD");

    EXPECT_EQ(Exec(drive, {0x1E, 0, 0, 0, 0x01, 0xF0}, DataDirection::Out).Status(), "GOOD");
    EXPECT_TRUE(drive.State().trayLocked);
    // Byte 4 holds the load/eject and start bits: 0x02 ejects, 0x03 further down loads.
    const Bytes eject = {0x1B, 0x01, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xF0};
    // A locked tray refuses to open with 5/53/02, medium removal prevented, and must stay shut.
    // After the unlock the same command block succeeds.
    EXPECT_EQ(Exec(drive, eject, DataDirection::None).Status(), "5/53/02");
    EXPECT_FALSE(drive.State().trayOpen);
    EXPECT_EQ(Exec(drive, {0x1E, 0, 0, 0, 0x00, 0x10}, DataDirection::Out).Status(), "GOOD");
    EXPECT_EQ(Exec(drive, eject, DataDirection::None).Status(), "GOOD");
    EXPECT_TRUE(drive.State().trayOpen);
    // mediaPresent says whether a disc can be used now, discLoaded whether the drive holds one at
    // all. An open tray with the disc on it makes them differ.
    EXPECT_FALSE(drive.State().mediaPresent);
    EXPECT_TRUE(drive.State().discLoaded);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "2/3A/02");
    // Loading again: the disc may have changed, said once.
    EXPECT_EQ(Exec(drive, {0x1B, 0x01, 0, 0, 0x03, 0}, DataDirection::None).Status(), "GOOD");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "6/28/00");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    EXPECT_TRUE(drive.State().mediaPresent);
}

TEST_F(Drive, SpeedPauseAndModeSelectState) {
    VirtualDrive& drive = Make();
    // The read speed is in bytes 2 and 3: 0xAF55 is 44885 kB/s. The drive accepts a speed beyond
    // its range, keeps it as requested and runs at its own top speed of 8453.
    EXPECT_EQ(Exec(drive, {0xBB, 0, 0xAF, 0x55, 0xAF, 0x55, 0, 0, 0, 0, 0, 0}, DataDirection::Out).Status(),
              "GOOD");
    EXPECT_EQ(drive.State().requestedSpeedKBps, 44885u);
    EXPECT_EQ(drive.State().speedKBps, 48u * 176u + 5u); // clamped to the drive's top speed
    Exec(drive, {0xBB, 0, 0x02, 0xC5, 0x02, 0xC5, 0, 0, 0, 0, 0, 0}, DataDirection::Out);
    // 0x02C5 is 709 and lies below the top speed, so it is taken unchanged.
    EXPECT_EQ(drive.State().speedKBps, 709u);

    // Bit 0 of byte 8 chooses between the two: 0 pauses, 1 resumes. The default personality
    // accepts a pause with nothing playing; pauseFails turns that into 5/2C/00.
    EXPECT_EQ(Exec(drive, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}, DataDirection::None).Status(), "GOOD");
    EXPECT_TRUE(drive.State().audioPaused);
    Exec(drive, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, DataDirection::None);
    EXPECT_FALSE(drive.State().audioPaused);

    // The device layer's MODE SELECT lists, sent without a direction.
    EXPECT_EQ(RunOut(drive, kModeSelect12, kPrepareRead10, DataDirection::None).Status(), "GOOD");
    // The list has to be applied even though the request states no data direction.
    EXPECT_EQ(drive.State().blockLength, 2352u);
    EXPECT_EQ(RunOut(drive, kModeSelect12, kRestoreBlockLength, DataDirection::None).Status(), "GOOD");
    EXPECT_EQ(drive.State().blockLength, 2048u);
    EXPECT_EQ(drive.State().density, 0x53);
    // The list length 0x14 is 20 bytes: mode header 4, block descriptor 8 and one mode page of 8.
    // Bit 0x10 in byte 1 says that pages follow in the standard format.
    const Bytes select20 = {0x15, 0x10, 0x00, 0x00, 0x14, 0x00};
    EXPECT_EQ(RunOut(drive, select20,
                     {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30, 0x23, 0x06, 0, 0, 0, 0, 0, 0x80},
                     DataDirection::None)
                  .Status(),
              "GOOD");
    EXPECT_EQ(RunOut(drive, select20,
                     {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30, 0x01, 0x06, 0x20, 0x07, 0, 0, 0, 0},
                     DataDirection::None)
                  .Status(),
              "GOOD");
    const DriveState state = drive.State();
    // Pages are kept with their code and length bytes, and the later select of page 0x01 leaves
    // page 0x23 as it was.
    EXPECT_EQ(state.page23, (std::array<std::uint8_t, 8>{0x23, 0x06, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(state.errorRecoveryPage, (std::array<std::uint8_t, 8>{0x01, 0x06, 0x20, 0x07, 0, 0, 0, 0}));
    // The D4 preparation: a list length of 8 over a 12-byte buffer.
    EXPECT_EQ(RunOut(drive, {0x15, 0x10, 0, 0, 0x08, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x30},
                     DataDirection::None)
                  .Status(),
              "GOOD");
    // Both 20-byte lists had set 2352. The short list ends at byte 7, before the block length
    // bytes, and must not bring 2048 back.
    EXPECT_EQ(drive.State().blockLength, 2352u);
}

// MODE SENSE(6) of the capabilities page 0x2A: the top and the current read
// speed in kB/s (bytes 8-9 and 14-15 of the page), as hosts ask for the
// drive's range. The page is answered only when asked for by its code.
TEST_F(Drive, CapabilitiesPageTellsTheReadSpeeds) {
    Personality personality;
    personality.maxSpeedKBps = 8 * 176 + 5; // 1413 = 0x0585
    VirtualDrive& drive = Make(personality);
    // A speed set before the page is read shows up as its current speed, while the top speed stays
    // that of the personality.
    Exec(drive, {0xBB, 0, 0x02, 0xC5, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::Out); // 709 = 0x02C5
    const Answer page = Exec(drive, {0x1A, 0x08, 0x2A, 0, 0xFF, 0}, DataDirection::In, 255);
    ASSERT_EQ(page.Status(), "GOOD");
    ASSERT_GE(page.data.size(), 24u);
    // Bit 0x08 in byte 1 of the command asks for no block descriptor, so the page starts right
    // after the 4-byte header.
    EXPECT_EQ(page.data[0], 23); // mode data length: 3 + the 20-byte page
    EXPECT_EQ(Prefix(Bytes(page.data.begin() + 4, page.data.end()), 2), Bytes({0x2A, 0x12}));
    // Bytes 8 and 9 of the page, behind the 4-byte header: the top speed of 1413 kB/s.
    EXPECT_EQ(Bytes(page.data.begin() + 12, page.data.begin() + 14), Bytes({0x05, 0x85}));
    // Bytes 14 and 15 of the page: the 709 kB/s set above.
    EXPECT_EQ(Bytes(page.data.begin() + 18, page.data.begin() + 20), Bytes({0x02, 0xC5}));
    // All pages stay the pages they were.
    const Answer all = Exec(drive, {0x1A, 0x08, 0x3F, 0, 0xFF, 0}, DataDirection::In, 255);
    // Page code 0x3F asks for all pages. The total of 19 has room for two 8-byte pages, so the
    // 20-byte capabilities page is not among them.
    EXPECT_EQ(all.data[0], 3 + 8 + 8);
}

TEST_F(Drive, CheckConditionsAsDrivesReportThem) {
    struct Case {
        const char* what;
        // Disc and tray changes act on the drive at once. The personality and faults are the
        // loop's own copies, which it installs after setup returns.
        std::function<void(VirtualDrive&, Personality&, Faults&)> setup;
        std::function<Answer(VirtualDrive&)> command;
        std::string status;
    };
    const auto none = [](VirtualDrive&, Personality&, Faults&) {};
    const std::vector<Case> cases = {
        {"unknown operation code", none,
         [](VirtualDrive& d) {
             // 0xA8 is READ(12), which this drive does not implement.
             return Exec(d, {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
         },
         "5/20/00"},
        {"vendor read on a drive without it", none,
         [](VirtualDrive& d) {
             return Exec(d, {0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, DataDirection::In, 2352);
         },
         "5/20/00"},
        {"READ CD at the lead-out", none, [](VirtualDrive& d) { return ReadCd(d, 13500, 1); }, "5/21/00"},
        {"READ CD across the lead-out", none, [](VirtualDrive& d) { return ReadCd(d, 13499, 2); }, "5/21/00"},
        {"READ(10) of audio at 2048-byte blocks", none,
         [](VirtualDrive& d) {
             // The disc holds only audio and a new drive has 2048-byte blocks, so READ(10) is in
             // the wrong mode for the track: 5/64/00. The test of the read commands shows the same
             // read working after a MODE SELECT to 2352.
             return Exec(d, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::In, 2352);
         },
         "5/64/00"},
        {"READ CD of audio asking for Mode 1", none,
         [](VirtualDrive& d) {
             // The expected sector type sits in bits 2 to 4 of byte 1: 0x08 there is type 2, Mode
             // 1, which an audio sector does not match.
             return Exec(d, {0xBE, 0x08, 0, 0, 0, 0, 0, 0, 1, 0xF0, 0, 0}, DataDirection::In, 2352);
         },
         "5/64/00"},
        {"READ TOC format 2", none,
         [](VirtualDrive& d) {
             // The drive answers formats 0 and 1; format 2, the full TOC, is refused as an invalid
             // field.
             return Exec(d, {0x43, 0, 0x02, 0, 0, 0, 0, 0x03, 0x24, 0}, DataDirection::In, 804);
         },
         "5/24/00"},
        {"block length the drive cannot do", none,
         [](VirtualDrive& d) {
             // 0x04D2 is 1234, neither 2048 nor 2352.
             return RunOut(d, kModeSelect12, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x04, 0xD2});
         },
         "5/26/00"},
        {"mode page the drive does not have", none,
         [](VirtualDrive& d) {
             // 12 bytes are a mode header without block descriptor and an 8-byte page. MODE SENSE
             // does report page 0x2A, but it cannot be set.
             return RunOut(d, {0x15, 0x10, 0, 0, 0x0C, 0}, {0, 0, 0, 0, 0x2A, 0x06, 0, 0, 0, 0, 0, 0});
         },
         "5/26/00"},
        {"parameter list shorter than announced", none,
         [](VirtualDrive& d) {
             // 20 bytes are announced and 12 are sent. The other way round, a buffer longer than
             // its announced list, is accepted.
             return RunOut(d, {0x15, 0x10, 0, 0, 0x14, 0}, kPrepareRead10);
         },
         "5/1A/00"},
        {"no disc", [](VirtualDrive& d, Personality&, Faults&) { d.RemoveDisc(); },
         [](VirtualDrive& d) { return Exec(d, kTestUnitReady12); }, "2/3A/01"},
        {"no disc, READ TOC", [](VirtualDrive& d, Personality&, Faults&) { d.RemoveDisc(); },
         [](VirtualDrive& d) { return Exec(d, kReadTocLba, DataDirection::In, 804); }, "2/3A/01"},
        {"tray open", [](VirtualDrive& d, Personality&, Faults&) { d.OpenTray(); },
         [](VirtualDrive& d) { return ReadCd(d, 0, 1); }, "2/3A/02"},
        {"unreadable sector",
         [](VirtualDrive&, Personality&, Faults& f) {
             // Both ends belong to the range. The read covers sectors 90 to 115, so it starts well
             // and runs into the bad ones.
             f.bad = {{100, 110}};
         },
         [](VirtualDrive& d) { return ReadCd(d, 90, 26); }, "3/11/00"},
        {"failing TOC read", [](VirtualDrive&, Personality&, Faults& f) { f.failToc = 1; },
         [](VirtualDrive& d) { return Exec(d, kReadTocLba, DataDirection::In, 804); }, "3/57/00"},
        {"not-ready window",
         [this](VirtualDrive&, Personality&, Faults& f) {
             // Starts at the current tick, so the drive is already inside the window when the
             // command arrives.
             f.notReady = {{tp_.clock().TickCount(), tp_.clock().TickCount() + 500}};
         },
         [](VirtualDrive& d) { return Exec(d, kTestUnitReady12); }, "2/04/01"},
        {"READ CD form the drive refuses",
         [](VirtualDrive&, Personality& p, Faults&) { p.readCommands = kReadCdF0; },
         [](VirtualDrive& d) { return ReadCd(d, 0, 1, 0x10); }, "5/24/00"},
        {"PAUSE with nothing playing", [](VirtualDrive&, Personality& p, Faults&) { p.pauseFails = true; },
         [](VirtualDrive& d) {
             return Exec(d, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None);
         },
         "5/2C/00"},
    };
    for (const Case& c : cases) {
        // A new drive for each case keeps a removed disc, an open tray or a pending sense out of
        // the next one.
        VirtualDrive& drive = Make();
        Personality personality;
        Faults faults;
        c.setup(drive, personality, faults);
        // Must come after setup, which fills in these copies, and before the command that depends
        // on them.
        drive.SetPersonality(personality);
        drive.SetFaults(faults);
        const Answer answer = c.command(drive);
        EXPECT_EQ(answer.Status(), c.status) << c.what;
        if (answer.Status() != "GOOD") {
            // A CHECK CONDITION is the drive's own answer, so the pass-through call itself counts
            // as successful. An OS error would mean that the command never got an answer.
            EXPECT_TRUE(answer.result.osSuccess) << c.what;
            EXPECT_EQ(answer.result.scsiStatus, platform::kScsiStatusCheckCondition) << c.what;
            EXPECT_EQ(answer.result.senseLength, 18) << c.what;
            // 0x70 is current sense in fixed format. The mask drops the top bit, which is set when
            // the information field is valid, as for an unreadable sector.
            EXPECT_EQ(answer.result.sense[0] & 0x7F, 0x70) << c.what;
        }
    }
}

TEST_F(Drive, SenseDetails) {
    Faults faults;
    faults.bad = {{100, 110}};
    faults.failToc = 1;
    VirtualDrive& drive = Make({}, faults);
    const Answer bad = ReadCd(drive, 90, 26);
    EXPECT_EQ(bad.result.sense[0], 0xF0); // information field valid
    // The information field names the first sector that could not be read, 100, not the start of
    // the request, 90.
    EXPECT_EQ(Bytes(bad.result.sense.begin() + 3, bad.result.sense.begin() + 7), Bytes({0, 0, 0, 100}));
    // REQUEST SENSE hands back the last sense once.
    const Answer sense = Exec(drive, {0x03, 0, 0, 0, 18, 0}, DataDirection::In, 18);
    // In fixed-format sense, byte 2 holds the sense key and byte 12 the additional sense code:
    // 3/11, an unrecovered read error.
    EXPECT_EQ(sense.data[2], 0x03);
    EXPECT_EQ(sense.data[12], 0x11);
    // Handing the sense out cleared it, so the second request gets key 0, no sense.
    EXPECT_EQ(Exec(drive, {0x03, 0, 0, 0, 18, 0}, DataDirection::In, 18).data[2], 0x00);
    // The TOC fails the first time only.
    EXPECT_EQ(Exec(drive, kReadTocLba, DataDirection::In, 804).Status(), "3/57/00");
    EXPECT_EQ(Exec(drive, kReadTocLba, DataDirection::In, 804).Status(), "GOOD");
}

TEST_F(Drive, UnitAttentionOnceAfterADiscArrives) {
    VirtualDrive& drive = Make();
    drive.RemoveDisc();
    // Qualifier 01 is no medium with the tray closed; an open tray gives 02.
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "2/3A/01");
    drive.InsertDisc(GeneratedDisc({3000}));
    // INQUIRY neither reports nor clears it.
    EXPECT_EQ(Exec(drive, kInquiry, DataDirection::In, 100).Status(), "GOOD");
    // The first command other than INQUIRY takes the unit attention in place of its own answer, so
    // the host has to send the READ TOC again.
    EXPECT_EQ(Exec(drive, kReadTocLba, DataDirection::In, 804).Status(), "6/28/00");
    const Answer toc = Exec(drive, kReadTocLba, DataDirection::In, 804);
    EXPECT_EQ(toc.Status(), "GOOD");
    EXPECT_EQ(toc.data[3], 1); // the new disc's single track
}

TEST_F(Drive, DiscChangesAtVirtualTimes) {
    VirtualDrive& drive = Make();
    const platform::Tick start = tp_.clock().TickCount();
    // Both times are absolute ticks on the virtual clock, not delays counted from the call.
    drive.RemoveDiscAt(start + 1000);
    drive.InsertDiscAt(start + 5000, disc_);
    // Stops one tick short of the removal, to show that nothing happens early. The next tick
    // brings it about.
    tp_.clock().Advance(999);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    tp_.clock().Advance(1);
    // State() already shows the change, although no command has reached the drive since the
    // removal fell due.
    EXPECT_FALSE(drive.State().mediaPresent);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "2/3A/01");
    // 1000 + 4000 = 5000, the exact tick of the insertion. The returning disc is announced by a
    // unit attention even though it is the same one.
    tp_.clock().Advance(4000);
    EXPECT_TRUE(drive.State().mediaPresent);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "6/28/00");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
}

TEST_F(Drive, NotReadyWindowAndLoadTime) {
    Personality personality;
    personality.loadMs = 3000;
    const platform::Tick now = tp_.clock().TickCount();
    Faults faults;
    // The window includes its start and excludes its end: not ready at now + 100, ready again at
    // now + 200. Sector ranges in Faults include both ends.
    faults.notReady = {{now + 100, now + 200}};
    VirtualDrive& drive = Make(personality, faults);
    // loadMs does not apply to the disc the drive was built with, which is ready at once.
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    tp_.clock().Advance(100);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "2/04/01");
    // Not ready is not the same as empty: the disc stays loaded throughout the window.
    EXPECT_TRUE(drive.State().discLoaded);
    tp_.clock().Advance(100);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    // A newly loaded disc takes loadMs to become ready.
    drive.OpenTray();
    drive.CloseTray();
    // The unit attention comes before the loading state, so the first command hears of the changed
    // disc and the second that the drive is still getting ready.
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "6/28/00");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "2/04/01");
    tp_.clock().Advance(3000);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
}

TEST_F(Drive, TransportErrors) {
    VirtualDrive& drive = Make();
    // Arms one failure: the next command fails in the transport and the one after it works again.
    drive.FailTransport(platform::syserr::kMediaChanged);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "OS 1110");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    // Lets two commands through, fails the third and then is used up.
    drive.FailTransportAfter(2, platform::syserr::kInvalidHandle);
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "OS 6");
    EXPECT_EQ(Exec(drive, kTestUnitReady12).Status(), "GOOD");
    const auto log = drive.CommandLog();
    // A command that failed in the transport is logged too, with the system error it returned.
    EXPECT_EQ(log[0].outcome, Outcome::TransportError);
    EXPECT_EQ(log[0].systemError, platform::syserr::kMediaChanged);
}

TEST_F(Drive, ReadCommandsOfEachPersonalityDeliverTheDiscBytes) {
    // Sectors 4490 to 4515 lie across the start of track 2 at 4500, so the reads also have to be
    // seamless over a track boundary. 0x118A in the command blocks below is 4490.
    const Bytes clean = DiscBytes(disc_, 4490, 26);
    struct Case {
        std::uint32_t commands;
        Bytes cdb;
        // READ(10) returns whole audio sectors only once the block length has been set to 2352.
        bool modeSelect;
    };
    const std::vector<Case> cases = {
        {kReadCdF0, {0xBE, 0, 0, 0, 0x11, 0x8A, 0, 0, 26, 0xF0, 0, 0}, false},
        {kReadCd10, {0xBE, 0, 0, 0, 0x11, 0x8A, 0, 0, 26, 0x10, 0, 0}, false},
        {kReadD8, {0xD8, 0, 0, 0, 0x11, 0x8A, 0, 0, 0, 26, 0, 0}, false},
        {kReadD4, {0xD4, 0, 0, 0, 0x11, 0x8A, 0, 0, 26, 0}, false},
        {kRead10, {0x28, 0, 0, 0, 0x11, 0x8A, 0, 0, 26, 0}, true},
        {kRead10, {0x28, 0x20, 0, 0, 0x11, 0x8A, 0, 0, 26, 0}, true}, // LUN bits in byte 1
    };
    for (const Case& c : cases) {
        Personality personality;
        personality.readCommands = c.commands;
        VirtualDrive& drive = Make(personality);
        if (c.modeSelect) {
            ASSERT_EQ(RunOut(drive, kModeSelect12, kPrepareRead10, DataDirection::None).Status(), "GOOD");
        }
        // The buffer has 100 bytes to spare, so the residual shows that exactly 26 sectors were
        // delivered.
        const Answer read = Exec(drive, c.cdb, DataDirection::In, 26 * 2352 + 100, 0xAA);
        EXPECT_EQ(read.Status(), "GOOD") << std::hex << int(c.cdb[0]);
        EXPECT_EQ(Prefix(read.data, clean.size()), clean) << std::hex << int(c.cdb[0]);
        EXPECT_EQ(read.result.residual, 100u);
        // Every other read command is refused.
        for (const Case& other : cases) {
            // The two READ(10) entries share one command bit, so a drive that has it must not be
            // expected to refuse the other entry.
            if ((other.commands & c.commands) == 0) {
                EXPECT_NE(Exec(drive, other.cdb, DataDirection::In, 26 * 2352).Status(), "GOOD")
                    << std::hex << int(c.cdb[0]) << " accepted " << int(other.cdb[0]);
            }
        }
    }
    // Without READ(10) for audio the drive refuses the 2352-byte block length.
    Personality d8;
    d8.readCommands = kReadD8;
    VirtualDrive& drive = Make(d8);
    // The refusal tells a host that READ(10) is no way to read audio here, before it tries a read.
    EXPECT_EQ(RunOut(drive, kModeSelect12, kPrepareRead10, DataDirection::None).Status(), "5/26/00");
}

TEST_F(Drive, DataSectorsByReadForm) {
    disc_ = GeneratedDisc({3000, 4000}, GeneratedDiscLayout::Data::First);
    VirtualDrive& drive = Make();
    const Bytes raw = DiscBytes(disc_, 10, 1);
    // A raw data sector begins with 12 bytes of sync and 4 of header, so its 2048 user bytes start
    // at 16.
    const Bytes user(raw.begin() + 16, raw.begin() + 16 + 2048);
    // 0xF8 selects sync, headers, user data and error correction, which together make up the full
    // 2352 bytes.
    EXPECT_EQ(Prefix(ReadCd(drive, 10, 1, 0xF8).data, 2352), raw);
    // 0x10 selects the user data alone. On audio the same flag returns all 2352 bytes, so the size
    // depends on the sector as well as on the flags.
    const Answer userOnly = ReadCd(drive, 10, 1, 0x10);
    EXPECT_EQ(Prefix(userOnly.data, 2048), user);
    EXPECT_EQ(userOnly.result.residual, 2352u - 2048u);
    // 0xF0 leaves out the error correction at the end: 12 + 4 + 2048 = 2064 bytes.
    const Answer headers = ReadCd(drive, 10, 1, 0xF0);
    EXPECT_EQ(Prefix(headers.data, 2064), Prefix(raw, 2064));
    const Answer read10 = Exec(drive, {0x28, 0, 0, 0, 0, 10, 0, 0, 1, 0}, DataDirection::In, 2048);
    EXPECT_EQ(read10.data, user);
    // 0x04 in byte 1 expects sector type 1, audio, which a data sector does not match.
    EXPECT_EQ(Exec(drive, {0xBE, 0x04, 0, 0, 0, 10, 0, 0, 1, 0x10, 0, 0}, DataDirection::In, 2352).Status(),
              "5/64/00");
}

TEST_F(Drive, CueImageReadsBackTheBinBytes) {
    const auto dir = tp_.directory();
    Bytes bin(2000 * kSectorBytes);
    for (std::size_t i = 0; i < bin.size(); ++i) {
        // i * 31 alone repeats every 256 bytes, which would make sectors 16 apart identical. i /
        // 977 adds 38 or 39 over that distance, so a misplaced sector shows.
        bin[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(dir / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
    // Track 2 has its pregap inside the file, from frame 600 to its start at 750. The sectors stay
    // contiguous, so the disc reads back as the plain file.
    std::ofstream(dir / "image.cue") << "FILE \"image.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 00 00:08:00\n    INDEX 01 00:10:00\n";
    auto parsed = ParseCueSheet(dir / "image.cue");
    ASSERT_TRUE(parsed) << parsed.error;
    disc_ = *parsed.value;
    // For audio both flag bytes must give the same 2352 bytes a sector.
    for (const std::uint8_t flags : {std::uint8_t{0xF0}, std::uint8_t{0x10}}) {
        VirtualDrive& drive = Make();
        Bytes read;
        for (std::uint32_t lba = 0; lba < 2000; lba += 26) {
            // 76 reads of 26 cover 1976 sectors, so the last read is cut to the remaining 24.
            const std::uint32_t count = std::min<std::uint32_t>(26, 2000 - lba);
            const Answer answer = ReadCd(drive, lba, count, flags);
            ASSERT_EQ(answer.Status(), "GOOD") << lba;
            read.insert(read.end(), answer.data.begin(), answer.data.end());
        }
        EXPECT_TRUE(read == bin);
    }
    // The bin file cut short under a drive: a read error, not a crash.
    VirtualDrive& drive = Make();
    std::filesystem::resize_file(dir / "image.bin", 1000 * kSectorBytes);
    // Sector 999 is the last one still in the file and must be readable; 1990 now lies past its
    // end.
    EXPECT_EQ(ReadCd(drive, 999, 1).Status(), "GOOD");
    EXPECT_EQ(ReadCd(drive, 1990, 10).Status(), "3/11/00");
}

// The displacement of a read against the clean disc, by search.
std::optional<int> Displacement(const Disc& disc, std::uint32_t lba, const Bytes& read, int range) {
    // Tries each shift from -range up and returns the first at which the read equals the disc, or
    // nothing if none does. The window has one spare sector on either side of a 26-sector read, so
    // lba must be at least 1 and range at most 588 samples. A positive result means that the read
    // holds later audio than was asked for.
    const Bytes around = DiscBytes(disc, lba - 1, 28);
    for (int d = -range; d <= range; ++d) {
        // A stereo sample is 4 bytes. With d = -3 the comparison starts at 2352 - 12 = 2340, three
        // samples before the requested sector.
        const auto from = around.begin() + static_cast<long>(kSectorBytes) + d * 4;
        if (std::equal(read.begin(), read.end(), from)) {
            return d;
        }
    }
    return std::nullopt;
}

TEST_F(Drive, JitterDisplacesEachReadByWholeSamplesWithinTheBound) {
    Faults faults;
    faults.jitterSamples = 12;
    faults.seed = 7;
    VirtualDrive& drive = Make({}, faults);
    std::set<int> seen;
    std::vector<int> sequence;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t lba = 1000 + static_cast<std::uint32_t>(i) * 100;
        const Answer read = ReadCd(drive, lba, 26);
        ASSERT_EQ(read.Status(), "GOOD");
        // Searching to 40 goes well past the bound of 12, so an excessive displacement is reported
        // as a number and not as missing.
        const auto d = Displacement(disc_, lba, read.data, 40);
        ASSERT_TRUE(d.has_value()) << "read " << i << " is not the disc shifted by whole samples";
        EXPECT_LE(std::abs(*d), 12);
        seen.insert(*d);
        sequence.push_back(*d);
    }
    // The bound of 12 allows 25 values, from -12 to 12, over 40 reads.
    EXPECT_GE(seen.size(), 10u); // new per read, spread over the range
    EXPECT_NE(sequence[0], 0);   // the first read is displaced too
    // The same seed gives the same run.
    VirtualDrive& again = Make({}, faults);
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t lba = 1000 + static_cast<std::uint32_t>(i) * 100;
        // The new drive gets the same requests in the same order and must land on the recorded
        // displacements.
        EXPECT_EQ(Displacement(disc_, lba, ReadCd(again, lba, 26).data, 40),
                  sequence[static_cast<std::size_t>(i)]);
    }
}

TEST_F(Drive, SeededFaultsDependOnTheRequestAloneNotOnWhatCameBefore) {
    // Two drives of one seed; the second is first sent other reads (a host
    // whose spin-up on the real clock took a read more or less, say). The
    // reads of one request, in order, land and spoil alike on both.
    Faults faults;
    faults.jitterSamples = 12;
    faults.seed = 7;
    faults.wrongData = {{2000, 2000}};
    // Built directly, because Make would replace the fixture's drive and both are needed at once.
    VirtualDrive first(disc_, {}, faults);
    VirtualDrive& second = Make({}, faults);
    for (std::uint32_t lba = 300; lba < 1300; lba += 100) {
        ReadCd(second, lba, 5);
    }
    // Repeats check that later attempts agree as well, while 1001 and the count of 25 change just
    // one part of the request. The reads at 1990 take in sector 2000, whose data is spoiled.
    for (const auto& [lba, count] : std::vector<std::pair<std::uint32_t, std::uint8_t>>{
             {1000, 26}, {1000, 26}, {1000, 26}, {1001, 26}, {1000, 25}, {1990, 26}, {1990, 26}}) {
        SCOPED_TRACE(::testing::Message() << lba << "+" << int{count});
        const Answer a = ReadCd(first, lba, count);
        const Answer b = ReadCd(second, lba, count);
        ASSERT_EQ(a.Status(), "GOOD");
        EXPECT_TRUE(a.data == b.data);
        EXPECT_EQ(first.CommandLog().back().note, second.CommandLog().back().note);
    }
    // Attempts of one request still differ from each other.
    std::set<std::vector<std::uint8_t>> attempts;
    for (int i = 0; i < 6; ++i) {
        attempts.insert(ReadCd(first, 1990, 26).data);
    }
    // Six reads need not all differ, since two attempts may happen to land alike.
    EXPECT_GE(attempts.size(), 4u);
}

TEST_F(Drive, AnchoredJitterLeavesReadsAtTrackStartsExact) {
    Faults faults;
    faults.jitterSamples = 12;
    faults.seed = 7;
    faults.jitterAnchored = true;
    VirtualDrive& drive = Make({}, faults);
    int displaced = 0;
    for (int i = 0; i < 10; ++i) {
        // What counts is where the request starts. The read at 4490 below also runs over the start
        // of track 2 but is still displaced.
        EXPECT_EQ(ReadCd(drive, 4500, 26).data, DiscBytes(disc_, 4500, 26)); // track 2
        EXPECT_EQ(ReadCd(drive, 0, 26).data, DiscBytes(disc_, 0, 26));       // track 1
        const auto d = Displacement(disc_, 4490, ReadCd(drive, 4490, 26).data, 40);
        ASSERT_TRUE(d.has_value());
        // Zero is a legal displacement too, so only 7 of the 10 reads have to be off.
        displaced += *d != 0 ? 1 : 0;
    }
    EXPECT_GE(displaced, 7);
}

TEST_F(Drive, ReadOffsetGivesTheAudioNSamplesBeforeTheAskedPosition) {
    // A short disc of 500 sectors, so that 495 with a count of 5 ends exactly at the lead-out.
    disc_ = GeneratedDisc({300, 200});
    for (const int offset : {-1234, -6, 0, 6, 667}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        Faults faults;
        faults.readOffset = offset;
        VirtualDrive& drive = Make({}, faults);
        // The middle of the disc, its first sectors and its last (zeros off the disc).
        for (const std::uint32_t lba : {250u, 0u, 495u}) {
            SCOPED_TRACE("lba " + std::to_string(lba));
            const Answer read = ReadCd(drive, lba, 5);
            ASSERT_EQ(read.Status(), "GOOD");
            // A sector has 588 samples: sector 250 with offset 6 starts at 147000 - 6 = 146994.
            // The 64-bit value lets the start go negative, as at sector 0 with offset 667, where
            // the first 667 samples are zeros.
            EXPECT_EQ(read.data, ShiftedDiscBytes(disc_, std::int64_t{lba} * 588 - offset, 5));
        }
    }
}

TEST_F(Drive, CacheReturnsTheSameDisplacementUntilAFarReadFlushesIt) {
    Personality personality;
    personality.cacheSectors = 64;
    Faults faults;
    faults.jitterSamples = 30;
    VirtualDrive& drive = Make(personality, faults);
    // This read covers sectors 2000 to 2025 and fixes the displacement that the cached re-reads
    // must repeat.
    Bytes previous = ReadCd(drive, 2000, 26).data;
    int changed = 0;
    for (int round = 0; round < 8; ++round) {
        // Re-reads inside the cached run: same bytes, no medium time.
        const std::uint64_t before = Elapsed();
        // The last re-read, 2020 to 2025, ends exactly with the cached run.
        for (std::uint32_t at : {2000u, 2010u, 2020u}) {
            const Answer again = ReadCd(drive, at, 6);
            EXPECT_TRUE(std::equal(again.data.begin(), again.data.end(),
                                   previous.begin() + (at - 2000) * kSectorBytes));
            EXPECT_EQ(drive.CommandLog().back().note, "cache hit");
        }
        EXPECT_EQ(Elapsed(), before);
        // Sector 0 is far away: it flushes, and the next read goes to the disc.
        ReadCd(drive, 0, 1);
        const Bytes fresh = ReadCd(drive, 2000, 26).data;
        EXPECT_NE(drive.CommandLog().back().note, "cache hit");
        EXPECT_GT(Elapsed(), before);
        // With a bound of 30 there are 61 possible displacements, so a fresh read may match the
        // previous one by chance. That is why 6 of 8 are enough.
        changed += fresh != previous ? 1 : 0;
        previous = fresh;
    }
    EXPECT_GE(changed, 6); // a new displacement almost every time
    // A read that only partly lies in the cache is a medium read.
    ReadCd(drive, 2020, 26);
    // Sectors 2020 to 2025 are cached and the rest are not, so the whole request goes to the disc.
    EXPECT_NE(drive.CommandLog().back().note, "cache hit");
}

TEST_F(Drive, ReadTimeFollowsTheSetSpeedInVirtualTime) {
    struct Case {
        std::uint32_t speed;
        std::uint32_t effective;
    };
    // The last speed lies beyond the drive's range, so the time must follow the clamped 8453 kB/s.
    for (const Case c : {Case{181, 181}, Case{709, 709}, Case{44885, 48 * 176 + 5}}) {
        VirtualDrive& drive = Make();
        Exec(drive, {0xBB, 0, B(c.speed, 8), B(c.speed, 0), B(c.speed, 8), B(c.speed, 0), 0, 0, 0, 0, 0, 0},
             DataDirection::Out);
        const std::uint64_t start = Elapsed();
        for (std::uint32_t i = 0; i < 100; ++i) {
            ASSERT_EQ(ReadCd(drive, i * 26, 26).Status(), "GOOD");
        }
        // Spin-up once, no seeks, 100 x 26 x 2352 bytes at the speed (kB of 1000 bytes).
        const double expected = 1000.0 + 100.0 * 26 * 2352 / c.effective;
        // The tolerance covers all 100 reads together, so fractions of a millisecond must carry
        // over. At 8453 kB/s a read takes 7.23 ms, and dropping the fraction each time would lose
        // 23 ms.
        EXPECT_NEAR(static_cast<double>(Elapsed() - start), expected, 1.0) << c.speed;
    }
    // A seek across half the disc costs half the full-stroke time.
    VirtualDrive& drive = Make();
    // Gets the spin-up out of the way and puts the head at the start of the disc.
    ReadCd(drive, 0, 1);
    const std::uint64_t before = Elapsed();
    ReadCd(drive, 6750, 1);
    // Sector 6750 is half of 13500, and the full stroke takes 100 ms. The transfer of one sector
    // adds about 0.3 ms.
    EXPECT_NEAR(static_cast<double>(Elapsed() - before), 50.0 + 2352.0 / (48 * 176 + 5), 1.0);
    // A stopped drive spins up again.
    Exec(drive, {0x1B, 0, 0, 0, 0x00, 0}, DataDirection::None);
    const std::uint64_t stopped = Elapsed();
    ReadCd(drive, 6751, 1);
    // Sector 6751 directly follows the last one read, so no seek mixes with the spin-up of 1000
    // ms.
    EXPECT_GE(Elapsed() - stopped, 1000u);
    // With timing off nothing sleeps.
    Personality untimed;
    untimed.timing = false;
    VirtualDrive& quick = Make(untimed);
    const std::uint64_t t = Elapsed();
    ReadCd(quick, 5000, 26);
    EXPECT_EQ(Elapsed(), t);
}

// On the real clock the drive streams on while the host works between two
// reads (and while a sleep overruns): up to 2 ms of that slack counts toward
// the next read, so a paced rip keeps the drive's speed. A smoke test: a few
// real sleeps of some 20 ms.
TEST_F(Drive, OnTheRealClockTheHostsSlackCountsTowardTheNextRead) {
    platform::RealClock real;
    platform::Clock* const virtualClock = tp_.platform().clock;
    tp_.platform().clock = &real;
    Personality slow;
    // Without this the spin-up would be slept for in real time and counted as busy time.
    slow.spinUpMs = 0;
    slow.maxSpeedKBps = 4 * 176 + 5; // 6 sectors: 19.9 ms
    VirtualDrive& drive = Make(slow);
    const std::uint64_t busyBefore = drive.State().totalBusyMs;
    for (std::uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(ReadCd(drive, i * 6, 6).Status(), "GOOD");
        real.Sleep(1); // the host's work: at least 1 ms
    }
    tp_.platform().clock = virtualClock;
    // Each read after the first arrives at least 1 ms late, at most 2 ms of it count.
    const std::uint64_t charged = drive.State().totalBusyMs - busyBefore;
    // 48 sectors at 709 kB/s take about 159.2 ms.
    const double cost = 8 * 6 * 2352.0 / slow.maxSpeedKBps;
    // Seven of the eight reads have a gap before them, and 1 to 2 ms of each gap is credited. That
    // puts the charge between about 145.2 and 152.2 ms, with 1 ms either way for rounding.
    EXPECT_LE(static_cast<double>(charged), cost - 7 * 1 + 1) << cost;
    EXPECT_GE(static_cast<double>(charged), cost - 7 * 2 - 1) << cost;
}

TEST_F(Drive, CommandsOutlastingTheirTimeOutFailAtIt) {
    Personality slow;
    // Longer than the default time-out of 5 s, so the first read cannot finish in time.
    slow.spinUpMs = 7000;
    VirtualDrive& drive = Make(slow);
    const std::uint64_t before = Elapsed();
    EXPECT_EQ(ReadCd(drive, 0, 26).Status(), "OS 121"); // 5 s, the request's default
    // The host gets control back at the time-out itself, not after the full 7 seconds.
    EXPECT_EQ(Elapsed() - before, 5000u);
    EXPECT_EQ(drive.CommandLog().back().outcome, Outcome::TransportError);
    // The spin-up survives the failed command, which is why the next read succeeds without waiting
    // for it again.
    EXPECT_TRUE(drive.State().spinning);
    EXPECT_EQ(ReadCd(drive, 26, 26).Status(), "GOOD");
    // Without a time-out the request waits for the drive.
    drive.SetPersonality(slow);
    // Stops the disc, so that the next read has to go through the 7-second spin-up once more.
    Exec(drive, {0x1B, 0, 0, 0, 0, 0}, DataDirection::None);
    platform::PassThroughRequest request;
    std::vector<std::uint8_t> buffer(2352);
    request.cdb = {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF0, 0, 0};
    request.cdbLength = 12;
    request.direction = DataDirection::In;
    request.data = buffer.data();
    request.dataLength = 2352;
    // Zero means no limit, not an immediate time-out.
    request.timeoutSeconds = 0;
    EXPECT_TRUE(drive.Execute(request).osSuccess);
}

TEST_F(Drive, UnreadableAndWrongSectors) {
    Faults faults;
    faults.bad = {{1000, 1003}};
    // A bad sector fails its first two reads and is good from the third on. The count is kept per
    // sector, so overlapping requests push some sectors ahead of others.
    faults.badRetries = 2;
    faults.wrongData = {{2000, 2000}};
    VirtualDrive& drive = Make({}, faults);
    EXPECT_EQ(ReadCd(drive, 974, 26).Status(), "GOOD"); // ends just before
    // Each read that touches the bad sectors counts an attempt for each of them.
    EXPECT_EQ(ReadCd(drive, 990, 26).Status(), "3/11/00");
    EXPECT_EQ(ReadCd(drive, 1002, 26).Status(), "3/11/00"); // 1002, 1003 at two attempts
    EXPECT_EQ(ReadCd(drive, 1002, 26).Status(), "GOOD");
    EXPECT_EQ(ReadCd(drive, 990, 26).Status(), "3/11/00"); // 1000, 1001 at two
    const Answer third = ReadCd(drive, 990, 26);
    EXPECT_EQ(third.Status(), "GOOD");
    EXPECT_EQ(third.data, DiscBytes(disc_, 990, 26));

    const Bytes clean = DiscBytes(disc_, 1999, 3);
    const Answer a = ReadCd(drive, 1999, 3);
    const Answer b = ReadCd(drive, 1999, 3);
    EXPECT_EQ(a.Status(), "GOOD");
    EXPECT_TRUE(std::equal(a.data.begin(), a.data.begin() + 2352, clean.begin()));
    // Bytes 2352 to 4703 are sector 2000, the one marked wrong. Its neighbours on both sides stay
    // exact, and the drive still answers GOOD.
    EXPECT_FALSE(std::equal(a.data.begin() + 2352, a.data.begin() + 4704, clean.begin() + 2352));
    EXPECT_TRUE(std::equal(a.data.begin() + 4704, a.data.end(), clean.begin() + 4704));
    EXPECT_NE(a.data, b.data); // wrong in a different way each time

    // Without badRetries the sector never recovers, however often it is read.
    Faults always;
    always.bad = {{1000, 1000}};
    VirtualDrive& dead = Make({}, always);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ReadCd(dead, 1000, 1).Status(), "3/11/00");
    }
}

TEST_F(Drive, IntermittentWrongDataReadsRightPastItsWrongReads) {
    Faults faults;
    faults.wrongData = {{2000, 2001}};
    // Wrong data is given for the first two reads of a sector, counted for each sector by itself
    // as with badRetries.
    faults.wrongReads = 2;
    VirtualDrive& drive = Make({}, faults);
    const Bytes clean = DiscBytes(disc_, 2000, 2);
    const Answer first = ReadCd(drive, 2000, 2);
    const Answer second = ReadCd(drive, 2001, 1); // 2001 at its second read, 2000 still at one
    const Answer third = ReadCd(drive, 2000, 2);  // 2000 at two, 2001 at three
    EXPECT_NE(first.data, clean);
    EXPECT_FALSE(std::equal(second.data.begin(), second.data.end(), clean.begin() + 2352));
    EXPECT_FALSE(std::equal(third.data.begin(), third.data.begin() + 2352, clean.begin()));
    EXPECT_TRUE(std::equal(third.data.begin() + 2352, third.data.end(), clean.begin() + 2352));
    // Both sectors are now past their two wrong reads.
    EXPECT_EQ(ReadCd(drive, 2000, 2).data, clean);
}

TEST_F(Drive, TransfersLargerThanTheBufferAreCutToIt) {
    VirtualDrive& drive = Make();
    const std::uint64_t before = Elapsed();
    // The count 0x0034BC is 13500, the whole disc, while the buffer holds 26 sectors.
    const Answer whole = Exec(drive, {0xBE, 0, 0, 0, 0, 0, 0x00, 0x34, 0xBC, 0xF0, 0, 0}, DataDirection::In,
                              26 * kSectorBytes);
    EXPECT_EQ(whole.Status(), "GOOD");
    EXPECT_EQ(whole.data, DiscBytes(disc_, 0, 26));
    // The residual is measured against the buffer, which was filled, and not against the sectors
    // asked for.
    EXPECT_EQ(whole.result.residual, 0u);
    EXPECT_EQ(drive.CommandLog().back().note, "cut to buffer");
    // The drive still read all 13500 sectors.
    EXPECT_GE(Elapsed() - before, 13500u * 2352u / (48u * 176u + 5u));
    // The operation code is checked before the range, so a drive without this command says 5/20/00
    // even for an absurd count.
    EXPECT_EQ(
        Exec(drive, {0xD8, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, DataDirection::In, 2352).Status(),
        "5/20/00");
    Personality d8;
    d8.readCommands = kReadD8;
    VirtualDrive& vendor = Make(d8);
    // The same block on a drive that has the command fails the range check. The count 0xFFFFFFFF
    // times 2352 does not fit in 32 bits, so it must be turned down before a size is made of it.
    EXPECT_EQ(
        Exec(vendor, {0xD8, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, DataDirection::In, 2352).Status(),
        "5/21/00");
}

TEST_F(Drive, DriveThatDeliversNoData) {
    Personality personality;
    // The mask holds the same bits as readCommands, so one form of READ CD can fail to deliver
    // while another works.
    personality.noDataCommands = kReadCdF0;
    VirtualDrive& drive = Make(personality);
    const Answer read = ReadCd(drive, 100, 2, 0xF0, 0xAA);
    EXPECT_EQ(read.Status(), "GOOD");
    EXPECT_EQ(read.result.residual, 0u);
    // The drive claims success with nothing left over, yet the buffer still holds its fill byte.
    // That pattern is all a host has to go by.
    EXPECT_EQ(read.data, Bytes(2 * 2352, 0xAA));
    EXPECT_EQ(ReadCd(drive, 100, 2, 0x10, 0xAA).data, DiscBytes(disc_, 100, 2));
}

TEST_F(Drive, CommandLogAndCdAudioLengths) {
    VirtualDrive& drive = Make();
    Exec(drive, kTestUnitReady12);
    ReadCd(drive, 0, 1);
    Exec(drive, {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
    const auto log = drive.CommandLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].cdb, Bytes(kTestUnitReady12));
    EXPECT_EQ(log[1].opcode(), 0xBE);
    EXPECT_EQ(log[1].direction, DataDirection::In);
    EXPECT_EQ(log[1].dataLength, 2352u);
    EXPECT_EQ(log[1].transferred, 2352u);
    EXPECT_EQ(log[2].outcome, Outcome::CheckCondition);
    EXPECT_EQ(log[2].senseKey, 5);
    EXPECT_EQ(log[2].asc, 0x20);
    // The command was sent with the default direction and no buffer, which the record shows as "in
    // 0".
    EXPECT_EQ(FormatRecord(log[2]), "A8 00 00 00 00 00 00 00 00 01 00 00 in 0 -> CHECK 5/20/00");
    drive.ClearCommandLog();
    EXPECT_TRUE(drive.CommandLog().empty());
    // Turned off, the drive answers as before and records nothing.
    drive.KeepCommandLog(false);
    EXPECT_EQ(ReadCd(drive, 0, 1).data, DiscBytes(disc_, 0, 1));
    EXPECT_TRUE(drive.CommandLog().empty());
    drive.KeepCommandLog(true);
    Exec(drive, kTestUnitReady12);
    ASSERT_EQ(drive.CommandLog().size(), 1u);
    EXPECT_EQ(drive.CommandLog()[0].cdb, Bytes(kTestUnitReady12));

    // Lengths count from the start of the track, without the 150 frames of an absolute address:
    // 6000 / 75 = 80 seconds, or 01:20:00.
    const auto length = drive.TrackLength(2);
    ASSERT_TRUE(length);
    EXPECT_EQ(length->minutes, 1u);
    EXPECT_EQ(length->seconds, 20u);
    EXPECT_EQ(length->frames, 0u);
    // Overrides the length reported for track 3, whose real size is 3000 sectors: 374 = 4 * 75 +
    // 74.
    drive.SetMciLength(3, 374);
    EXPECT_EQ(drive.TrackLength(3)->seconds, 4u);
    EXPECT_EQ(drive.TrackLength(3)->frames, 74u);
    // A track beyond the last one gives an empty result, the same as a failing query below.
    EXPECT_FALSE(drive.TrackLength(4));
    drive.SetMciFails(true);
    EXPECT_FALSE(drive.TrackLength(1));
}

TEST_F(Drive, AttachedDrivesAnswerThroughThePlatform) {
    Personality personality;
    personality.readOnlyOpen = true;
    auto drive =
        std::make_shared<VirtualDrive>(disc_, personality, Faults{}, platform::ScsiAddress{1, 0, 2, 0});
    platform::Devices& devices = tp_.devices();
    const char letter = devices.Attach(drive);
    ASSERT_EQ(letter, 'D');
    EXPECT_EQ(devices.GetDriveType("D:\\"), platform::DriveType::CdRom);
    std::uint32_t error = 0;
    // With readOnlyOpen a read-write open is denied with an error code, so a host has to fall back
    // to the read-only open that follows.
    EXPECT_EQ(devices.Open("\\\\.\\D:", platform::DeviceAccess::ReadWrite, error), platform::kInvalidDevice);
    EXPECT_EQ(error, platform::syserr::kAccessDenied);
    const platform::DeviceHandle handle = devices.Open("\\\\.\\D:", platform::DeviceAccess::ReadOnly, error);
    ASSERT_NE(handle, platform::kInvalidDevice);
    platform::ScsiAddress address;
    ASSERT_TRUE(devices.GetScsiAddress(handle, address, error));
    EXPECT_EQ(address.portNumber, 1);
    EXPECT_EQ(address.targetId, 2);
    platform::PassThroughRequest request;
    std::array<std::uint8_t, 100> inquiry{};
    request.cdb = {0x12, 0, 0, 0, 0x64, 0};
    request.cdbLength = 6;
    request.direction = DataDirection::In;
    request.data = inquiry.data();
    request.dataLength = 100;
    const auto result = devices.PassThrough(handle, request);
    EXPECT_TRUE(result.osSuccess);
    // The default vendor string, seen through the platform's handle and pass-through instead of a
    // direct call on the drive.
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 15), "KESTSIM");
    devices.Close(handle);
    // Opening, asking for the address and closing send no command to the drive, so the log holds
    // just the INQUIRY.
    EXPECT_EQ(drive->CommandLog().size(), 1u);

    platform::CdAudio& audio = tp_.cdAudio();
    // The audio interface takes the bare drive letter, not the device path used above.
    const platform::CdAudioDevice device = audio.Open("D:");
    ASSERT_NE(device, 0u);
    platform::Msf msf;
    ASSERT_TRUE(audio.TrackLength(device, 1, msf));
    // Track 1 has 4500 sectors, 60 seconds at 75 a second.
    EXPECT_EQ(msf.minutes, 1u);
    EXPECT_EQ(msf.seconds, 0u);
    audio.Close(device);
}

} // namespace
} // namespace kv::sim
