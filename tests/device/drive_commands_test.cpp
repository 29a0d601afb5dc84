// Drive commands through the built-in manager: the blocks the drive gets,
// its state afterwards, the TOC it returns, readiness and disc types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "device/cd_handle.h"
#include "device/drive_commands.h"
#include "device/scsi_manager.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Fixture for the command tests. A test loads a drive, sends commands through the handle, then
// compares the drive's command log and state with blocks written out by hand.
class DriveCommandTest : public DeviceTest {
protected:
    // Attaches a drive and returns an open handle on it; std::nullopt leaves the drive empty. The
    // checks inside are EXPECT because gtest's ASSERT macros need a function returning void, so
    // after a failure the test still runs on with the handle it got.
    CdHandle Load(std::optional<sim::Disc> disc = testing::AudioDisc(),
                  std::uint8_t readType = readtype::kAtapi2) {
        drive = Attach({}, testing::QuietPersonality(), std::move(disc));
        EXPECT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readType;
        const CdHandle handle = OpenCdHandle(&request);
        EXPECT_NE(handle, kNoHandle);
        // Drops whatever opening the handle sent, so that entry 0 of the log is the first command
        // of the test itself.
        drive->ClearCommandLog();
        return handle;
    }
    // Replaced by each Load. Tests that load in a loop reset the device layer and detach 'D' at
    // the end of a pass.
    std::shared_ptr<sim::VirtualDrive> drive;
};

TEST_F(DriveCommandTest, TrayAndSpeedCommandsWithTheirTrailers) {
    // The read type decides the trailer in the last byte of the 1E and 1B blocks: 10 for kAtapi1,
    // F0 for kRead10 and kAny. The BB and 4B blocks are the same for all three.
    const struct {
        std::uint8_t readType;
        std::vector<std::string> blocks;
    } cases[] = {
        {readtype::kAtapi1,
         {"BB 00 AF 55 AF 55 00 00 00 00 00 00", "1E 00 00 00 01 10", "1E 00 00 00 00 10",
          "4B 00 00 00 00 00 00 00 00 00", "4B 00 00 00 00 00 00 00 01 00",
          "1B 01 00 00 03 00 00 00 00 00 00 10", "1B 01 00 00 02 00 00 00 00 00 00 10"}},
        {readtype::kRead10,
         {"BB 00 AF 55 AF 55 00 00 00 00 00 00", "1E 00 00 00 01 F0", "1E 00 00 00 00 F0",
          "4B 00 00 00 00 00 00 00 00 00", "4B 00 00 00 00 00 00 00 01 00",
          "1B 01 00 00 03 00 00 00 00 00 00 F0", "1B 01 00 00 02 00 00 00 00 00 00 F0"}},
        {readtype::kAny,
         {"BB 00 AF 55 AF 55 00 00 00 00 00 00", "1E 00 00 00 01 F0", "1E 00 00 00 00 F0",
          "4B 00 00 00 00 00 00 00 00 00", "4B 00 00 00 00 00 00 00 01 00",
          "1B 01 00 00 03 00 00 00 00 00 00 F0", "1B 01 00 00 02 00 00 00 00 00 00 F0"}},
    };
    for (const auto& c : cases) {
        const CdHandle handle = Load(testing::AudioDisc(), c.readType);
        // The argument is 0x1AF55; its low half AF 55 fills both speed fields, bytes 2-3 and 4-5
        // of the block.
        EXPECT_EQ(SetCdSpeed(handle, kMaxCdSpeed + 0x10000), kResultOk); // low 16 bits only
        // The 5 goes out as 01 in byte 4: the argument is a flag, and its value does not reach the
        // block.
        EXPECT_EQ(LockMedium(handle, 5), kResultOk);
        EXPECT_TRUE(drive->State().trayLocked);
        EXPECT_EQ(LockMedium(handle, 0), kResultOk);
        EXPECT_FALSE(drive->State().trayLocked);
        // The sense is inverted on the wire: an argument of 1 (pause) sends 00 in byte 8, and 0
        // (resume) sends 01.
        EXPECT_EQ(PauseAudio(handle, 1), kResultOk);
        EXPECT_EQ(PauseAudio(handle, 0), kResultOk);
        // Byte 4 holds load/eject in bit 1 and start in bit 0. With the last argument 1 it is 03,
        // which closes the tray; with 0 it is 02, which opens it.
        EXPECT_EQ(StartStopUnit(handle, 1, 1), kResultOk);
        EXPECT_EQ(StartStopUnit(handle, 1, 0), kResultOk);
        EXPECT_TRUE(drive->State().trayOpen);
        EXPECT_EQ(drive->State().requestedSpeedKBps, std::uint32_t{kMaxCdSpeed});
        // The read type is widened to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(Cdbs(*drive), c.blocks) << int{c.readType};
        const auto records = drive->CommandLog();
        // Records follow the order of the calls: 0 speed, 1 and 2 lock and unlock, 3 and 4 pause
        // and resume, 5 and 6 load and eject. Speed and lock are declared Out although they carry
        // no data.
        EXPECT_EQ(records[0].direction, platform::DataDirection::Out);
        EXPECT_EQ(records[1].direction, platform::DataDirection::Out);
        EXPECT_EQ(records[3].direction, platform::DataDirection::None);
        EXPECT_EQ(records[5].direction, platform::DataDirection::None);
        for (const auto& record : records) {
            EXPECT_EQ(record.dataLength, 0u);
        }
        ResetDeviceLayer();
        tp.devices().Detach('D');
    }
}

// Three 3000-sector tracks from LBA 0: starts 0, 3000, 6000, lead-out 9000
// (MSF 00:02:00, 00:42:00, 01:22:00, 02:02:00).
TEST_F(DriveCommandTest, ReadTocInBothAddressForms) {
    const CdHandle handle = Load();
    TocRecord toc;
    // A filler no expected byte matches, so a byte that ReadToc left untouched would show up in
    // the comparison.
    std::memset(&toc, 0xEE, sizeof toc);
    ASSERT_EQ(ReadToc(handle, toc), kResultOk);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&toc);
    // 36 bytes are the 4-byte header and four 8-byte entries: three tracks and the lead-out, AA.
    // The addresses are big-endian LBAs: 0B B8 is 3000, 17 70 is 6000, 23 28 is 9000.
    EXPECT_EQ(testing::HexBytes({bytes, bytes + 36}),
              "00 22 01 03 00 10 01 00 00 00 00 00 00 10 02 00 00 00 0B B8 00 10 03 00 00 00 17 70 00 10 AA "
              "00 00 00 23 28");
    // The length does not count its own two bytes: 2 for the track numbers plus 4 * 8 for the
    // entries is 34, or 00 22.
    EXPECT_EQ(toc.DataLength(), 34);
    EXPECT_EQ(toc.entries[2].Lba(), 6000u);

    // The address form is a setting of the handle, not an argument of ReadToc; it turns byte 1 of
    // the next block from 00 into 02.
    ASSERT_EQ(SetHandleParameter(handle, kParamTocMsf, 1), 1);
    ASSERT_EQ(ReadToc(handle, toc), kResultOk);
    // MSF counts 150 sectors more than the LBA, at 75 a second: 6000 + 150 = 6150 is 82 seconds,
    // so 01:22:00, in binary bytes 01 16 00 and not BCD. The pointer still refers to the same
    // record, now refilled.
    EXPECT_EQ(
        testing::HexBytes({bytes + 4, bytes + 36}),
        "00 10 01 00 00 00 02 00 00 10 02 00 00 00 2A 00 00 10 03 00 00 01 16 00 00 10 AA 00 00 02 02 00");
    // The allocation length 03 24 is 804 bytes: the header and 100 entries of 8, enough for 99
    // tracks and the lead-out. The whole record is asked for however few tracks there are.
    EXPECT_EQ(Cdbs(*drive),
              (std::vector<std::string>{"43 00 00 00 00 00 00 03 24 00", "43 02 00 00 00 00 00 03 24 00"}));
    EXPECT_EQ(drive->CommandLog()[0].dataLength, 804u);
    EXPECT_EQ(drive->CommandLog()[0].direction, platform::DataDirection::In);
}

TEST_F(DriveCommandTest, FailedRequestRecordsMinusFourAndItsStatus) {
    const CdHandle handle = Load();
    // Only the next request fails, so the second LockMedium below gets through.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    EXPECT_EQ(LockMedium(handle, 1), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    EXPECT_EQ(LastAspiStatus(), SS_ERR);
    // A later success leaves the register as it was.
    EXPECT_EQ(LockMedium(handle, 1), kResultOk);
    // The register is therefore no test of the latest command; a caller has to look at the
    // command's own result first.
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
}

TEST_F(DriveCommandTest, TestUnitReadyTriesTheSecondBlockOnlyAfterAFailure) {
    const CdHandle handle = Load();
    // The answer is an ASPI status, SS_COMP or SS_ERR, not kResultOk or kResultFailed as with the
    // other commands.
    EXPECT_EQ(TestUnitReady(handle), SS_COMP);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{"00 00 00 00 00 10 00 00 00 00 00 00"});
    EXPECT_EQ(drive->CommandLog()[0].direction, platform::DataDirection::In);

    drive->ClearCommandLog();
    // One failure uses up the 12-byte form, with its trailer in byte 5; the 10-byte form, trailer
    // last, then succeeds. The log keeps the failed request too, so both blocks are seen.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    EXPECT_EQ(TestUnitReady(handle), SS_COMP);
    EXPECT_EQ(Cdbs(*drive), (std::vector<std::string>{"00 00 00 00 00 10 00 00 00 00 00 00",
                                                      "00 00 00 00 00 00 00 00 00 10"}));

    // Both forms fail here. A third request would have met no more failures, so SS_ERR also shows
    // that transport errors do not lead to the standard 6-byte form.
    drive->FailTransport(platform::syserr::kIoDevice, 2);
    EXPECT_EQ(TestUnitReady(handle), SS_ERR);
    // Neither -4 nor the status is recorded.
    EXPECT_EQ(DeviceLastError(), deverr::kNone);
    EXPECT_EQ(LastAspiStatus(), 0);
}

TEST_F(DriveCommandTest, NoDiscIsNotReadyUnderPassThrough) {
    // The pass-through manager completes the request, but the drive's CHECK
    // CONDITION still makes the command fail: both block lengths are tried.
    const CdHandle handle = Load(std::nullopt);
    EXPECT_EQ(TestUnitReady(handle), SS_ERR);
    // Two requests and not three: an empty drive is not ready, which is no refusal of the block's
    // form.
    ASSERT_EQ(drive->CommandLog().size(), 2u);
    EXPECT_EQ(drive->CommandLog()[0].outcome, sim::Outcome::CheckCondition);
    EXPECT_EQ(drive->CommandLog()[1].outcome, sim::Outcome::CheckCondition);
}

// Under the pass-through manager too, every status but GOOD fails: a drive
// that answers BUSY and its kin is not ready, and its commands fail.
TEST_F(DriveCommandTest, EveryStatusButGoodFailsUnderPassThrough) {
    const CdHandle handle = Load();
    for (const std::uint8_t status : {STATUS_BUSY, STATUS_RESCONF, STATUS_TASKFULL}) {
        SCOPED_TRACE(int{status});
        // The count of 2 covers both forms of the readiness test; with one, the second form would
        // get a normal answer and report the drive ready.
        drive->AnswerStatus(0x00, status, 2);
        EXPECT_EQ(TestUnitReady(handle), SS_ERR);
        drive->AnswerStatus(0x1E, status);
        EXPECT_EQ(LockMedium(handle, 1), kResultFailed);
        EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
        EXPECT_EQ(LastAspiStatus(), SS_ERR);
    }
    // Three statuses, each with two readiness blocks and one lock: 3 * (2 + 1) = 9.
    ASSERT_EQ(drive->CommandLog().size(), 9u);
    EXPECT_EQ(drive->CommandLog()[0].outcome, sim::Outcome::OtherStatus);
}

// A short TOC answer: the entries it did not deliver read as zero, not as
// what the caller's record held before.
TEST_F(DriveCommandTest, ShortTocAnswerLeavesTheRestZero) {
    const CdHandle handle = Load();
    TocRecord toc;
    std::memset(&toc, 0xEE, sizeof toc);
    // 20 bytes: the header and the entries of tracks 1 and 2. Track 3 and the lead-out are cut
    // off.
    drive->AnswerShort(0x43, 4 + 2 * 8);
    ASSERT_EQ(ReadToc(handle, toc), kResultOk);
    // The header still names three tracks although only two entries came, so lastTrack does not
    // tell how many entries were delivered. ReadToc counts the short answer as a success.
    EXPECT_EQ(toc.lastTrack, 3);
    EXPECT_EQ(toc.entries[1].Lba(), 3000u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&toc);
    EXPECT_TRUE(std::all_of(bytes + 20, bytes + sizeof toc, [](std::uint8_t b) { return b == 0; }));
}

// The two specified forms first; the standard 6-byte one only when a drive
// refused both as ILLEGAL REQUEST. A UNIT ATTENTION (a disc just came) says
// nothing of the form: on a drive that then refuses the second form the
// standard one asks again, and a drive that takes the forms is sent just
// what it was sent before.
TEST_F(DriveCommandTest, TestUnitReadyFallsBackToTheStandardFormOnlyAfterTwoIllegalRequests) {
    const std::vector<std::string> specified = {"00 00 00 00 00 10 00 00 00 00 00 00",
                                                "00 00 00 00 00 00 00 00 00 10"};
    std::vector<std::string> all = specified;
    all.push_back("00 00 00 00 00 00");
    sim::Personality strict = testing::QuietPersonality();
    strict.standardTurOnly = true;
    // What decides the third block is the refusal, not the outcome: the empty strict drive is sent
    // it and still fails, while the ordinary empty drive is sent two. With a disc just inserted,
    // the first form meets the UNIT ATTENTION; the second succeeds on an ordinary drive but is
    // refused on a strict one, where the third then finds the disc.
    const struct {
        const char* what;
        bool strictDrive;
        bool disc;
        std::int32_t result;
        std::vector<std::string> blocks;
        bool discJustInserted = false;
    } cases[] = {
        {"strict drive with a disc", true, true, SS_COMP, all},
        {"strict drive, empty", true, false, SS_ERR, all},
        {"empty drive", false, false, SS_ERR, specified},
        {"strict drive, disc just inserted", true, false, SS_COMP, all, true},
        {"drive, disc just inserted", false, false, SS_COMP, specified, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Attached by hand because Load has no parameter for the personality.
        drive = Attach({}, c.strictDrive ? strict : testing::QuietPersonality(),
                       c.disc ? std::optional<sim::Disc>(testing::AudioDisc()) : std::nullopt);
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readtype::kAtapi2;
        const CdHandle handle = OpenCdHandle(&request);
        ASSERT_NE(handle, kNoHandle);
        // The disc goes in after the handle is open, so that the UNIT ATTENTION is still pending
        // when TestUnitReady sends its first block. That is why these rows start with an empty
        // drive.
        if (c.discJustInserted) {
            drive->InsertDisc(testing::AudioDisc());
        }
        drive->ClearCommandLog();
        EXPECT_EQ(TestUnitReady(handle), c.result);
        EXPECT_EQ(Cdbs(*drive), c.blocks);
        EXPECT_EQ(DeviceLastError(), deverr::kNone);
        ResetDeviceLayer();
        tp.devices().Detach('D');
    }
}

TEST_F(DriveCommandTest, CommandsTheDriveRefusesFailUnderPassThrough) {
    // The request completes, but a command ended in CHECK CONDITION is a
    // failed command: -4 with the failure status, never a success.
    sim::Faults tocFails;
    tocFails.failToc = 1;
    auto pauseFails = testing::QuietPersonality();
    pauseFails.pauseFails = true;
    // The commands below hold this record by reference, and each pass clears it, so what the
    // checks see comes from that pass alone.
    TocRecord toc{};
    const struct {
        const char* what;
        std::optional<sim::Disc> disc;
        sim::Faults faults;
        sim::Personality personality;
        std::function<std::int32_t(CdHandle)> command;
    } cases[] = {
        {"READ TOC of an unreadable TOC", testing::AudioDisc(), tocFails, testing::QuietPersonality(),
         [&](CdHandle h) { return ReadToc(h, toc); }},
        {"READ TOC without a disc",
         std::nullopt,
         {},
         testing::QuietPersonality(),
         [&](CdHandle h) { return ReadToc(h, toc); }},
        {"PAUSE with nothing playing",
         testing::AudioDisc(),
         {},
         pauseFails,
         [](CdHandle h) { return PauseAudio(h, 1); }},
    };
    for (const auto& c : cases) {
        const CdHandle handle = Load(c.disc);
        // Faults and personality are set only after Load, so opening the handle meets a drive that
        // behaves normally.
        drive->SetFaults(c.faults);
        drive->SetPersonality(c.personality);
        // A recorded -4 outlasts later successes, so it is cleared here to make the check below
        // speak of this command.
        SetDeviceLastError(deverr::kNone);
        toc = TocRecord{};
        EXPECT_EQ(c.command(handle), kResultFailed) << c.what;
        EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed) << c.what;
        EXPECT_EQ(LastAspiStatus(), SS_ERR) << c.what;
        // One request: unlike the readiness test, these commands are not tried again in another
        // form.
        ASSERT_EQ(drive->CommandLog().size(), 1u) << c.what;
        EXPECT_EQ(drive->CommandLog()[0].outcome, sim::Outcome::CheckCondition) << c.what;
        // Nothing of a refused TOC read looks like a table of contents.
        EXPECT_EQ(toc.lastTrack, 0) << c.what;
        ResetDeviceLayer();
        tp.devices().Detach('D');
    }
}

// Works on its own copy of the disc and sets the data mode by kind of track: the first value for
// audio tracks, the second for data tracks.
sim::Disc WithDataModes(sim::Disc disc, std::uint8_t audioDataMode, std::uint8_t dataDataMode) {
    for (auto& track : disc.tracks) {
        track.dataMode = track.IsData() ? dataDataMode : audioDataMode;
    }
    return disc;
}

TEST_F(DriveCommandTest, DiscTypeClassification) {
    using Data = sim::GeneratedDiscLayout::Data;
    // count is how many tracks are asked about. The type depends on the data modes as well as on
    // the kinds of track: audio followed by data is Orange Book with modes 0x0F and 2, but Blue
    // Book with 1 and 1.
    const struct {
        const char* what;
        sim::Disc disc;
        std::int32_t count;
        std::int32_t type;
    } cases[] = {
        {"three audio tracks", testing::AudioDisc(), 3, kDiscRedBook},
        {"more tracks asked than the disc has", testing::AudioDisc(), 5, kDiscRedBook},
        {"mode 1 data first", testing::AudioDisc({3000, 3000}, Data::First), 2, kDiscYellowBook},
        {"only the mode 1 data track asked", testing::AudioDisc({3000, 3000}, Data::First), 1,
         kDiscYellowBook},
        {"enhanced, audio data mode unknown, mode 2 data",
         WithDataModes(testing::AudioDisc({3000, 3000}, Data::Last), 0x0F, 2), 2, kDiscOrangeBook},
        {"enhanced, audio data mode 1", WithDataModes(testing::AudioDisc({3000, 3000}, Data::Last), 1, 1), 2,
         kDiscBlueBook},
        {"data track of data mode 0", WithDataModes(testing::AudioDisc({3000, 3000}, Data::First), 0, 0), 1,
         kDiscUnrecognized},
    };
    for (const auto& c : cases) {
        const CdHandle handle = Load(c.disc);
        EXPECT_EQ(GetDiscType(handle, c.count), c.type) << c.what;
        // Asking stops at the first track number the drive refuses.
        const auto blocks = Cdbs(*drive);
        // The refused request is logged as well. Asking 5 of a 3-track disc gives min(5, 3 + 1) =
        // 4 blocks; asking 1 of a 2-track disc gives 1.
        ASSERT_EQ(blocks.size(), std::min<std::size_t>(c.count, c.disc.tracks.size() + 1)) << c.what;
        // READ TRACK INFORMATION: 01 in byte 1 means that bytes 2-5 hold a track number, here 1,
        // and 00 1C is the answer's length of 28 bytes. The trailer for kAtapi2 is F0.
        EXPECT_EQ(blocks[0], "52 01 00 00 00 01 00 00 1C F0") << c.what;
        EXPECT_EQ(drive->CommandLog()[0].dataLength, 28u);
        ResetDeviceLayer();
        tp.devices().Detach('D');
    }
}

// A disc numbered 7 to 9 is asked about its own track numbers.
TEST_F(DriveCommandTest, DiscTypeAsksTheDiscsOwnTrackNumbers) {
    sim::Disc disc = testing::AudioDisc();
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        disc.tracks[i].number = 7 + static_cast<int>(i);
    }
    const CdHandle handle = Load(disc);
    // The last argument is the first track number to ask about, and the count runs on from it: 7,
    // 8, 9. Left out, as in the other tests, asking starts at track 1.
    EXPECT_EQ(GetDiscType(handle, 3, 7), kDiscRedBook);
    EXPECT_EQ(Cdbs(*drive),
              (std::vector<std::string>{"52 01 00 00 00 07 00 00 1C F0", "52 01 00 00 00 08 00 00 1C F0",
                                        "52 01 00 00 00 09 00 00 1C F0"}));
}

TEST_F(DriveCommandTest, DiscTypeStopsAskingAtTheFirstFailedRequest) {
    const CdHandle handle = Load(testing::AudioDisc(), readtype::kAtapi1);
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    // Unanswered tracks count as audio of session 0.
    EXPECT_EQ(GetDiscType(handle, 3), kDiscOrangeBook);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{"52 01 00 00 00 01 00 00 1C 10"});
    // Like the readiness test, the disc type query leaves the error register alone when a request
    // fails.
    EXPECT_EQ(DeviceLastError(), deverr::kNone);

    drive->ClearCommandLog();
    // A count of zero or less is answered without sending the drive anything.
    EXPECT_EQ(GetDiscType(handle, 0), kDiscUnrecognized);
    EXPECT_EQ(GetDiscType(handle, -3), kDiscUnrecognized);
    EXPECT_TRUE(drive->CommandLog().empty());
}

TEST_F(DriveCommandTest, DiscTypeAsksNoMoreThanADiscCanHold) {
    const CdHandle handle = Load(testing::AudioDisc(std::vector<std::uint32_t>(99, 300)));
    GetDiscType(handle, 255);
    const auto blocks = Cdbs(*drive);
    // The limit is on the asking itself: had it run until the drive refused a track, there would
    // be a 100th block for track 100. The last one sent is for 0x63, which is 99.
    ASSERT_EQ(blocks.size(), 99u);
    EXPECT_EQ(blocks.back(), "52 01 00 00 00 63 00 00 1C F0");
}

} // namespace
} // namespace kv::device
