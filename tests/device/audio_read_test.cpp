// Audio reads through the built-in manager: each read type's commands and
// one-time preparation, the block-length restore, detection and the fill check.
#include <gtest/gtest.h>

#include <cstring>

#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/drive_commands.h"
#include "device/scsi_manager.h"
#include "sim/generated_disc.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Checks audio reads by the exact command bytes that reach a simulated drive and by the sound data
// that comes back. Load attaches a drive with chosen abilities, starts the manager, opens a handle
// for one read type and empties the records; Block makes the request, and ReadCDAudioLBA runs it.
// The handle carries state between calls: its read type, its routine, whether preparation is done
// and what to restore on close. Tests look at that state through FindHandle, and those that loop
// over several drives call Unload between them.
constexpr std::uint32_t kAllReads =
    sim::kReadCd10 | sim::kReadCdF0 | sim::kRead10 | sim::kReadD4 | sim::kReadD8;

class AudioReadTest : public DeviceTest {
protected:
    // readCommands lists the reads the drive accepts, and noData those it completes without
    // delivering anything. With kAny as the read type, the first read has to find a working
    // command by itself.
    CdHandle Load(std::uint8_t readType, std::uint32_t readCommands = kAllReads, std::uint32_t noData = 0) {
        auto personality = testing::QuietPersonality();
        personality.readCommands = readCommands;
        personality.noDataCommands = noData;
        drive = Attach({}, personality);
        EXPECT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readType;
        const CdHandle handle = OpenCdHandle(&request);
        EXPECT_NE(handle, kNoHandle);
        // Starting the manager and opening the handle may send commands and write log lines of
        // their own. Both records are emptied last, so what a test finds in them comes from its
        // reads.
        drive->ClearCommandLog();
        log.clear();
        return handle;
    }
    // Resets the device layer before the drive is taken away, and frees the letter, so that the
    // next round of a loop meets one new drive and not two.
    void Unload() {
        ResetDeviceLayer();
        tp.devices().Detach('D');
    }
    // True when the block holds the generated disc's frames from start.
    static bool HoldsDiscAudio(const ReadBlock& block, std::uint32_t start, int frames) {
        std::array<std::uint8_t, sim::kSectorBytes> expected;
        for (int i = 0; i < frames; ++i) {
            sim::GenerateAudioSector(1, start + static_cast<std::uint32_t>(i), expected);
            // The comparison starts at the block's own dataOffset, so a read that leaves a wrong
            // offset fails here even if the bytes arrived. Each frame is generated from its own
            // sector number, which catches audio from the wrong place.
            if (std::memcmp(block.data() + block.dataOffset + i * kFrameBytes, expected.data(),
                            kFrameBytes) != 0) {
                return false;
            }
        }
        return true;
    }
    std::shared_ptr<sim::VirtualDrive> drive;
};

// Capacity and frame count are separate so that a test can ask for more frames than the buffer
// holds, or for fewer.
ReadBlockPtr Block(std::int32_t capacity, std::int32_t start, std::int32_t frames) {
    ReadBlockPtr block = AllocateReadBlock(capacity);
    block->startFrame = start;
    block->numFrames = frames;
    return block;
}

// In MODE SELECT(6), opcode 15, byte 4 gives the length of the parameter list: 0C is 12 bytes, a
// 4-byte header and an 8-byte block descriptor. The 14 in the next command is 20 bytes, which
// leaves room for one 8-byte mode page as well.
const char* const kRead10Prep = "15 00 00 00 0C 00";
const char* const kRead10_2Prep = "15 10 00 00 14 00";
// Opcode 4B is PAUSE/RESUME; with the last bit of byte 8 clear it asks for a pause.
const char* const kPause = "4B 00 00 00 00 00 00 00 00 00";

TEST_F(AudioReadTest, EachReadTypeSendsItsCommandAfterItsOneTimePreparation) {
    // The block has room for 30 frames but 26 are read. The CDBs carry start 100 as 64 and count
    // 26 as 1A, while the transfer length is the whole buffer, 30 * 2352 = 70560 bytes. D8 is the
    // exception and announces only the frames asked for, 26 * 2352 = 61152.
    const struct {
        std::uint8_t readType;
        std::vector<std::string> first;
        std::string read;
        std::uint32_t length; // SRB_BufLen of the read
    } cases[] = {
        {readtype::kAtapi1, {}, "BE 00 00 00 00 64 00 00 1A 10 00 00", 30 * 2352},
        {readtype::kAtapi2, {}, "BE 00 00 00 00 64 00 00 1A F0 00 00", 30 * 2352},
        {readtype::kRead6, {kRead10Prep}, "28 00 00 00 00 64 00 00 1A 00", 30 * 2352},
        {readtype::kRead10, {kRead10Prep}, "28 00 00 00 00 64 00 00 1A 00", 30 * 2352},
        {readtype::kRead10_2, {kRead10_2Prep, kRead10_2Prep}, "28 00 00 00 00 64 00 00 1A 00", 30 * 2352},
        {readtype::kReadD8, {kPause}, "D8 00 00 00 00 64 00 00 00 1A 00 00", 26 * 2352},
        {readtype::kReadD4, {kPause}, "D4 00 00 00 00 64 00 00 1A 00", 30 * 2352},
        {readtype::kReadD4_1, {kPause, "15 10 00 00 08 00"}, "D4 00 00 00 00 64 00 00 1A 00", 30 * 2352},
    };
    for (const auto& c : cases) {
        const CdHandle handle = Load(c.readType);
        auto block = Block(30, 100, 26);
        // These odd values would show through if a successful read did not set both fields itself.
        block->dataOffset = 5;
        block->bytesRead = 7;
        ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk) << int{c.readType};
        EXPECT_EQ(block->bytesRead, 26 * kFrameBytes);
        EXPECT_EQ(block->dataOffset, 0);
        EXPECT_EQ(block->status, 1);
        EXPECT_TRUE(HoldsDiscAudio(*block, 100, 26)) << int{c.readType};
        block->startFrame = 126;
        ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk) << int{c.readType};
        EXPECT_TRUE(HoldsDiscAudio(*block, 126, 26)) << int{c.readType};

        std::vector<std::string> expected = c.first;
        expected.push_back(c.read);
        std::string second = c.read;
        // A CDB byte takes three characters in the text, so position 15 is byte 5, the low byte of
        // the start frame in each of these commands. 126 is 7E. The preparation is not expected a
        // second time.
        second.replace(15, 2, "7E"); // start frame 126
        expected.push_back(second);
        EXPECT_EQ(Cdbs(*drive), expected) << int{c.readType};
        const auto records = drive->CommandLog();
        EXPECT_EQ(records.back().dataLength, c.length) << int{c.readType};
        EXPECT_EQ(records.back().direction, platform::DataDirection::In);
        Unload();
    }
}

TEST_F(AudioReadTest, Read10PreparationSwitchesTheBlockLengthAndCloseRestoresIt) {
    const CdHandle handle = Load(readtype::kRead10);
    auto block = Block(26, 0, 26);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    const auto prep = drive->CommandLog()[0];
    // The preparation goes out with no data direction although it carries 12 bytes of parameters,
    // so the length has to be checked separately.
    EXPECT_EQ(prep.direction, platform::DataDirection::None);
    EXPECT_EQ(prep.dataLength, 12u);
    EXPECT_EQ(drive->State().blockLength, 2352u);
    // Preparing the drive also registers how to undo it. Closing the handle runs this routine, so
    // the drive is not left in 2352-byte blocks for its next user.
    EXPECT_EQ(FindHandle(handle)->restoreRoutine, &RestoreBlockLength);
    EXPECT_EQ(FindHandle(handle)->readPrepared, 1);

    drive->ClearCommandLog();
    EXPECT_EQ(CloseCdHandle(handle), 1);
    // Restoring uses the same CDB as preparing. Only the drive's state afterwards, back at
    // 2048-byte blocks and its density code, tells the two apart.
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{kRead10Prep});
    EXPECT_EQ(drive->CommandLog()[0].dataLength, 12u);
    EXPECT_EQ(drive->State().blockLength, 2048u);
    EXPECT_EQ(drive->State().density, 0x53);
}

TEST_F(AudioReadTest, RestoreThatFailsStillUnpreparesAndCloses) {
    const CdHandle handle = Load(readtype::kRead10);
    auto block = Block(26, 0, 26);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);

    // The restore clears readPrepared before it sends, whatever the drive says.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    // Called directly, without closing, so that the handle stays open and the next read can show
    // that the preparation is sent again.
    EXPECT_EQ(RestoreBlockLength(handle), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    EXPECT_EQ(FindHandle(handle)->readPrepared, 0);
    drive->ClearCommandLog();
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(Cdbs(*drive), (std::vector<std::string>{kRead10Prep, "28 00 00 00 00 00 00 00 1A 00"}));

    // Close ignores the restore's result: the slot is free and the drive can
    // be opened again.
    drive->ClearCommandLog();
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    EXPECT_EQ(CloseCdHandle(handle), 1);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{kRead10Prep});
    EXPECT_EQ(FindHandle(handle), nullptr);
    HandleRequest request{};
    request.requestSize = kHandleRequestSize;
    request.requestTag = kHandleRequestTag;
    // Getting the same handle value back shows that the slot was really released, even though the
    // restore failed.
    EXPECT_EQ(OpenCdHandle(&request), handle);
}

TEST_F(AudioReadTest, Read10_2SelectsBothPages) {
    const CdHandle handle = Load(readtype::kRead10_2);
    auto block = Block(26, 0, 1);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    const auto state = drive->State();
    EXPECT_EQ(state.blockLength, 2352u);
    // The two preparations have identical CDBs and differ in the page they carry. Each page is 8
    // bytes, code and length byte followed by 6 more, which gives the 4 + 8 + 8 = 20 bytes that
    // the CDB announces as 14.
    EXPECT_EQ(testing::HexBytes({state.page23.begin(), state.page23.end()}), "23 06 00 00 00 00 00 80");
    EXPECT_EQ(testing::HexBytes({state.errorRecoveryPage.begin(), state.errorRecoveryPage.end()}),
              "01 06 20 07 00 00 00 00");
}

TEST_F(AudioReadTest, FailedRead10PreparationFailsTheReadAndIsTriedAgain) {
    const CdHandle handle = Load(readtype::kRead10);
    auto block = Block(26, 0, 26);
    // One transport failure is enough to stop this read: the preparation uses it up, and no
    // READ(10) follows, since the drive may still be set to another block length.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    EXPECT_EQ(block->status, 0);
    EXPECT_EQ(FindHandle(handle)->readPrepared, 0);
    // Nothing was changed on the drive, so nothing is registered for closing to undo. Setting the
    // routine before the preparation succeeds would break this.
    EXPECT_EQ(FindHandle(handle)->restoreRoutine, nullptr);
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(Cdbs(*drive),
              (std::vector<std::string>{kRead10Prep, kRead10Prep, "28 00 00 00 00 00 00 00 1A 00"}));
}

TEST_F(AudioReadTest, D4_1ReadsEvenWhenItsPreparationsFail) {
    const CdHandle handle = Load(readtype::kReadD4_1);
    auto block = Block(26, 10, 2);
    // Two failures cover both preparations, the pause and the mode select. The third command, the
    // read itself, gets through, and the handle counts as prepared although neither step worked.
    drive->FailTransport(platform::syserr::kIoDevice, 2);
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(Cdbs(*drive),
              (std::vector<std::string>{kPause, "15 10 00 00 08 00", "D4 00 00 00 00 0A 00 00 02 00"}));
    // The CDB announces 8 bytes of parameters, but the request carries a buffer of 12. The two
    // lengths are independent and both must stay as they are.
    EXPECT_EQ(drive->CommandLog()[1].dataLength, 12u);
    EXPECT_EQ(FindHandle(handle)->readPrepared, 1);
}

TEST_F(AudioReadTest, UnreadableSectorFailsTheReadAndKeepsThePreparation) {
    // The drive ends the read in CHECK CONDITION (medium error): under the
    // pass-through manager too the read fails and the block stays as it was.
    const struct {
        std::uint8_t readType;
        std::string retry; // the only command the next read sends
    } cases[] = {
        {readtype::kAtapi2, "BE 00 00 00 00 C8 00 00 1A F0 00 00"},
        {readtype::kRead10, "28 00 00 00 00 C8 00 00 1A 00"},
        {readtype::kRead10_2, "28 00 00 00 00 C8 00 00 1A 00"},
        {readtype::kReadD8, "D8 00 00 00 00 C8 00 00 00 1A 00 00"},
        {readtype::kReadD4_1, "D4 00 00 00 00 C8 00 00 1A 00"},
    };
    for (const auto& c : cases) {
        const CdHandle handle = Load(c.readType);
        sim::Faults faults;
        // Sector 110 lies inside the first read, frames 100 to 125, and outside the second, 200 to
        // 225. The fault stays set, so the second read succeeds by its position alone.
        faults.bad = {{110, 110}};
        drive->SetFaults(faults);
        auto block = Block(26, 100, 26);
        // Values that a successful read would replace. They must still be 7 and 5 after the
        // failure, so the block is updated only once the drive has delivered.
        block->bytesRead = 7;
        block->dataOffset = 5;
        EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultFailed) << int{c.readType};
        EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed) << int{c.readType};
        EXPECT_EQ(LastAspiStatus(), SS_ERR) << int{c.readType};
        EXPECT_EQ(block->bytesRead, 7) << int{c.readType};
        EXPECT_EQ(block->dataOffset, 5) << int{c.readType};
        EXPECT_EQ(block->status, 0) << int{c.readType};
        ASSERT_FALSE(drive->CommandLog().empty());
        EXPECT_EQ(drive->CommandLog().back().outcome, sim::Outcome::CheckCondition) << int{c.readType};

        // The failed read was no failed preparation: the next read sends
        // the read command alone.
        drive->ClearCommandLog();
        block->startFrame = 200;
        EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk) << int{c.readType};
        EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{c.retry}) << int{c.readType};
        EXPECT_TRUE(HoldsDiscAudio(*block, 200, 26)) << int{c.readType};
        Unload();
    }
}

TEST_F(AudioReadTest, PauseTheDriveRefusesDoesNotStopVendorReads) {
    // Nothing is playing, so a real drive ends PAUSE in CHECK CONDITION; the
    // preparation's result is not consulted.
    for (const std::uint8_t readType : {readtype::kReadD8, readtype::kReadD4}) {
        // Opens the drive by hand because Load has no parameter for a drive that refuses PAUSE.
        auto personality = testing::QuietPersonality();
        personality.readCommands = kAllReads;
        personality.pauseFails = true;
        drive = Attach({}, personality);
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readType;
        const CdHandle handle = OpenCdHandle(&request);
        drive->ClearCommandLog();
        auto block = Block(26, 0, 26);
        EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk) << int{readType};
        const auto records = drive->CommandLog();
        ASSERT_EQ(records.size(), 2u) << int{readType};
        EXPECT_EQ(records[0].outcome, sim::Outcome::CheckCondition);
        EXPECT_EQ(records[1].outcome, sim::Outcome::Good);
        // The refused pause still counts as the one-time preparation, so later reads on this
        // handle will not send it again.
        EXPECT_EQ(FindHandle(handle)->readPrepared, 1);
        EXPECT_TRUE(HoldsDiscAudio(*block, 0, 26)) << int{readType};
        Unload();
    }
}

TEST_F(AudioReadTest, FrameCountAndBufferBounds) {
    const CdHandle handle = Load(readtype::kAtapi2);
    // One frame more than the buffer holds. This request and the negative count below must be
    // turned down before any command is sent, as the empty command log shows.
    auto small = Block(26, 0, 27);
    EXPECT_EQ(ReadCDAudioLBA(handle, *small), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kBufferTooSmall);
    small->numFrames = -1;
    EXPECT_EQ(ReadCDAudioLBA(handle, *small), kResultFailed);
    EXPECT_TRUE(drive->CommandLog().empty());

    // 256 frames send 0 in the count byte: the drive moves nothing, so the
    // read fails rather than hand out the block's old bytes as audio.
    auto big = Block(256, 0x012345, 256);
    EXPECT_EQ(ReadCDAudioLBA(handle, *big), kResultFailed);
    EXPECT_EQ(big->bytesRead, 0);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{"BE 00 00 01 23 45 00 00 00 F0 00 00"});
}

TEST_F(AudioReadTest, ReadLogLines) {
    const CdHandle handle = Load(readtype::kAtapi1);
    auto block = Block(1, 0, 1);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(log, (std::vector<std::string>{"ReadCDAudioLBA", "Check Handles", "Success",
                                             "ReadCDAudioLBA_ATAPI. Check Pointer...", "Success",
                                             "SendASPI32Command", "Check returned state"}));
    log.clear();
    // The two bad handles fail at different points. An unknown one gets as far as "Check Handles",
    // while zero is turned away before that line, so the log below holds two lines from the first
    // call and one from the second.
    EXPECT_EQ(ReadCDAudioLBA(handle + 1, *block), kResultFailed);
    EXPECT_EQ(ReadCDAudioLBA(0, *block), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kBadHandle);
    EXPECT_EQ(log, (std::vector<std::string>{"ReadCDAudioLBA", "Check Handles", "ReadCDAudioLBA"}));
}

TEST_F(AudioReadTest, DetectionOnADriveThatAnswersOnlyD8) {
    const CdHandle handle = Load(readtype::kAny, sim::kReadD8);
    auto block = Block(26, 200, 26);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_TRUE(HoldsDiscAudio(*block, 200, 26));
    EXPECT_EQ(FindHandle(handle)->readType, readtype::kReadD8);
    EXPECT_EQ(FindHandle(handle)->readRoutine, &ReadCDAudioLBA_D8);

    const std::string cd2 = "BE 00 00 00 00 C8 00 00 1A F0 00 00";
    const std::string cd1 = "BE 00 00 00 00 C8 00 00 1A 10 00 00";
    // The drive refuses 2352-byte blocks: each READ(10) test read fails in
    // its preparation, which the next test read sends again.
    const std::vector<std::string> expected = {cd2,           cd2,
                                               cd2,           cd1,
                                               cd1,           cd1,
                                               kRead10_2Prep, kRead10_2Prep,
                                               kRead10_2Prep, kRead10Prep,
                                               kRead10Prep,   kRead10Prep,
                                               kPause,        "D8 00 00 00 00 C8 00 00 00 1A 00 00"};
    EXPECT_EQ(Cdbs(*drive), expected);
    // Four read types fail three times each and D8 works at its first try: 4 * 3 + 1 = 13 test
    // reads. The drive sees 14 commands because the D8 attempt sends its pause first.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Test read CD Audio"), 13);

    // Later reads go straight to the detected routine.
    drive->ClearCommandLog();
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{"D8 00 00 00 00 C8 00 00 00 1A 00 00"});
}

TEST_F(AudioReadTest, DetectionThatFindsNothingStartsOverNextTime) {
    const CdHandle handle = Load(readtype::kAny, 0);
    auto block = Block(26, 0, 4);
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultFailed);
    // With three test reads for each candidate, 21 means that seven read types were tried.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Test read CD Audio"), 21);
    EXPECT_EQ(FindHandle(handle)->readType, readtype::kAny);
    // Detection puts candidate routines into the handle while it tries them. When none works, the
    // detecting routine must be back in place, or the next read would be stuck with the last
    // candidate.
    EXPECT_EQ(FindHandle(handle)->readRoutine, &ReadCDAudioLBA_ANY);
    EXPECT_EQ(FindHandle(handle)->restoreRoutine, nullptr);
}

TEST_F(AudioReadTest, ReadThatDeliversNothingFailsTheFillCheck) {
    // The drive accepts every read command, but READ CD with F0 reports success and moves no data.
    // Status alone would pick that command, so detection has to look at the buffer too.
    const CdHandle handle = Load(readtype::kAny, kAllReads, sim::kReadCdF0);
    auto block = Block(26, 0, 26);
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    // READ CD with 0xF0 completed three times without data; 0x10 delivers.
    EXPECT_EQ(FindHandle(handle)->readType, readtype::kAtapi1);
    EXPECT_EQ(drive->CommandLog().size(), 4u);
    EXPECT_TRUE(HoldsDiscAudio(*block, 0, 26));
}

// Sectors of a constant byte with runs of fill-pattern words at byte 64.
class PatternSource : public sim::SectorSource {
public:
    // The run is counted in 4-byte words. A gapAfter not below run leaves it unbroken, as with 7
    // and 99.
    explicit PatternSource(int run, int gapAfter) : run_(run), gapAfter_(gapAfter) {}
    bool ReadSector(std::uint32_t, std::span<std::uint8_t, sim::kSectorBytes> out) override {
        // The background must differ from the AA bytes of the pattern, so that nothing outside the
        // placed words lengthens a run.
        std::fill(out.begin(), out.end(), std::uint8_t{0x11});
        for (int word = 0; word < run_; ++word) {
            // From word gapAfter on, positions move up by one, which leaves a single background
            // word as the break. With run 14 and gapAfter 7, words land at 0 to 6 and 8 to 14: two
            // runs of seven.
            const int at = word < gapAfter_ ? word : word + 1;
            std::memset(out.data() + 64 + 4 * at, 0xAA, 4);
        }
        return true;
    }

private:
    int run_;
    int gapAfter_;
};

TEST_F(AudioReadTest, FillCheckNeedsEightConsecutiveWords) {
    const struct {
        int words;
        int gapAfter; // the run is broken after this many words
        // Seven words in a row pass and eight fail. The total does not matter: 14 words split into
        // 7 and 7 pass, while 16 split into 8 and 8 fail, because one half is already long enough.
        std::int32_t result;
    } cases[] = {{7, 99, kResultOk}, {8, 99, kResultFailed}, {14, 7, kResultOk}, {16, 8, kResultFailed}};
    for (const auto& c : cases) {
        sim::Disc disc = testing::AudioDisc();
        // Replaces the generated audio, so a drive that works normally delivers data resembling an
        // untouched buffer. This separates the fill check from the success of the read.
        disc.content = std::make_shared<PatternSource>(c.words, c.gapAfter);
        auto personality = testing::QuietPersonality();
        drive = Attach({}, personality, disc);
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readtype::kAtapi2;
        const CdHandle handle = OpenCdHandle(&request);
        auto block = Block(2, 0, 2);
        // Called directly and not through detection, so the result is that of a single test read
        // with a known read type.
        EXPECT_EQ(TestReadCDAudio(handle, *block), c.result) << c.words << " " << c.gapAfter;
        EXPECT_EQ(block->status, 1); // the read itself succeeded
        Unload();
    }
}

} // namespace
} // namespace kv::device
