// The completion protocol against an asynchronous manager that cannot
// withdraw its requests: the 4000 ms wait in virtual time, and a completion
// that comes after the caller gave up and freed its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/aspi.h"
#include "device/completion.h"
#include "device/scsi_manager.h"
#include "platform/events.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// An ASPI library whose command requests complete delayMs later on the
// virtual clock, filling the data buffer with 0x5A; it refuses to abort.
struct SlowLibrary {
    static inline platform::VirtualClock* clock = nullptr;
    static inline std::uint32_t delayMs = 0;
    static inline int aborts = 0;

    static std::uint32_t SupportInfo() { return std::uint32_t{SS_COMP} << 8 | 1; }
    static std::uint32_t Send(void* request) {
        auto* header = static_cast<SRB_Header*>(request);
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
        clock->ScheduleAfter(delayMs, [srb] {
            if (srb->SRB_BufPointer != nullptr) {
                std::memset(srb->SRB_BufPointer, 0x5A, srb->SRB_BufLen);
            }
            srb->SRB_Status = SS_COMP;
            srb->SRB_PostProc->Set();
        });
        return SS_PENDING;
    }
};

class CompletionTest : public DeviceTest {
protected:
    void SetUp() override {
        SlowLibrary::clock = &tp.clock();
        SlowLibrary::aborts = 0;
        tp.libraries().RegisterModule(
            kAspiLibraryName, {{kGetSupportInfoSymbol, reinterpret_cast<void*>(&SlowLibrary::SupportInfo)},
                               {kSendCommandSymbol, reinterpret_cast<void*>(&SlowLibrary::Send)}});
        ASSERT_EQ(ControlScsiManager(1, 1), 1);
    }
    void TearDown() override { tp.libraries().UnregisterModule(kAspiLibraryName); }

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
    SlowLibrary::delayMs = 3999;
    std::vector<std::uint8_t> buffer(804, 0);
    const std::uint64_t before = tp.clock().Elapsed();
    EXPECT_EQ(ExecuteScsiRequest(ReadInto(buffer.data(), 804)), kResultOk);
    EXPECT_EQ(tp.clock().Elapsed() - before, 3999u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[803], 0x5A);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
}

TEST_F(CompletionTest, RequestStillPendingAfterTheWaitFailsAndKeepsItsMemoryUntilItCompletes) {
    SlowLibrary::delayMs = 10000; // completions at 10000 and 14000 ms
    std::vector<std::uint8_t> kept(804, 0xEE);
    {
        auto freed = std::make_unique<std::uint8_t[]>(804);
        const std::uint64_t before = tp.clock().Elapsed();
        EXPECT_EQ(ExecuteScsiRequest(ReadInto(freed.get(), 804)), kResultFailed);
        EXPECT_EQ(tp.clock().Elapsed() - before, kRequestWaitMs);
        EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
        EXPECT_EQ(LastAspiStatus(), SS_PENDING);
    }
    EXPECT_EQ(ExecuteScsiRequest(ReadInto(kept.data(), 804)), kResultFailed);
    EXPECT_EQ(SlowLibrary::aborts, 2);
    EXPECT_EQ(AbandonedRequestCount(), 2u);

    // Both late completions land in memory of the device layer: the freed
    // buffer is not written (the sanitizer would see it) and the kept one is
    // left as its owner had it.
    tp.clock().Advance(2000);
    EXPECT_EQ(AbandonedRequestCount(), 1u);
    tp.clock().Advance(4000);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
    EXPECT_EQ(kept[0], 0xEE);
    EXPECT_EQ(kept[803], 0xEE);
}

TEST_F(CompletionTest, RequestsWithoutADataBufferFollowTheSameProtocol) {
    SlowLibrary::delayMs = 0;
    ScsiRequest request;
    request.cdb = BuildTestUnitReady12();
    EXPECT_EQ(SendScsiRequest(request), SS_COMP);
    SlowLibrary::delayMs = 4001;
    EXPECT_EQ(SendScsiRequest(request), SS_PENDING);
    tp.clock().Advance(1);
    EXPECT_EQ(AbandonedRequestCount(), 0u);
}

} // namespace
} // namespace kv::device
