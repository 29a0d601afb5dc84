// The built-in pass-through manager over virtual drives at drive letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/aspi.h"
#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/completion.h"
#include "device/drive_list.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"
#include "platform/linux/sr_scan.h"
#include "sim/generated_disc.h"
#include "tests/device/device_fixture.h"

namespace kv::device {
namespace {

using testing::DeviceTest;

// Exercises the built-in pass-through manager from the scan of the drive letters to the single
// request. A scan probes the letters and fills a table of slots; inquiries are then answered from
// that table, while other commands open the slot's device when first needed and are retried after
// certain failures. Some tests call the scan directly, PassThroughCommandTest sends requests to
// one loaded drive, and RecordedDevicesTest puts a recorder between manager and platform to see
// opens and closes. A table has to be cleared by a shutdown before another direct scan answers
// with drives.
struct PortCase {
    std::vector<std::uint8_t> ports;
    std::uint8_t adapters;
};

TEST_F(DeviceTest, AdapterCountIsPortsInUseWithPortZeroCounted) {
    // Port 0 is counted whether or not it has a drive: {2} gives 2 and {1, 3} gives 3. Several
    // drives on one port count once, so {0, 0, 0} gives 1.
    const PortCase cases[] = {{{0}, 1}, {{0, 1}, 2}, {{2}, 2}, {{1, 3}, 3}, {{0, 0, 0}, 1}};
    for (const auto& c : cases) {
        std::vector<char> letters;
        std::uint8_t target = 0;
        for (const std::uint8_t port : c.ports) {
            // The rising target keeps the addresses distinct when a case names the same port
            // several times.
            auto drive = std::make_shared<sim::VirtualDrive>(
                testing::AudioDisc(), testing::QuietPersonality(), sim::Faults{}, Address(port, target++));
            letters.push_back(tp.devices().Attach(drive));
        }
        EXPECT_EQ(InitPassThrough(), static_cast<std::int32_t>(c.ports.size()));
        EXPECT_EQ(PassThroughTable().adapterCount, c.adapters);
        // The status sits in bits 8 to 15 and the adapter count in the low byte. After the
        // shutdown below the count is 0 and the status says that there are no adapters.
        EXPECT_EQ(PassThroughAdapterInfo(), std::uint32_t{SS_COMP} << 8 | c.adapters);
        // A second scan without a clear answers nothing.
        EXPECT_EQ(InitPassThrough(), 0);
        ShutdownPassThrough();
        EXPECT_EQ(PassThroughAdapterInfo(), std::uint32_t{SS_NO_ADAPTERS} << 8);
        for (const char letter : letters) {
            tp.devices().Detach(letter);
        }
    }
}

// A single USB drive on SCSI host 3, as the machine's /dev and /sys show it:
// the platform reports it on port 0, so the manager counts it, lists it and
// reads from it.
TEST_F(DeviceTest, DriveOnScsiHostThreeIsListedAndReads) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(tp.directory()) / "machine";
    fs::create_directories(root / "dev");
    std::ofstream(root / "dev" / "sr0").put('\0');
    fs::create_directories(root / "sys/class/block/sr0");
    // The target of the link is not created, so the link dangles. What the scan can learn from it
    // is in the path, whose last part 3:0:0:0 starts with the host number.
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host3/target3:0:0/3:0:0:0",
                       root / "sys/class/block/sr0/device");
    const auto scanned = platform::ScanCdDrives(root);
    ASSERT_EQ(scanned.size(), 1u);
    // The address found by the scan, not a literal one, goes to the virtual drive, which ties the
    // platform's numbering to what the manager can list.
    Attach(scanned[0].address);

    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    DriveList list{};
    EnumerateCdDrives(list);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].rootPath, "D:\\");
    HandleRequest request{};
    request.requestSize = kHandleRequestSize;
    request.requestTag = kHandleRequestTag;
    // The address is taken from the list entry, so the handle can only open if listing and opening
    // agree on it.
    request.adapter = list.entries[0].adapter;
    request.target = list.entries[0].target;
    request.lun = list.entries[0].lun;
    request.readType = readtype::kAtapi2;
    const CdHandle handle = OpenCdHandle(&request);
    ASSERT_NE(handle, kNoHandle);
    auto block = AllocateReadBlock(26);
    block->startFrame = 100;
    block->numFrames = 26;
    ASSERT_EQ(ReadCDAudioLBA(handle, *block), kResultOk);
    std::array<std::uint8_t, sim::kSectorBytes> expected{};
    // The last of the 26 frames is checked: 100 + 25 = 125. A read that started at the wrong frame
    // or stopped early would not match there.
    sim::GenerateAudioSector(1, 125, expected);
    EXPECT_EQ(std::memcmp(block->data() + 25 * kFrameBytes, expected.data(), kFrameBytes), 0);
}

TEST_F(DeviceTest, ScanFillsTheSlotOfEachDriveLetter) {
    Attach(Address(1, 2, 3), testing::QuietPersonality(), testing::AudioDisc(), 'E');
    Attach(Address(0, 1, 0), testing::QuietPersonality(), testing::AudioDisc(), 'F');
    EXPECT_EQ(InitPassThrough(), 2);
    const auto& table = PassThroughTable();
    // Slots are indexed by letter with A as 0, so E is slot 4, F is slot 5 and the unused D is
    // slot 3.
    EXPECT_EQ(table.slots[4].present, 1);
    EXPECT_EQ(table.slots[4].adapter, 1);
    EXPECT_EQ(table.slots[4].target, 2);
    EXPECT_EQ(table.slots[4].lun, 3);
    EXPECT_EQ(table.slots[4].letterIndex, 4);
    EXPECT_EQ(table.slots[4].device, platform::kInvalidDevice); // opened lazily
    // Bytes 8 to 15 of the stored INQUIRY answer are the vendor field. The scan keeps the answer
    // so that later inquiries need no command.
    EXPECT_EQ(std::memcmp(table.slots[4].inquiryData + 8, "KESTSIM ", 8), 0);
    EXPECT_EQ(table.slots[5].present, 1);
    EXPECT_EQ(table.slots[3].present, 0);
    EXPECT_EQ(GetDriveLetterIndex(1, 2, 3), 4);
    EXPECT_EQ(GetDriveLetterIndex(0, 1, 0), 5);
    // No drive has this address. The answer 0 is also the index of letter A, so the result alone
    // does not tell the two apart.
    EXPECT_EQ(GetDriveLetterIndex(0, 0, 0), 0);
    EXPECT_TRUE(PassThroughHasDrives());
}

TEST_F(DeviceTest, DriveThatRefusesReadWriteIsOpenedReadOnly) {
    auto personality = testing::QuietPersonality();
    personality.readOnlyOpen = true;
    auto drive = Attach({}, personality);
    ASSERT_EQ(InitPassThrough(), 1);
    // The scan leaves the slot's device closed, so it has to be opened explicitly before the
    // handle can be checked. With read/write access refused, a valid handle can only come from the
    // read-only attempt.
    OpenSlotDevice(0, 0, 0);
    EXPECT_NE(PassThroughTable().slots[3].device, platform::kInvalidDevice);
}

TEST_F(DeviceTest, HostAdapterInquiry) {
    Attach(Address(1));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    SRB_HAInquiry srb{};
    srb.SRB_Cmd = SC_HA_INQUIRY;
    srb.SRB_HaId = 1;
    EXPECT_EQ(SendASPI32Command(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(srb.HA_Count, 2);
    EXPECT_EQ(srb.HA_SCSI_ID, 7);
    // The identifier fields are 16 characters padded with blanks and without a terminating NUL, so
    // the strings are built with an explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_ManagerId), 16), kPassThroughManagerId);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_Identifier), 16), "SCSI Adapter 1  ");
    EXPECT_EQ(testing::HexBytes({srb.HA_Unique, srb.HA_Unique + 16}),
              "00 00 00 08 00 00 01 00 00 00 00 00 00 00 00 00");

    SRB_HAInquiry invalid{};
    invalid.SRB_Cmd = SC_HA_INQUIRY;
    // One drive on port 1 makes two adapters, 0 and 1, so 2 is the first invalid number. The
    // adapter count is filled in even for this refused request.
    invalid.SRB_HaId = 2;
    EXPECT_EQ(SendASPI32Command(&invalid), SS_INVALID_HA);
    EXPECT_EQ(invalid.SRB_Status, SS_INVALID_HA);
    EXPECT_EQ(invalid.HA_Count, 2);

    SRB_Header unknown{};
    unknown.SRB_Cmd = 0x07;
    EXPECT_EQ(SendASPI32Command(&unknown), SS_ERR);
    EXPECT_EQ(unknown.SRB_Status, SS_ERR);
    // A null request has no status field to write, so the error is only in the return value.
    EXPECT_EQ(PassThroughSendCommand(nullptr), SS_ERR);
}

TEST_F(DeviceTest, DeviceTypeQueryAnswersFromTheTable) {
    Attach(Address(0, 1, 0));
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    std::uint8_t type = 0;
    EXPECT_EQ(GetDeviceType(0, 1, 0, type), 1);
    EXPECT_EQ(type, DTYPE_CDROM);
    // A missing device still writes the output: the type becomes DTYPE_UNKNOWN and does not keep
    // the DTYPE_CDROM of the call before. The raw request below reports the same case as
    // SS_NO_DEVICE.
    EXPECT_EQ(GetDeviceType(0, 0, 0, type), 0);
    EXPECT_EQ(type, DTYPE_UNKNOWN);
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_Target = 2;
    EXPECT_EQ(SendASPI32Command(&srb), SS_NO_DEVICE);
    EXPECT_EQ(srb.SRB_DeviceType, DTYPE_UNKNOWN);
}

class PassThroughCommandTest : public DeviceTest {
protected:
    // The log is cleared after loading because the scan's own INQUIRY is in it, and the tests
    // count requests from zero.
    void SetUp() override {
        drive = Attach();
        ASSERT_EQ(ControlScsiManager(1, 0), 1);
        drive->ClearCommandLog();
    }
    // Sends one block to the drive through ExecuteScsiRequest. The address fields keep their
    // defaults, which is where the drive attached by SetUp is found, and the result is the
    // command's result, not the raw ASPI status.
    std::int32_t Send(const CommandBlock& cdb, std::uint8_t flags = 0, std::uint8_t* buffer = nullptr,
                      std::uint32_t length = 0) {
        ScsiRequest request;
        request.flags = flags;
        request.cdb = cdb;
        request.buffer = buffer;
        request.bufferLength = length;
        return ExecuteScsiRequest(request);
    }
    std::shared_ptr<sim::VirtualDrive> drive;
};

TEST_F(PassThroughCommandTest, InquiryIsAnsweredFromTheScanBoundedByTheBuffer) {
    std::array<std::uint8_t, 40> buffer;
    buffer.fill(0xEE);
    // The buffer has room for 40 bytes but the request declares 20. The bytes from index 20 on
    // must keep their EE fill, which shows that the stored answer is cut to the declared length.
    EXPECT_EQ(Send(BuildInquiry(), SRB_DIR_IN, buffer.data(), 20), kResultOk);
    // An empty log proves that the answer came from the table and that the drive was not asked.
    EXPECT_TRUE(drive->CommandLog().empty());
    EXPECT_EQ(std::memcmp(buffer.data() + 8, "KESTSIM ", 8), 0);
    EXPECT_EQ(buffer[20], 0xEE);
    EXPECT_EQ(buffer[39], 0xEE);
}

TEST_F(PassThroughCommandTest, CheckConditionCompletesTheRequestButFailsTheCommand) {
    // The manager completes the request and reports the drive's status and
    // sense as an ASPI manager does ...
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = 0xFF;
    // SS_COMP speaks of the transport only: the request was carried out. The drive's refusal has
    // to be read from SRB_TargStat and the sense bytes, of which byte 2 holds the key in its low
    // half and byte 12 the additional code.
    EXPECT_EQ(SendASPI32Command(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(srb.SenseArea[2] & 0x0F, 0x05); // illegal request
    EXPECT_EQ(srb.SenseArea[12], 0x20);       // invalid operation code
    ASSERT_EQ(drive->CommandLog().size(), 1u);
    EXPECT_EQ(drive->CommandLog()[0].outcome, sim::Outcome::CheckCondition);

    // ... and the command the drive refused fails, as under the ASPI library.
    EXPECT_EQ(Send(CommandBlock{{0xFF}, 6}), kResultFailed);
    EXPECT_EQ(DeviceLastError(), deverr::kRequestFailed);
    // The refusal leaves nothing behind in the manager; the next command on the same device goes
    // through.
    EXPECT_EQ(Send(BuildTestUnitReady10()), kResultOk);
}

TEST_F(PassThroughCommandTest, DirectionFlagsBecomeTheTransferDirection) {
    std::array<std::uint8_t, 804> toc{};
    Send(BuildReadToc(false), SRB_DIR_IN, toc.data(), 804);
    // The Out flag is kept as the direction even with no buffer and no length, while flags of 0 in
    // the next call become None.
    Send(BuildSetCdSpeed(1000), SRB_DIR_OUT);
    Send(BuildPauseResume(true), 0);
    const auto records = drive->CommandLog();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].direction, platform::DataDirection::In);
    EXPECT_EQ(records[0].dataLength, 804u);
    EXPECT_EQ(records[1].direction, platform::DataDirection::Out);
    EXPECT_EQ(records[2].direction, platform::DataDirection::None);
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 3);
}

struct TransportCase {
    std::uint32_t systemError;
    int failFirst; // requests failing from the next one on
    int failAfter; // and, after this many more, one more (-1: none)
    std::int32_t result;
    std::vector<std::string> seen; // opcode and outcome of each request the drive got
};

// Turns the log into short texts such as "43 T", the opcode in hex and then T for a transport
// error. Anything else prints as G, including a CHECK CONDITION, so G means that the request
// reached the drive and not that it succeeded.
std::vector<std::string> Outcomes(const sim::VirtualDrive& drive) {
    std::vector<std::string> out;
    for (const auto& record : drive.CommandLog()) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X %c", record.opcode(),
                      record.outcome == sim::Outcome::TransportError ? 'T' : 'G');
        out.emplace_back(text);
    }
    return out;
}

TEST_F(PassThroughCommandTest, TransportFailuresRetryOnceAfterReprobingOnlyForMediaChangeAndBadHandle) {
    using namespace platform::syserr;
    // The rows share one drive and manager, so each starts from the state the previous one left. A
    // failed retry after a media change leaves a usable slot, as the third row starts straight
    // with 43. The last row has to stay last, because the check after the loop relies on its
    // failed handle.
    const TransportCase cases[] = {
        {kMediaChanged, 1, -1, kResultOk, {"43 T", "12 G", "43 G"}},
        {kMediaChanged, 1, 1, kResultFailed, {"43 T", "12 G", "43 T"}},
        // The re-probe failing leaves the slot; the retry reopens the device.
        {kMediaChanged, 2, -1, kResultOk, {"43 T", "12 T", "43 G"}},
        {kIoDevice, 1, -1, kResultFailed, {"43 T"}},
        {kNotReady, 1, -1, kResultFailed, {"43 T"}},
        {kInvalidHandle, 1, -1, kResultOk, {"43 T", "12 G", "43 G"}},
        {kInvalidHandle, 1, 1, kResultFailed, {"43 T", "12 G", "43 T"}},
    };
    for (const auto& c : cases) {
        drive->ClearCommandLog();
        drive->FailTransport(c.systemError, c.failFirst);
        if (c.failAfter >= 0) {
            // The count runs from now and includes the requests already set to fail. With 1 and 1
            // it is 2: the first 43 fails, the 12 of the re-probe passes, and the third request,
            // the retry, fails.
            drive->FailTransportAfter(c.failFirst + c.failAfter, c.systemError);
        }
        std::array<std::uint8_t, 804> toc{};
        EXPECT_EQ(Send(BuildReadToc(false), SRB_DIR_IN, toc.data(), 804), c.result) << c.systemError;
        EXPECT_EQ(Outcomes(*drive), c.seen) << c.systemError;
        if (c.result == kResultFailed) {
            EXPECT_EQ(LastAspiStatus(), SS_ERR);
        }
    }
    // The drive is still served after all of it; the handle the last retry
    // was told is invalid is invalid, so the drive is probed again first.
    drive->ClearCommandLog();
    std::array<std::uint8_t, 804> toc{};
    EXPECT_EQ(Send(BuildReadToc(false), SRB_DIR_IN, toc.data(), 804), kResultOk);
    EXPECT_EQ(Outcomes(*drive), (std::vector<std::string>{"12 G", "43 G"}));
}

TEST_F(PassThroughCommandTest, FailedTransportSetsTargetStatus) {
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_CDBLen = 6;
    // The zeroed block is a 6-byte TEST UNIT READY. Unlike a refusal by the drive, a failed
    // transport makes the request itself end in SS_ERR, and the target status is set to 4.
    EXPECT_EQ(SendASPI32Command(&srb), SS_ERR);
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, 4);
}

TEST_F(PassThroughCommandTest, AfterUnloadEveryCommandFails) {
    ASSERT_EQ(ControlScsiManager(0, 0), 1);
    EXPECT_EQ(Send(BuildTestUnitReady12()), kResultFailed);
    EXPECT_EQ(LastAspiStatus(), SS_ERR);
    // The command is turned down before it gets to a drive, although the drive is still attached.
    EXPECT_TRUE(drive->CommandLog().empty());
    DriveList list{};
    EnumerateCdDrives(list);
    EXPECT_EQ(list.count, 0);
}

// Forwards to the test platform's devices and records opens and closes.
class RecordingDevices : public platform::Devices {
public:
    // Holds only a reference, so the wrapped devices must outlive the recorder.
    explicit RecordingDevices(platform::Devices& inner) : inner_(inner) {}
    platform::DriveType GetDriveType(std::string_view rootPath) override {
        return inner_.GetDriveType(rootPath);
    }
    platform::DeviceHandle Open(std::string_view path, platform::DeviceAccess access,
                                std::uint32_t& error) override {
        // The inner call comes first because the recorded text says whether the open failed.
        const platform::DeviceHandle device = inner_.Open(path, access, error);
        events.push_back(std::string("open ") + std::string(path) +
                         (access == platform::DeviceAccess::ReadWrite ? " rw" : " ro") +
                         (device == platform::kInvalidDevice ? " failed" : ""));
        return device;
    }
    platform::PassThroughResult PassThrough(platform::DeviceHandle device,
                                            const platform::PassThroughRequest& request) override {
        // Only the opcode is written, together with the timeout, which lets the tests tell a probe
        // (2 seconds) from an ordinary command (5 seconds).
        events.push_back("pass-through " + testing::HexBytes({request.cdb.begin(), request.cdb.begin() + 1}) +
                         " timeout " + std::to_string(request.timeoutSeconds));
        return inner_.PassThrough(device, request);
    }
    bool GetScsiAddress(platform::DeviceHandle device, platform::ScsiAddress& out,
                        std::uint32_t& error) override {
        events.emplace_back("address");
        return inner_.GetScsiAddress(device, out, error);
    }
    void Close(platform::DeviceHandle device) override {
        events.emplace_back("close");
        inner_.Close(device);
    }
    char Attach(std::shared_ptr<platform::DriveBackend> drive, char letter) override {
        return inner_.Attach(std::move(drive), letter);
    }
    void Detach(char letter) override { inner_.Detach(letter); }
    std::shared_ptr<platform::DriveBackend> DriveAt(char letter) override { return inner_.DriveAt(letter); }

    std::vector<std::string> events;

private:
    platform::Devices& inner_;
};

class RecordedDevicesTest : public DeviceTest {
protected:
    // The composed platform is a copy of the test platform with just the devices replaced, so
    // version, files and the rest behave as in the other tests.
    RecordedDevicesTest() : recording(tp.devices()), composed(tp.platform()) {
        composed.devices = &recording;
        platform::Install(&composed);
    }
    // The reset runs while the recorder is still installed, because it may close devices through
    // it. The test platform is put back before the members go, so that no pointer to the destroyed
    // copy stays installed.
    ~RecordedDevicesTest() override {
        ResetDeviceLayer();
        platform::Install(&tp.platform());
    }
    RecordingDevices recording;
    platform::Platform composed;
};

TEST_F(RecordedDevicesTest, ProbeOpensInquiresAsksTheAddressAndCloses) {
    Attach();
    ASSERT_EQ(InitPassThrough(), 1);
    // The probe closes the device it opened, which is why a slot is still closed after the scan
    // and the first command has to open it again.
    EXPECT_EQ(recording.events, (std::vector<std::string>{"open \\\\.\\D: rw", "pass-through 12 timeout 2",
                                                          "address", "close"}));
}

TEST_F(RecordedDevicesTest, DeviceAccessDependsOnTheSystemAndIsToggledOnce) {
    auto readOnly = testing::QuietPersonality();
    readOnly.readOnlyOpen = true;
    Attach({}, readOnly);
    const struct {
        std::uint32_t ntMajor;
        // On major version 10 the read/write attempt comes first and the other access is tried
        // after its failure. On 4 the order starts with read-only, which this drive accepts, so
        // there is just one open.
        std::vector<std::string> opens;
    } cases[] = {
        {10, {"open \\\\.\\D: rw failed", "open \\\\.\\D: ro"}},
        {4, {"open \\\\.\\D: ro"}},
    };
    for (const auto& c : cases) {
        platform::OsVersion version;
        version.family = platform::PlatformFamily::NT;
        version.major = c.ntMajor;
        tp.SetVersion(version);
        recording.events.clear();
        ASSERT_EQ(InitPassThrough(), 1);
        std::vector<std::string> opens;
        for (const auto& event : recording.events) {
            // Searching backwards from position 0 can only match at the start, so this tests for
            // the prefix.
            if (event.rfind("open", 0) == 0) {
                opens.push_back(event);
            }
        }
        EXPECT_EQ(opens, c.opens);
        // Without the shutdown the next round's scan would answer 0 and fail its assertion.
        ShutdownPassThrough();
    }
}

TEST_F(RecordedDevicesTest, DeviceStaysOpenBetweenCommandsAndMediaChangeReopensIt) {
    auto drive = Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    ScsiRequest request;
    request.cdb = BuildTestUnitReady12();
    recording.events.clear();
    EXPECT_EQ(ExecuteScsiRequest(request), kResultOk);
    EXPECT_EQ(ExecuteScsiRequest(request), kResultOk);
    // One open serves both commands. The events of the scan were cleared just before, so this open
    // belongs to the first command.
    EXPECT_EQ(recording.events, (std::vector<std::string>{"open \\\\.\\D: rw", "pass-through 00 timeout 5",
                                                          "pass-through 00 timeout 5"}));

    recording.events.clear();
    drive->FailTransport(platform::syserr::kMediaChanged, 1);
    EXPECT_EQ(ExecuteScsiRequest(request), kResultOk);
    // After the failure the old device is closed, the probe opens and closes one of its own, and
    // the retry then opens the device that stays in the slot. That makes two opens for one
    // command.
    EXPECT_EQ(recording.events,
              (std::vector<std::string>{"pass-through 00 timeout 5", "close", "open \\\\.\\D: rw",
                                        "pass-through 12 timeout 2", "address", "close", "open \\\\.\\D: rw",
                                        "pass-through 00 timeout 5"}));

    // A bad handle is not closed before the re-probe.
    recording.events.clear();
    drive->FailTransport(platform::syserr::kInvalidHandle, 1);
    EXPECT_EQ(ExecuteScsiRequest(request), kResultOk);
    // Event 0 is the failed request. An open right behind it shows that no close came between, in
    // contrast to the media change above.
    EXPECT_EQ(recording.events.at(1), "open \\\\.\\D: rw");

    // The unload closes the open device.
    recording.events.clear();
    ASSERT_EQ(ControlScsiManager(0, 0), 1);
    EXPECT_EQ(recording.events, std::vector<std::string>{"close"});
}

// A host that switches to the external library between two loads unloads
// with the flag set, which leaves the built-in manager's table as it was; the
// next scan of the built-in manager must not drop a device still open.
TEST_F(RecordedDevicesTest, ADeviceLeftOpenByAnUnloadForTheExternalLibraryIsClosedByTheNextScan) {
    Attach();
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    ScsiRequest request;
    request.cdb = BuildTestUnitReady12();
    ASSERT_EQ(ExecuteScsiRequest(request), kResultOk);
    // The second argument selects the external library, so this unload does not close the device
    // that the command before it opened.
    ASSERT_EQ(ControlScsiManager(0, 1), 1);
    ASSERT_EQ(ControlScsiManager(1, 0), 1);
    ASSERT_EQ(ExecuteScsiRequest(request), kResultOk);
    ASSERT_EQ(ControlScsiManager(0, 0), 1);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(recording.events.begin(), recording.events.end(),
                             [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
    };
    // The events were not cleared, so they cover the whole test. A probe adds one open and one
    // close and cancels out; a device dropped by the second scan would leave one open more than
    // closes.
    EXPECT_EQ(count("open"), count("close"));
}

TEST_F(DeviceTest, LetterWhoseProbeFailsIsNotCounted) {
    auto drive = Attach();
    // The one failure hits the INQUIRY of the probe, the first request the scan sends.
    drive->FailTransport(platform::syserr::kIoDevice, 1);
    EXPECT_EQ(InitPassThrough(), 0);
    // Slot 3 is letter D. The drive is still attached there, yet a failed probe leaves the slot
    // unmarked, so later lookups do not see it.
    EXPECT_EQ(PassThroughTable().slots[3].present, 0);
    EXPECT_FALSE(PassThroughHasDrives());
}

} // namespace
} // namespace kv::device
