// The completion protocol against an asynchronous manager that cannot
// withdraw its requests: the 4000 ms wait in virtual time, and a completion
// that comes after the caller gave up and freed its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/aspi.h"
#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/completion.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/scsi_manager.h"
#include "platform/events.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// An ASPI library whose command requests complete delayMs later on the
// virtual clock, filling the data buffer with 0x5A; it refuses to abort.
struct SlowLibrary {
    // Static, like the rest of this state, because the library's entry points are plain functions
    // with no object to reach. SetUp points it at the current test's clock.
    static inline platform::VirtualClock* clock = nullptr;
    // Read when a request is sent, so a change affects later requests and not those already
    // scheduled.
    static inline std::uint32_t delayMs = 0;
    static inline int aborts = 0;

    // Status in the second byte and the number of host adapters in the lowest, here one.
    static std::uint32_t SupportInfo() { return std::uint32_t{SS_COMP} << 8 | 1; }
    static std::uint32_t Send(void* request) {
        auto* header = static_cast<SRB_Header*>(request);
        // The refusal is written to the abort request itself. The request it was meant for stays
        // pending, and its scheduled completion still runs.
        if (header->SRB_Cmd == SC_ABORT_SRB) {
            ++aborts;
            header->SRB_Status = 0x03; // abort failed
            return 0x03;
        }
        if (header->SRB_Cmd != SC_EXEC_SCSI_CMD) {
            header->SRB_Status = SS_ERR;
            return SS_ERR;
        }
        auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
        srb->SRB_Status = SS_PENDING;
        // The callback holds the bare request pointer and writes through it when the delay ends,
        // perhaps long after the sender stopped waiting. The request, its buffer and its event
        // must therefore all live until then.
        clock->ScheduleAfter(delayMs, [srb] {
            if (srb->SRB_BufPointer != nullptr) {
                std::memset(srb->SRB_BufPointer, 0x5A, srb->SRB_BufLen);
            }
            // The status is final before the event is set, so a waiter woken by the event cannot
            // read SS_PENDING.
            srb->SRB_Status = SS_COMP;
            srb->SRB_PostProc->Set();
        });
        return SS_PENDING;
    }
};

class CompletionTest : public DeviceTest {
protected:
    // The library has to be registered before ControlScsiManager runs, because the manager is
    // started on it there. The second argument, 1, selects ASPI; the handle tests pass 0.
    void SetUp() override {
        SlowLibrary::clock = &tp.clock();
        SlowLibrary::aborts = 0;
        tp.libraries().RegisterModule(
            kAspiLibraryName, {{kGetSupportInfoSymbol, reinterpret_cast<void*>(&SlowLibrary::SupportInfo)},
                               {kSendCommandSymbol, reinterpret_cast<void*>(&SlowLibrary::Send)}});
        ASSERT_EQ(ControlScsiManager(1, 1), 1);
    }
    void TearDown() override { tp.libraries().UnregisterModule(kAspiLibraryName); }

    // Any command that reads data would do: the library ignores the command bytes and fills the
    // whole buffer length.
    static ScsiRequest ReadInto(std::uint8_t* buffer, std::uint32_t length) {
        ScsiRequest request;
        request.flags = SRB_DIR_IN;
        request.cdb = BuildReadToc(false);
        request.buffer = buffer;
        request.bufferLength = length;
        return request;
    }
};

TEST_F(CompletionTest, PendingRequestThatCompletesInTimeSucceeds) {
    // One millisecond inside the 4000 ms wait. The elapsed time must be exactly 3999, so the
    // caller wakes at the completion and not at the end of the wait.
    SlowLibrary::delayMs = 3999;
    std::vector<std::uint8_t> buffer(804, 0);
    const std::uint64_t before = tp.clock().Elapsed();
    EXPECT_EQ(ExecuteScsiRequest(ReadInto(buffer.data(), 804)), kResultOk);
    EXPECT_EQ(tp.clock().Elapsed() - before, 3999u);
    // First and last byte, to show that the data reached the caller's buffer over its full length.
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[803], 0x5A);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
}

TEST_F(CompletionTest, RequestStillPendingAfterTheWaitFailsAndKeepsItsMemoryUntilItCompletes) {
    SlowLibrary::delayMs = 10000; // completions at 10000 and 14000 ms
    // A fill that differs from the library's 0x5A, so a late write would show.
    std::vector<std::uint8_t> kept(804, 0xEE);
    {
        // The scope frees this buffer while its request is still pending, which is what a caller
        // may do once the call has failed.
        auto freed = std::make_unique<std::uint8_t[]>(804);
        const std::uint64_t before = tp.clock().Elapsed();
        EXPECT_EQ(ExecuteScsiRequest(ReadInto(freed.get(), 804)), kResultFailed);
        EXPECT_EQ(tp.clock().Elapsed() - before, kRequestWaitMs);
        EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
        EXPECT_EQ(LastAspiStatus(), SS_PENDING);
    }
    // Sent at 4000 ms, when the first wait has run out, so it is due at 14000. Its own wait ends
    // at 8000, before either completion.
    EXPECT_EQ(ExecuteScsiRequest(ReadInto(kept.data(), 804)), kResultFailed);
    // Each timed-out request was aborted once, and as both aborts were refused, both requests are
    // counted as abandoned.
    EXPECT_EQ(SlowLibrary::aborts, 2);
    EXPECT_EQ(AbandonedRequestCount(), 2u);

    // Both late completions land in memory of the device layer: the freed
    // buffer is not written (the sanitizer would see it) and the kept one is
    // left as its owner had it.
    tp.clock().Advance(2000);
    // The clock went from 8000 to 10000 ms, which completes the first request alone; the next 4000
    // ms reach the second.
    EXPECT_EQ(AbandonedRequestCount(), 1u);
    tp.clock().Advance(4000);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
    EXPECT_EQ(kept[0], 0xEE);
    EXPECT_EQ(kept[803], 0xEE);
}

TEST_F(CompletionTest, RequestsWithoutADataBufferFollowTheSameProtocol) {
    // Even with no delay the library first answers SS_PENDING, so this request also goes through
    // the wait.
    SlowLibrary::delayMs = 0;
    ScsiRequest request;
    request.cdb = BuildTestUnitReady12();
    EXPECT_EQ(SendScsiRequest(request), SS_COMP);
    // One millisecond past the wait: the call gives up at 4000 with the raw status SS_PENDING, and
    // a single further millisecond completes the abandoned request.
    SlowLibrary::delayMs = 4001;
    EXPECT_EQ(SendScsiRequest(request), SS_PENDING);
    tp.clock().Advance(1);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
}

// An ASPI library that completes every request at once and keeps the fields
// of each command request as the device layer filled them.
struct RecordingLibrary {
    struct Seen {
        std::uint8_t opcode;
        std::uint8_t flags;
        std::uint8_t cdbLength;
        std::uint32_t bufferLength;
        bool operator==(const Seen&) const = default;
    };
    static inline std::vector<Seen> seen;
    // Once false it stays false until SetUp, so one check at the end of a test covers all its
    // command requests.
    static inline bool addressAndSenseRight = true;
    static inline std::uint8_t read10Byte1 = 0; // carries the LUN

    // Reports two adapters, since the tests address adapter 1, the second one.
    static std::uint32_t SupportInfo() { return std::uint32_t{SS_COMP} << 8 | 2; }
    static std::uint32_t Send(void* request) {
        auto* header = static_cast<SRB_Header*>(request);
        // Answers CD-ROM for any address, which lets OpenCdHandle accept the drive.
        if (header->SRB_Cmd == SC_GET_DEV_TYPE) {
            static_cast<SRB_GDEVBlock*>(request)->SRB_DeviceType = DTYPE_CDROM;
        } else if (header->SRB_Cmd == SC_EXEC_SCSI_CMD) {
            const auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
            seen.push_back({srb->CDBByte[0], srb->SRB_Flags, srb->SRB_CDBLen, srb->SRB_BufLen});
            if (srb->CDBByte[0] == 0x28) {
                read10Byte1 = srb->CDBByte[1];
            }
            // Adapter, target and LUN are 1, 2 and 3, so swapped fields would be noticed. The last
            // term requires a null buffer exactly when the length is zero.
            addressAndSenseRight = addressAndSenseRight && srb->SRB_HaId == 1 && srb->SRB_Target == 2 &&
                                   srb->SRB_Lun == 3 && srb->SRB_SenseLen == 14 &&
                                   srb->SRB_PostProc != nullptr &&
                                   (srb->SRB_BufLen == 0) == (srb->SRB_BufPointer == nullptr);
        }
        header->SRB_Status = SS_COMP;
        return SS_COMP;
    }
};

class RequestFieldsTest : public DeviceTest {
protected:
    // The recorded state is static and outlives a test, so it is cleared before the manager
    // starts.
    void SetUp() override {
        RecordingLibrary::seen.clear();
        RecordingLibrary::addressAndSenseRight = true;
        RecordingLibrary::read10Byte1 = 0;
        tp.libraries().RegisterModule(
            kAspiLibraryName,
            {{kGetSupportInfoSymbol, reinterpret_cast<void*>(&RecordingLibrary::SupportInfo)},
             {kSendCommandSymbol, reinterpret_cast<void*>(&RecordingLibrary::Send)}});
        ASSERT_EQ(ControlScsiManager(1, 1), 1);
    }
    void TearDown() override { tp.libraries().UnregisterModule(kAspiLibraryName); }
    static CdHandle Open(std::uint8_t readType) {
        HandleRequest request{};
        request.requestSize = kHandleRequestSize;
        request.requestTag = kHandleRequestTag;
        request.adapter = 1;
        request.target = 2;
        request.lun = 3;
        request.readType = readType;
        return OpenCdHandle(&request);
    }
};

TEST_F(RequestFieldsTest, EveryCommandCarriesItsFlagsCommandLengthAndBufferLength) {
    using Seen = RecordingLibrary::Seen;
    // 26 frames are 61152 bytes and 30 frames 70560, so the recorded length tells whether a read
    // passed the frames asked for or the block's whole capacity.
    constexpr std::uint32_t kFrames = 26 * 2352;
    constexpr std::uint32_t kCapacity = 30 * 2352;
    const CdHandle handle = Open(readtype::kRead10);
    ASSERT_NE(handle, kNoHandle);
    TocRecord toc{};
    // Results are ignored from here on, because the library returns no data and just the requests
    // sent are of interest.
    ReadToc(handle, toc);
    SetCdSpeed(handle, kMaxCdSpeed);
    LockMedium(handle, 1);
    PauseAudio(handle, 1);
    StartStopUnit(handle, 1, 0);
    TestUnitReady(handle);
    GetDiscType(handle, 1);
    DriveEntry entry{};
    InquireDrive(1, 2, 3, entry);
    ReadBlockPtr block = AllocateReadBlock(30);
    block->numFrames = 26;
    ReadCDAudioLBA(handle, *block);
    CloseCdHandle(handle);
    // The order follows the calls above; opening the handle added no entry. In the flags, 0x40
    // asks for event notification, 0x08 is data in, 0x10 data out and 0x04 the residual count, so
    // 0x4C on the audio read is 0x40 + 0x08 + 0x04.
    EXPECT_EQ(RecordingLibrary::seen, (std::vector<Seen>{{0x43, 0x48, 10, 804},
                                                         {0xBB, 0x50, 12, 0},
                                                         {0x1E, 0x50, 6, 0},
                                                         {0x4B, 0x40, 10, 0},
                                                         {0x1B, 0x40, 12, 0},
                                                         {0x00, 0x48, 12, 0},
                                                         {0x52, 0x48, 10, 28},
                                                         {0x12, 0x48, 6, 100},
                                                         {0x15, 0x40, 6, 12}, // PrepareRead10
                                                         // Audio reads ask for the residual count.
                                                         {0x28, 0x4C, 10, kCapacity},
                                                         {0x15, 0x44, 6, 12}})); // RestoreBlockLength
    EXPECT_EQ(RecordingLibrary::read10Byte1, 3 << 5);

    // What a first read sends for other types, including the commands that go ahead of it. READ D8
    // passes the length of the 26 frames, the others the full capacity.
    const struct {
        std::uint8_t readType;
        std::vector<Seen> first;
    } reads[] = {
        {readtype::kAtapi1, {{0xBE, 0x4C, 12, kCapacity}}},
        {readtype::kRead10_2, {{0x15, 0x40, 6, 20}, {0x15, 0x40, 6, 20}, {0x28, 0x4C, 10, kCapacity}}},
        {readtype::kReadD8, {{0x4B, 0x40, 10, 0}, {0xD8, 0x4C, 12, kFrames}}},
        {readtype::kReadD4_1, {{0x4B, 0x40, 10, 0}, {0x15, 0x40, 6, 12}, {0xD4, 0x4C, 10, kCapacity}}},
    };
    for (const auto& r : reads) {
        // Cleared before the open and again before the close, so that the read and the restore are
        // judged apart.
        RecordingLibrary::seen.clear();
        const CdHandle reader = Open(r.readType);
        ASSERT_NE(reader, kNoHandle);
        ReadCDAudioLBA(reader, *block);
        EXPECT_EQ(RecordingLibrary::seen, r.first) << int{r.readType};
        RecordingLibrary::seen.clear();
        // Only the READ(10) types restore at close.
        CloseCdHandle(reader);
        EXPECT_EQ(RecordingLibrary::seen.size(), r.readType == readtype::kRead10_2 ? 1u : 0u)
            << int{r.readType};
    }
    EXPECT_TRUE(RecordingLibrary::addressAndSenseRight);
}

} // namespace
} // namespace kv::device
