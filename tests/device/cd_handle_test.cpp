// The 16-slot handle table: creation and its errors, closing, parameters.
#include <gtest/gtest.h>

#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/drive_commands.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Drives the handle table through the device layer's public calls, with virtual drives behind it,
// and checks both the returned value and the recorded last error. A test usually attaches its
// drives, starts the manager with ControlScsiManager(1, 0), then opens handles from a valid
// request that it may spoil in one field. Slots and the last error are shared by all calls of a
// test, so the order of opens and closes decides which handle number or error code comes next. The
// fixture resets that state between tests.
HandleRequest Request(std::uint8_t target = 0, std::uint8_t readType = readtype::kAtapi2) {
    HandleRequest request{};
    request.requestSize = kHandleRequestSize;
    request.requestTag = kHandleRequestTag;
    request.target = target;
    request.readType = readType;
    request.overlapFrames = 3;
    request.jitterFrames = 2;
    return request;
}

TEST_F(DeviceTest, OpenFillsTheFirstFreeSlot) {
    Attach();
    Attach(Address(0, 1));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    const HandleRequest first = Request(0, readtype::kRead10);
    const CdHandle a = OpenCdHandle(&first);
    EXPECT_EQ(a, 1);
    const CdHandleRecord* record = FindHandle(a);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->readType, readtype::kRead10);
    EXPECT_EQ(record->readRoutine, &ReadCDAudioLBA_READ10);
    // Opening alone gives a READ(10) handle no restore routine and leaves it unprepared. Its mode
    // select goes out with the first audio read, not here.
    EXPECT_EQ(record->restoreRoutine, nullptr);
    EXPECT_EQ(record->overlapFrames, 3);
    EXPECT_EQ(record->jitterFrames, 2);
    EXPECT_EQ(record->tocMsf, 0);
    EXPECT_EQ(record->readPrepared, 0);
    // The drive's device is opened now, not at its first command.
    EXPECT_NE(PassThroughTable().slots[3].device, platform::kInvalidDevice);

    // Target 1 holds the second drive; asking for target 0 again would be refused as already open.
    // The handle is the slot's index plus one, so the second slot gives 2.
    const HandleRequest second = Request(1);
    EXPECT_EQ(OpenCdHandle(&second), 2);
    EXPECT_EQ(CloseCdHandle(a), 1);
    EXPECT_EQ(FindHandle(a), nullptr);
    EXPECT_EQ(OpenCdHandle(&first), 1); // the freed slot comes first again
}

TEST_F(DeviceTest, ReadTypeChoosesTheRoutine) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    // Pairs the requested type with the type the record keeps and the routine it gets. Several
    // types share a routine but are still stored as asked; 9 and 200 are stored as kAny.
    const struct {
        std::uint8_t requested;
        std::uint8_t stored;
        ReadRoutine routine;
    } cases[] = {
        {readtype::kAny, readtype::kAny, &ReadCDAudioLBA_ANY},
        {readtype::kAtapi1, readtype::kAtapi1, &ReadCDAudioLBA_ATAPI},
        {readtype::kAtapi2, readtype::kAtapi2, &ReadCDAudioLBA_ATAPI},
        {readtype::kRead6, readtype::kRead6, &ReadCDAudioLBA_READ10},
        {readtype::kRead10, readtype::kRead10, &ReadCDAudioLBA_READ10},
        {readtype::kReadD8, readtype::kReadD8, &ReadCDAudioLBA_D8},
        {readtype::kReadD4, readtype::kReadD4, &ReadCDAudioLBA_D4},
        {readtype::kReadD4_1, readtype::kReadD4_1, &ReadCDAudioLBA_D4},
        {readtype::kRead10_2, readtype::kRead10_2, &ReadCDAudioLBA_READ10},
        {9, readtype::kAny, &ReadCDAudioLBA_ANY},
        {200, readtype::kAny, &ReadCDAudioLBA_ANY},
    };
    for (const auto& c : cases) {
        const HandleRequest request = Request(0, c.requested);
        const CdHandle handle = OpenCdHandle(&request);
        ASSERT_EQ(handle, 1);
        // The cast makes a failure print the type as a number; a std::uint8_t would be streamed as
        // a character.
        EXPECT_EQ(FindHandle(handle)->readType, c.stored) << int{c.requested};
        EXPECT_EQ(FindHandle(handle)->readRoutine, c.routine) << int{c.requested};
        // All rows use the same drive, so without this close the next open would fail with
        // kDriveAlreadyOpen instead of returning 1.
        CloseCdHandle(handle);
    }
}

TEST_F(DeviceTest, CreationErrors) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);

    EXPECT_EQ(OpenCdHandle(nullptr), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kNoRequest);

    HandleRequest bad = Request();
    bad.requestTag = 2;
    EXPECT_EQ(OpenCdHandle(&bad), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kMalformedRequest);
    // Starts from a valid request again, so that the size is now the sole fault and the bad tag
    // cannot cause the refusal.
    bad = Request();
    bad.requestSize = 11;
    EXPECT_EQ(OpenCdHandle(&bad), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kMalformedRequest);
    bad.requestSize = 200; // larger is fine
    EXPECT_EQ(OpenCdHandle(&bad), 1);

    // Handle 1 from the oversized request is still open on this drive, so the refusal comes from
    // the address, not from a lack of slots.
    const HandleRequest again = Request();
    EXPECT_EQ(OpenCdHandle(&again), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kDriveAlreadyOpen);
    EXPECT_NE(FindHandle(1), nullptr); // the first stays valid
}

TEST_F(DeviceTest, NoCdDriveAtTheAddressKeepsAnEarlierError) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    const HandleRequest nowhere = Request(5);
    EXPECT_EQ(OpenCdHandle(&nowhere), kNoHandle);
    // An earlier code still recorded wins over -10.
    EXPECT_EQ(DeviceLastError(), deverr::kNotCdRom);
    // Replaces the kNotCdRom left by the open above with a different code; otherwise the second
    // open could not show which of the two survives.
    SetDeviceLastError(deverr::kRequestFailed);
    EXPECT_EQ(OpenCdHandle(&nowhere), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
}

TEST_F(DeviceTest, SeventeenthOpenFindsTheTableFull) {
    // Seventeen drives for sixteen slots, each at its own target so that no open is refused as a
    // repeat.
    for (std::uint8_t target = 0; target < 17; ++target) {
        Attach(Address(0, target));
    }
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    for (std::uint8_t target = 0; target < 16; ++target) {
        const HandleRequest request = Request(target);
        EXPECT_EQ(OpenCdHandle(&request), target + 1);
    }
    // A drive does exist at target 16, so a full table is the one reason left for this open to
    // fail.
    const HandleRequest last = Request(16);
    EXPECT_EQ(OpenCdHandle(&last), kNoHandle);
    EXPECT_EQ(DeviceLastError(), deverr::kHandleTableFull);
}

TEST_F(DeviceTest, CloseOfNoHandleRecordsNothing) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    const HandleRequest request = Request();
    const CdHandle handle = OpenCdHandle(&request);
    ASSERT_EQ(CloseCdHandle(handle), 1);
    // Below the range, just above it, negative, and a handle that was valid until the close above.
    for (const CdHandle value : {0, 17, -1, handle}) {
        EXPECT_EQ(CloseCdHandle(value), 0) << value;
    }
    EXPECT_EQ(DeviceLastError(), deverr::kNone);
}

TEST_F(DeviceTest, SetHandleParameterCodes) {
    auto drive = Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    const HandleRequest request = Request();
    const CdHandle handle = OpenCdHandle(&request);
    // Drops what opening the handle may have sent, so the log checks below see just the commands
    // caused by SetHandleParameter.
    drive->ClearCommandLog();

    EXPECT_EQ(SetHandleParameter(handle, kParamTocMsf, 1), 1);
    EXPECT_EQ(SetHandleParameter(handle, kParamJitterFrames, 7), 1);
    EXPECT_EQ(SetHandleParameter(handle, kParamOverlapFrames, 9), 1);
    // An unknown parameter code on a valid handle returns 0 but records no error, as the kNone
    // check below confirms.
    EXPECT_EQ(SetHandleParameter(handle, 0x21, 5), 0);
    const CdHandleRecord* record = FindHandle(handle);
    EXPECT_EQ(record->tocMsf, 1);
    EXPECT_EQ(record->jitterFrames, 7);
    EXPECT_EQ(record->overlapFrames, 9);
    // The three frame and address settings change the record alone; nothing reaches the drive
    // until the speed is set.
    EXPECT_TRUE(drive->CommandLog().empty());
    EXPECT_EQ(DeviceLastError(), deverr::kNone);

    // 8 * 176 + 5 is 1413, or 0x0585, which appears high byte first in both speed fields of the
    // command.
    EXPECT_EQ(SetHandleParameter(handle, kParamSpeed, 8 * 176 + 5), 1);
    EXPECT_EQ(Cdbs(*drive), std::vector<std::string>{"BB 00 05 85 05 85 00 00 00 00 00 00"});
    EXPECT_EQ(drive->State().requestedSpeedKBps, 8u * 176 + 5);

    EXPECT_EQ(SetHandleParameter(2, kParamTocMsf, 1), 0);
    EXPECT_EQ(DeviceLastError(), deverr::kBadHandle);
}

TEST_F(DeviceTest, EveryOperationOnABadHandleRecordsMinusSeven) {
    TocRecord toc{};
    // A usable block for one frame, so that the handle is the only thing wrong with the read
    // calls.
    auto block = AllocateReadBlock(1);
    block->numFrames = 1;
    const struct {
        const char* what;
        // Lambdas without captures convert to this pointer type, so calls with different arguments
        // fit one table. Most pass 3, a slot within the table that is not open; ReadCDAudioLBA
        // gets 17, beyond its end.
        std::int32_t (*call)(TocRecord&, ReadBlock&);
        std::int32_t result;
    } cases[] = {
        {"ReadToc", [](TocRecord& t, ReadBlock&) { return ReadToc(3, t); }, kResultFailed},
        {"SetCdSpeed", [](TocRecord&, ReadBlock&) { return SetCdSpeed(3, 1000); }, kResultFailed},
        {"LockMedium", [](TocRecord&, ReadBlock&) { return LockMedium(3, 1); }, kResultFailed},
        {"PauseAudio", [](TocRecord&, ReadBlock&) { return PauseAudio(3, 1); }, kResultFailed},
        {"StartStopUnit", [](TocRecord&, ReadBlock&) { return StartStopUnit(3, 1, 0); }, kResultFailed},
        {"TestUnitReady", [](TocRecord&, ReadBlock&) { return TestUnitReady(3); }, kResultFailed},
        {"GetDiscType", [](TocRecord&, ReadBlock&) { return GetDiscType(3, 2); }, kDiscUnrecognized},
        {"ReadCDAudioLBA", [](TocRecord&, ReadBlock& b) { return ReadCDAudioLBA(17, b); }, kResultFailed},
        {"ReadCDAudioLBA_ANY", [](TocRecord&, ReadBlock& b) { return ReadCDAudioLBA_ANY(3, b); },
         kResultFailed},
        {"RestoreBlockLength", [](TocRecord&, ReadBlock&) { return RestoreBlockLength(3); }, kResultFailed},
    };
    for (const auto& c : cases) {
        // Clears the code left by the previous row, which would otherwise satisfy the check even
        // if this call recorded nothing.
        SetDeviceLastError(deverr::kNone);
        EXPECT_EQ(c.call(toc, *block), c.result) << c.what;
        EXPECT_EQ(DeviceLastError(), deverr::kBadHandle) << c.what;
    }
}

} // namespace
} // namespace kv::device
