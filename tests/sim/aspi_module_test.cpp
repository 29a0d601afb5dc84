// The ASPI library module, loaded by name as the device layer loads it, with
// the request block layouts the device layer uses.
#include <gtest/gtest.h>

#include <cstring>

#include "device/aspi.h"
#include "platform/virtual/test_platform.h"
#include "sim/aspi_module.h"
#include "sim_test_util.h"

namespace kv::sim {
namespace {

using namespace kv::device;

// Each test gets a fresh virtual platform, loads the module through it and calls it by the
// looked-up function pointers alone. The completion mode is held by the module and not by the
// fixture, so it is set back to completing at once both before and after a test.
class AspiModule : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = tp_.libraries().Load(kAspiLibraryName);
        ASSERT_NE(library_, 0u) << "libwnaspi32.so not found beside the test";
        support_ =
            reinterpret_cast<GetASPI32SupportInfoFn>(tp_.libraries().Symbol(library_, kGetSupportInfoSymbol));
        send_ = reinterpret_cast<SendASPI32CommandFn>(tp_.libraries().Symbol(library_, kSendCommandSymbol));
        setCompletion_ =
            reinterpret_cast<KvAspiSetCompletionFn>(tp_.libraries().Symbol(library_, kSetCompletionSymbol));
        setTargets_ = reinterpret_cast<KvAspiSetTargetsPerAdapterFn>(
            tp_.libraries().Symbol(library_, kSetTargetsSymbol));
        ASSERT_TRUE(support_ && send_ && setCompletion_ && setTargets_);
        setCompletion_(0, -1);
    }
    void TearDown() override {
        // This has to come before Free, because the function pointer leads into the loaded
        // library.
        setCompletion_(0, -1);
        tp_.libraries().Free(library_);
    }

    // The address lists adapter, bus, target and unit, so {0, 0, 3, 0} is the drive that requests
    // reach as adapter 0, target 3. The returned pointer is the same drive the platform holds, so
    // a test can script its faults and read its log.
    std::shared_ptr<VirtualDrive> Attach(platform::ScsiAddress address, Disc disc) {
        auto drive = std::make_shared<VirtualDrive>(std::move(disc), Personality{}, Faults{}, address);
        EXPECT_NE(tp_.devices().Attach(drive), 0);
        return drive;
    }

    // A command request as the completion protocol fills it.
    SRB_ExecSCSICmd Command(std::uint8_t ha, std::uint8_t target, std::vector<std::uint8_t> cdb,
                            std::uint8_t* buffer, std::uint32_t length, platform::Event* event,
                            std::uint8_t flags = SRB_DIR_IN) {
        SRB_ExecSCSICmd srb;
        // Clearing the whole block first leaves the status fields, sense area and unused command
        // bytes at a known zero.
        std::memset(&srb, 0, sizeof srb);
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = ha;
        srb.SRB_Target = target;
        srb.SRB_Flags = static_cast<std::uint8_t>(flags | SRB_EVENT_NOTIFY);
        srb.SRB_BufLen = length;
        // The request borrows this buffer and the event below. Both must outlive it, and with a
        // pending completion that lasts beyond the send call.
        srb.SRB_BufPointer = buffer;
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
        // With SRB_EVENT_NOTIFY set, this field is taken as the event to signal and not as a
        // procedure to call.
        srb.SRB_PostProc = event;
        std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
        return srb;
    }

    platform::TestPlatform tp_;
    platform::LibraryHandle library_ = 0;
    GetASPI32SupportInfoFn support_ = nullptr;
    SendASPI32CommandFn send_ = nullptr;
    KvAspiSetCompletionFn setCompletion_ = nullptr;
    KvAspiSetTargetsPerAdapterFn setTargets_ = nullptr;
    const Disc disc_ = testing::GeneratedDisc({4500, 6000});
};

TEST_F(AspiModule, HostAdapterInquiriesAndDeviceTypes) {
    // The support info carries the status in its second byte and the number of adapters in the
    // lowest one. With no drive attached there is no adapter; drives on adapters 0 and 1 make it 2
    // below.
    EXPECT_EQ(support_(), std::uint32_t{SS_NO_ADAPTERS} << 8);
    Attach({1, 0, 0, 0}, disc_);
    Attach({0, 0, 3, 0}, disc_);
    EXPECT_EQ(support_(), std::uint32_t{SS_COMP} << 8 | 2);
    // Targets beyond 7 widen the scan.
    Attach({0, 0, 11, 0}, disc_);
    SRB_HAInquiry wide{};
    wide.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(send_(&wide), SS_COMP);
    // Targets 0 to 11 make twelve, so one drive at target 11 raises the reported number from the
    // usual 8.
    EXPECT_EQ(wide.HA_Unique[3], 12);
    tp_.devices().Detach('F');

    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = 1;
    EXPECT_EQ(send_(&inquiry), SS_COMP);
    EXPECT_EQ(inquiry.SRB_Status, SS_COMP);
    EXPECT_EQ(inquiry.HA_Count, 2);
    EXPECT_EQ(inquiry.HA_SCSI_ID, 7);
    EXPECT_EQ(inquiry.HA_Unique[3], 8);
    std::uint32_t maxTransfer = 0;
    // The value sits inside a byte array, so it is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&maxTransfer, inquiry.HA_Unique + 4, 4);
    EXPECT_EQ(maxTransfer, 65536u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.HA_ManagerId), 16).size(), 16u);

    // This overrides the reported number of targets, and 0 is passed on as it is although drives
    // are attached.
    setTargets_(0);
    SRB_HAInquiry zero{};
    zero.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(send_(&zero), SS_COMP);
    EXPECT_EQ(zero.HA_Unique[3], 0);

    SRB_HAInquiry invalid{};
    invalid.SRB_Cmd = SC_HA_INQUIRY;
    // Adapters are numbered from 0, so 2 is the first invalid one. The refusal still reports how
    // many adapters there are.
    invalid.SRB_HaId = 2;
    EXPECT_EQ(send_(&invalid), SS_INVALID_HA);
    EXPECT_EQ(invalid.SRB_Status, SS_INVALID_HA);
    EXPECT_EQ(invalid.HA_Count, 2);

    struct Case {
        std::uint8_t ha, target, lun, status, type;
    };
    // The two SS_NO_DEVICE rows differ in what is missing: a second unit on a target that has a
    // drive, and a target with no drive. Each failing row also expects DTYPE_UNKNOWN in the block.
    for (const Case c :
         {Case{1, 0, 0, SS_COMP, DTYPE_CDROM}, Case{0, 3, 0, SS_COMP, DTYPE_CDROM},
          Case{1, 0, 1, SS_NO_DEVICE, DTYPE_UNKNOWN}, Case{0, 0, 0, SS_NO_DEVICE, DTYPE_UNKNOWN},
          Case{5, 0, 0, SS_INVALID_HA, DTYPE_UNKNOWN}}) {
        SRB_GDEVBlock query{};
        query.SRB_Cmd = SC_GET_DEV_TYPE;
        query.SRB_HaId = c.ha;
        query.SRB_Target = c.target;
        query.SRB_Lun = c.lun;
        EXPECT_EQ(send_(&query), c.status) << int(c.ha) << ":" << int(c.target) << ":" << int(c.lun);
        EXPECT_EQ(query.SRB_Status, c.status);
        EXPECT_EQ(query.SRB_DeviceType, c.type);
    }
    SRB_Header unknown{};
    unknown.SRB_Cmd = 0x07;
    // 0x80 is the ASPI status for an invalid command code.
    EXPECT_EQ(send_(&unknown), 0x80u);
}

TEST_F(AspiModule, CommandsCompleteSynchronously) {
    auto drive = Attach({1, 0, 0, 0}, disc_);
    auto event = tp_.events().CreateEvent();
    std::vector<std::uint8_t> data(100);
    // INQUIRY with an allocation length of 0x64, which is 100. The drive delivers 36 bytes, and
    // because of SRB_ENABLE_RESIDUAL_COUNT the request's length is rewritten to the rest, 100 - 36
    // = 64.
    auto inquiry = Command(1, 0, {0x12, 0, 0, 0, 0x64, 0}, data.data(), 100, event.get(),
                           SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT);
    EXPECT_EQ(send_(&inquiry), SS_COMP);
    EXPECT_EQ(inquiry.SRB_Status, SS_COMP);
    EXPECT_TRUE(event->IsSet());
    // The vendor name in INQUIRY data starts at byte 8.
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 15), "KESTSIM");
    EXPECT_EQ(inquiry.SRB_BufLen, 64u); // the residual
    ASSERT_EQ(drive->CommandLog().size(), 1u);
    EXPECT_EQ(drive->CommandLog()[0].cdb, std::vector<std::uint8_t>({0x12, 0, 0, 0, 0x64, 0}));

    // A flags value without direction bits reaches the drive as no direction,
    // with the buffer (the MODE SELECT preparations rely on it).
    std::vector<std::uint8_t> list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30};
    // The MODE SELECT list is a 4-byte header announcing an 8-byte block descriptor, whose last
    // three bytes hold the block length: 0x000930 = 9 * 256 + 48 = 2352. The length the drive
    // takes over proves that the buffer reached it without a direction flag.
    auto select = Command(1, 0, {0x15, 0, 0, 0, 0x0C, 0}, list.data(), 12, event.get(), 0);
    EXPECT_EQ(send_(&select), SS_COMP);
    EXPECT_EQ(drive->State().blockLength, 2352u);
    EXPECT_EQ(drive->CommandLog().back().direction, platform::DataDirection::None);

    // CHECK CONDITION: SS_ERR, target status and the sense bytes asked for.
    std::vector<std::uint8_t> sector(2352);
    auto beyond =
        Command(1, 0, {0xBE, 0, 0, 0, 0x40, 0x00, 0, 0, 1, 0xF0, 0, 0}, sector.data(), 2352, event.get());
    // The 0xEE fill makes it visible how far the sense data is written. The command asks for
    // sector 0x4000 = 16384, past the 10500 sectors of the disc, so the drive answers with sense
    // key 5 and code 0x21, address out of range.
    std::memset(beyond.SenseArea, 0xEE, sizeof beyond.SenseArea);
    EXPECT_EQ(send_(&beyond), SS_ERR);
    EXPECT_EQ(beyond.SRB_Status, SS_ERR);
    EXPECT_EQ(beyond.SRB_TargStat, kTargetCheckCondition);
    EXPECT_EQ(beyond.SenseArea[2], 0x05);
    EXPECT_EQ(beyond.SenseArea[12], 0x21);
    EXPECT_EQ(beyond.SenseArea[14], 0xEE); // SRB_SenseLen is 14

    // Transport failure: SS_ERR with a host adapter status.
    drive->FailTransport(platform::syserr::kMediaChanged);
    auto lost = Command(1, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, event.get());
    EXPECT_EQ(send_(&lost), SS_ERR);
    EXPECT_EQ(lost.SRB_HaStat, kHaStatSelectionTimeout);

    // No device, no adapter.
    auto nobody = Command(1, 5, {0, 0, 0, 0, 0, 0}, nullptr, 0, event.get());
    EXPECT_EQ(send_(&nobody), SS_NO_DEVICE);
    auto nowhere = Command(9, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, event.get());
    EXPECT_EQ(send_(&nowhere), SS_INVALID_HA);
}

TEST_F(AspiModule, PendingCompletionSignalsTheEventLater) {
    Attach({0, 0, 0, 0}, disc_);
    auto event = tp_.events().CreateEvent();
    // The fill differs from silence and from the expected audio, so the comparison below shows
    // that the read really wrote the sector.
    std::vector<std::uint8_t> sector(2352, 0xAA);
    // The first argument is the delay in milliseconds, the second the number of requests it
    // applies to.
    setCompletion_(150, 1);
    auto read = Command(0, 0, {0xBE, 0, 0, 0, 0, 10, 0, 0, 1, 0xF0, 0, 0}, sector.data(), 2352, event.get());
    EXPECT_EQ(send_(&read), SS_PENDING); // the drive's own time has passed inside
    const std::uint64_t sent = tp_.clock().Elapsed();
    EXPECT_EQ(read.SRB_Status, SS_PENDING);
    EXPECT_FALSE(event->IsSet());
    EXPECT_EQ(event->Wait(4000), platform::WaitResult::Signalled);
    EXPECT_EQ(tp_.clock().Elapsed() - sent, 150u);
    EXPECT_EQ(read.SRB_Status, SS_COMP);
    EXPECT_EQ(sector, testing::DiscBytes(disc_, 10, 1));
    // The mode covered one request; the next completes at once.
    event->Reset();
    auto again = Command(0, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, event.get());
    EXPECT_EQ(send_(&again), SS_COMP);
    EXPECT_TRUE(event->IsSet());
}

TEST_F(AspiModule, NeverCompletingAndWithdrawnRequests) {
    Attach({0, 0, 0, 0}, disc_);
    auto event = tp_.events().CreateEvent();
    // A delay of -1 means that the request stays pending for good, so the wait below runs through
    // its full 4000 ms.
    setCompletion_(-1, 1);
    auto stuck = Command(0, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, event.get());
    EXPECT_EQ(send_(&stuck), SS_PENDING);
    const std::uint64_t sent = tp_.clock().Elapsed();
    EXPECT_EQ(event->Wait(4000), platform::WaitResult::TimedOut);
    EXPECT_EQ(tp_.clock().Elapsed() - sent, 4000u);
    EXPECT_EQ(stuck.SRB_Status, SS_PENDING);

    // A late completion that is withdrawn writes nothing afterwards.
    auto late = tp_.events().CreateEvent();
    // 6000 ms is longer than the 4000 ms wait, so the request is still pending when it is
    // withdrawn.
    setCompletion_(6000, 1);
    auto slow = Command(0, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, late.get());
    EXPECT_EQ(send_(&slow), SS_PENDING);
    EXPECT_EQ(late->Wait(4000), platform::WaitResult::TimedOut);
    SRB_Header abortHeader{};
    // The pointer to the request has to follow the header without a gap, as in the ASPI abort
    // block; without the packed attribute the compiler could insert padding before it.
    struct {
        SRB_Header header;
        void* toAbort;
    } __attribute__((packed)) abort{abortHeader, &slow};
    abort.header.SRB_Cmd = kScAbortSrb;
    EXPECT_EQ(send_(&abort), SS_COMP);
    EXPECT_EQ(slow.SRB_Status, kSsAborted);
    // 4000 ms have passed in the wait, so this goes beyond the completion time at 6000. Neither
    // the event nor the status may change any more.
    tp_.clock().Advance(5000);
    EXPECT_FALSE(late->IsSet());
    EXPECT_EQ(slow.SRB_Status, kSsAborted);
    // The request is no longer pending, so a second abort finds nothing to withdraw.
    EXPECT_EQ(send_(&abort), kSsAbortFail);

    // Not withdrawn: it completes after the waiter gave up.
    setCompletion_(6000, 1);
    late->Reset();
    auto tardy = Command(0, 0, {0, 0, 0, 0, 0, 0}, nullptr, 0, late.get());
    EXPECT_EQ(send_(&tardy), SS_PENDING);
    EXPECT_EQ(late->Wait(4000), platform::WaitResult::TimedOut);
    // 4000 ms of waiting and these 2000 reach the completion time exactly. The module writes to
    // the request and the event now, so both must still exist even though the waiter timed out.
    tp_.clock().Advance(2000);
    EXPECT_TRUE(late->IsSet());
    EXPECT_EQ(tardy.SRB_Status, SS_COMP);
}

} // namespace
} // namespace kv::sim
