// KV_ASPI_ASYNC sets the module's completion mode when it is first used (its
// own process, so that no earlier call has configured the module).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "device/aspi.h"
#include "platform/virtual/test_platform.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using namespace kv::device;

TEST(AspiEnvironment, PendingMillisecondsFromTheEnvironment) {
    ::setenv("KV_ASPI_ASYNC", "250", 1);
    platform::TestPlatform tp;
    auto drive = std::make_shared<VirtualDrive>(testing::GeneratedDisc({1000}));
    tp.devices().Attach(drive);
    // The environment variable is already set at this point, since the module takes its mode from
    // it at first use.
    const auto library = tp.libraries().Load(kAspiLibraryName);
    ASSERT_NE(library, 0u);
    auto send = reinterpret_cast<SendASPI32CommandFn>(tp.libraries().Symbol(library, kSendCommandSymbol));
    ASSERT_NE(send, nullptr);
    auto event = tp.events().CreateEvent();
    // The second round shows that the mode from the environment is not used up by one request.
    for (int i = 0; i < 2; ++i) {
        SRB_ExecSCSICmd srb;
        std::memset(&srb, 0, sizeof srb);
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
        srb.SRB_SenseLen = SENSE_LEN;
        // The memset left the six command bytes zero, which is TEST UNIT READY, a command without
        // data.
        srb.SRB_CDBLen = 6;
        srb.SRB_PostProc = event.get();
        // A set event stays set, so without this the second round's wait would return at once and
        // measure 0 ms.
        event->Reset();
        EXPECT_EQ(send(&srb), SS_PENDING);
        // Read after send returns, so time spent inside the call is not counted in the 250.
        const std::uint64_t sent = tp.clock().Elapsed();
        EXPECT_EQ(event->Wait(4000), platform::WaitResult::Signalled);
        EXPECT_EQ(tp.clock().Elapsed() - sent, 250u);
        EXPECT_EQ(srb.SRB_Status, SS_COMP);
    }
    tp.libraries().Free(library);
    ::unsetenv("KV_ASPI_ASYNC");
}

} // namespace
} // namespace kv::sim
