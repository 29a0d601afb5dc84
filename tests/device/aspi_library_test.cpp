// The device layer over the external ASPI library module: enumeration,
// commands that the drive ends with CHECK CONDITION, the asynchronous
// completion and its 4000 ms wait, and reads after the library is unloaded.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/completion.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"
#include "sim/aspi_module.h"
#include "sim/generated_disc.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using platform::OsVersion;
using platform::PlatformFamily;

class AspiLibraryTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        module = tp.libraries().Load(kAspiLibraryName);
        ASSERT_NE(module, 0u) << "the ASPI library module is built beside the tests";
        setCompletion = reinterpret_cast<sim::KvAspiSetCompletionFn>(
            tp.libraries().Symbol(module, sim::kSetCompletionSymbol));
        setTargets = reinterpret_cast<sim::KvAspiSetTargetsPerAdapterFn>(
            tp.libraries().Symbol(module, sim::kSetTargetsSymbol));
        setResidualCounts = reinterpret_cast<sim::KvAspiSetResidualCountsFn>(
            tp.libraries().Symbol(module, sim::kSetResidualCountsSymbol));
        ASSERT_NE(setCompletion, nullptr);
        ASSERT_NE(setTargets, nullptr);
        ASSERT_NE(setResidualCounts, nullptr);
        setCompletion(0, -1);
    }
    void TearDown() override {
        setCompletion(0, -1);
        setTargets(8);
        setResidualCounts(1);
        ResetDeviceLayer();
        tp.libraries().Free(module);
    }
    CdHandle OpenFirst(std::uint8_t readType = readtype::kAtapi2) {
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.readType = readType;
        return OpenCdHandle(&request);
    }

    platform::LibraryHandle module = 0;
    sim::KvAspiSetCompletionFn setCompletion = nullptr;
    sim::KvAspiSetTargetsPerAdapterFn setTargets = nullptr;
    sim::KvAspiSetResidualCountsFn setResidualCounts = nullptr;
};

// A short last block (fewer frames than the buffer holds) ends in a data
// underrun. The residual says whether the frames asked for all came; a
// library whose adapter does not report residual counts leaves SRB_BufLen
// as it was, which must not read as "nothing moved".
TEST_F(AspiLibraryTest, AShortBlockReadsWhetherOrNotTheAdapterCountsTheResidual) {
    Attach();
    tp.SetVersion(OsVersion{PlatformFamily::Windows9x, 4, 10, " A"});
    for (const int residualCounts : {1, 0}) {
        SCOPED_TRACE(residualCounts);
        setResidualCounts(residualCounts);
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        DriveList list{};
        EnumerateCdDrives(list);
        const CdHandle handle = OpenFirst();
        ASSERT_NE(handle, kNoHandle);
        auto block = AllocateReadBlock(26);
        block->startFrame = 100;
        block->numFrames = 5;
        ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
        EXPECT_EQ(block->bytesRead, 5 * kFrameBytes);
        std::array<std::uint8_t, sim::kSectorBytes> expected{};
        sim::GenerateAudioSector(1, 104, expected);
        EXPECT_EQ(std::memcmp(block->data() + 4 * kFrameBytes, expected.data(), kFrameBytes), 0);
        CloseCdHandle(handle);
        ASSERT_EQ(ControlScsiManager(0, 0), 1);
    }
}

TEST_F(AspiLibraryTest, EnumerationScansTheTargetsTheAdapterReports) {
    Attach(Address(0, 1));
    Attach(Address(0, 6));
    tp.SetVersion(OsVersion{PlatformFamily::Windows9x, 4, 10, " A"});
    // The drives sit at targets 1 and 6. A report of 4 covers targets 0 to 3, so only the first is
    // found; 8 covers both. A report of 0 also finds both, so zero must not be taken as "nothing
    // to scan".
    const struct {
        std::uint8_t targets;
        std::uint8_t found;
    } cases[] = {{0, 2}, {8, 2}, {4, 1}};
    for (const auto& c : cases) {
        // Set before the manager is loaded, and the manager is unloaded at the end of the round,
        // so each count is met by a fresh load.
        setTargets(c.targets);
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        EXPECT_EQ(CurrentManager(), ActiveManager::AspiLibrary);
        DriveList list{};
        EnumerateCdDrives(list);
        EXPECT_EQ(list.count, c.found) << int{c.targets};
        EXPECT_STREQ(list.entries[0].name, "KESTSIM , Virtual CD-ROM   v1.00 (0:1:0)");
        // No drive letters on this system.
        EXPECT_STREQ(list.entries[0].rootPath, "");
        ASSERT_EQ(ControlScsiManager(0, 0), 1);
    }
}

TEST_F(AspiLibraryTest, ForcedOnNtWithLettersNoLetterIsKnown) {
    Attach();
    // The second argument forces the library: the same system with a drive attached would
    // otherwise get the built-in manager. The price is that the pass-through is not ready and the
    // entry has no root path.
    ASSERT_EQ(ControlScsiManager(1, 1), 1);
    EXPECT_EQ(CurrentManager(), ActiveManager::AspiLibrary);
    EXPECT_FALSE(PassThroughReady());
    DriveList list{};
    EnumerateCdDrives(list);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].rootPath, "");
}

TEST_F(AspiLibraryTest, NtWithoutDriveLettersFallsBackToTheLibrary) {
    // No drive is attached and nothing is forced, yet the library becomes the manager. Unlike the
    // forced case, the pass-through still counts as ready here, so PassThroughReady does not tell
    // which manager is active.
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(CurrentManager(), ActiveManager::AspiLibrary);
    EXPECT_TRUE(PassThroughReady());
    EXPECT_EQ(GetHostAdapterCount(), 0);
}

TEST_F(AspiLibraryTest, FailedInquiryKeepsTheEntryWithEmptyTexts) {
    auto drive = Attach(Address(0, 2));
    ASSERT_EQ(ControlScsiManager(1, 1), 1);
    // Armed after the manager is loaded, so the single failure hits the enumeration's own command.
    // The drive must still be listed with its address, because a lost inquiry says nothing about
    // whether the target exists.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    DriveList list{};
    EnumerateCdDrives(list);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].target, 2);
    EXPECT_STREQ(list.entries[0].name, "");
    EXPECT_STREQ(list.entries[0].vendor, "");
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
}

TEST_F(AspiLibraryTest, CheckConditionFailsUnderTheLibrary) {
    auto drive = Attach({}, testing::QuietPersonality(), std::nullopt);
    ASSERT_EQ(ControlScsiManager(1, 1), 1);
    const CdHandle handle = OpenFirst();
    ASSERT_NE(handle, kNoHandle);
    drive->ClearCommandLog();
    EXPECT_EQ(TestUnitReady(handle), SS_ERR);
    // TestUnitReady makes a second attempt when the first fails, so an empty drive sees two
    // commands and not one.
    EXPECT_EQ(drive->CommandLog().size(), 2u);
    TocRecord toc{};
    EXPECT_EQ(ReadToc(handle, toc), kResultFailed);
    EXPECT_EQ(LastAspiStatus(), SS_ERR);
}

TEST_F(AspiLibraryTest, AsynchronousCompletionWaitsInVirtualTime) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 1), 1);
    const CdHandle handle = OpenFirst(readtype::kAtapi1);
    ASSERT_NE(handle, kNoHandle);
    TocRecord toc{};

    // The first argument is the delay in milliseconds, the second the number of requests it
    // applies to. Here just the ReadToc below completes 250 ms late, and the virtual clock must
    // move by exactly that much.
    setCompletion(250, 1);
    std::uint64_t before = tp.clock().Elapsed();
    EXPECT_EQ(ReadToc(handle, toc), kResultOk);
    EXPECT_EQ(tp.clock().Elapsed() - before, 250u);
    EXPECT_EQ(toc.lastTrack, 3);

    // Never completed: the wait ends at 4000 ms. The library cannot withdraw
    // it, so the request stays alive in the device layer.
    setCompletion(-1, 1);
    before = tp.clock().Elapsed();
    EXPECT_EQ(LockMedium(handle, 1), kResultFailed);
    EXPECT_EQ(tp.clock().Elapsed() - before, kRequestWaitMs);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    // The block's status is recorded as it stood when the wait gave up, so it still says pending
    // although the call has already failed.
    EXPECT_EQ(LastAspiStatus(), SS_PENDING);
    EXPECT_EQ(AbandonedRequestCount(), 1u);

    // Completing later than the wait: withdrawn; its record is kept until
    // the library is unloaded, and the late time passes without a write.
    setCompletion(5000, 1);
    std::memset(&toc, 0xEE, sizeof toc);
    EXPECT_EQ(ReadToc(handle, toc), kResultFailed);
    // The wait used 4000 ms and this adds 2000, so the clock passes the completion time of 5000
    // ms. The 0xEE filling must survive that, which shows that a withdrawn request no longer
    // writes into the caller's record.
    tp.clock().Advance(2000);
    EXPECT_EQ(toc.firstTrack, 0xEE);
    EXPECT_EQ(AbandonedRequestCount(), 2u);

    // A pending read logs its wait.
    setCompletion(10, 1);
    log.clear();
    auto block = AllocateReadBlock(1);
    block->numFrames = 1;
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "ReadCDAudioLBA", "Check Handles", "Success", "ReadCDAudioLBA_ATAPI. Check Pointer...",
                       "Success", "SendASPI32Command", "Check returned state", "Wait for single object"}));

    // The unload releases the withdrawn request, not the one that may still come.
    CloseCdHandle(handle);
    ASSERT_EQ(ControlScsiManager(0, 1), 1);
    EXPECT_EQ(AbandonedRequestCount(), 1u);
}

TEST_F(AspiLibraryTest, TestUnitReadyThatTimesOutAnswersPendingAndRecordsNothing) {
    auto drive = Attach();
    ASSERT_EQ(ControlScsiManager(1, 1), 1);
    const CdHandle handle = OpenFirst();
    ASSERT_NE(handle, kNoHandle);
    drive->ClearCommandLog();
    // Cleared so that the check after the timeouts can show that TestUnitReady left the error
    // alone. LockMedium, by contrast, records kRequestFailed and SS_PENDING when its wait ends.
    SetDeviceLastError(deverr::kNone);

    // Each attempt waits its 4000 ms; the second one's status is the result.
    setCompletion(-1, 2);
    std::uint64_t before = tp.clock().Elapsed();
    EXPECT_EQ(TestUnitReady(handle), SS_PENDING);
    EXPECT_EQ(tp.clock().Elapsed() - before, 2 * kRequestWaitMs);
    EXPECT_EQ(drive->CommandLog().size(), 2u);
    EXPECT_EQ(DeviceLastError(), deverr::kNone);
    EXPECT_EQ(LastAspiStatus(), 0);

    // Only the first attempt lost: the second block answers ready.
    setCompletion(-1, 1);
    drive->ClearCommandLog();
    before = tp.clock().Elapsed();
    EXPECT_EQ(TestUnitReady(handle), SS_COMP);
    EXPECT_EQ(tp.clock().Elapsed() - before, kRequestWaitMs);
    // The second attempt is not a repeat of the first: it goes out as a 10-byte block instead of a
    // 12-byte one, and the 10 moves from byte 5 to byte 9.
    EXPECT_EQ(Cdbs(*drive), (std::vector<std::string>{"00 00 00 00 00 10 00 00 00 00 00 00",
                                                      "00 00 00 00 00 00 00 00 00 10"}));
}

TEST_F(AspiLibraryTest, ReadsAfterTheLibraryIsUnloadedReportAPointerError) {
    auto personality = testing::QuietPersonality();
    personality.readCommands |= sim::kReadD8;
    Attach({}, personality);
    tp.SetVersion(OsVersion{PlatformFamily::Windows9x, 4, 90, ""});
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    const CdHandle handle = OpenFirst(readtype::kReadD8);
    ASSERT_NE(handle, kNoHandle);
    // The handle stays open across the unload. It is the same handle that must fail with the
    // pointer error now and read again once the library is back, without being reopened.
    ASSERT_EQ(ControlScsiManager(0, 0), 1);
    EXPECT_EQ(IsManagerUsable(), 0);
    log.clear();
    SetDeviceLastError(deverr::kNone);
    auto block = AllocateReadBlock(1);
    block->numFrames = 1;
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultFailed);
    EXPECT_EQ(log, (std::vector<std::string>{"ReadCDAudioLBA", "Check Handles", "Success",
                                             "ReadCDAudioLBA_D8. Check Pointer...", "Pointer error!"}));
    EXPECT_EQ(DeviceLastError(), deverr::kNone);
    // The failed read must not bring the manager back on its own; only the next ControlScsiManager
    // call does that.
    EXPECT_EQ(IsManagerUsable(), 0);

    // A new load makes reads work again and the manager usable.
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    EXPECT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    EXPECT_EQ(IsManagerUsable(), 1);
}

} // namespace
} // namespace kv::device
