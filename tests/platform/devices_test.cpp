// The drive-letter table, the CD-audio length service and the SG_IO drive's
// marshalling, the latter through an injected ioctl (no drive needed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/device_table.h"
#include "platform/linux/sg_drive.h"
#include "platform/linux/sr_scan.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {
namespace {

class FakeDrive : public DriveBackend {
public:
    // readWriteError is what Open answers to read-write access only; its default of 0 lets both
    // kinds of access succeed.
    explicit FakeDrive(ScsiAddress address = {}, std::uint32_t readWriteError = 0)
        : address_(address), readWriteError_(readWriteError) {}
    ScsiAddress Address() const override { return address_; }
    // Refuses by access mode, so one drive can show a successful read-only open and a refused
    // read-write open in the same test.
    std::uint32_t Open(DeviceAccess access) override {
        return access == DeviceAccess::ReadWrite ? readWriteError_ : syserr::kSuccess;
    }
    // Counts the request before deciding the outcome, so failed requests count too. osSuccess is
    // derived from failWith, which keeps the two result fields from contradicting each other.
    PassThroughResult Execute(const PassThroughRequest& request) override {
        ++executed;
        lastOpcode = request.cdb[0];
        PassThroughResult result;
        result.osSuccess = failWith == syserr::kSuccess;
        result.systemError = failWith;
        return result;
    }
    // Only track 1 has a length; nullopt for the others lets a test see how a missing track is
    // passed upwards.
    std::optional<Msf> TrackLength(int track) override {
        if (track != 1) {
            return std::nullopt;
        }
        return Msf{3, 25, 40};
    }
    // Tests compare this count to prove that a request was stopped above the drive, which the
    // returned error alone would not show.
    int executed = 0;
    std::uint8_t lastOpcode = 0;
    std::uint32_t failWith = syserr::kSuccess; // the transport's answer to every request

private:
    ScsiAddress address_;
    std::uint32_t readWriteError_;
};

// Fills in the opcode and a six-byte length and leaves direction and data at their defaults.
// Callers that need a longer command or a buffer must overwrite those fields afterwards.
PassThroughRequest Command(std::uint8_t opcode) {
    PassThroughRequest request;
    request.cdb[0] = opcode;
    request.cdbLength = 6;
    return request;
}

// Letters are handed out lowest free first from D:, and 0 is the answer whenever nothing could be
// attached.
TEST(DeviceTable, TestPlatformStartsEmptyAndLettersRunFromD) {
    TestPlatform test;
    Devices& devices = *test.platform().devices;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        EXPECT_EQ(devices.DriveAt(letter), nullptr);
    }
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>()), 'D');
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>()), 'E');
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>(), 'g'), 'G');
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>(), 'G'), 0); // taken
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>(), 'C'), 0); // not a CD letter
    EXPECT_EQ(devices.Attach(nullptr), 0);
    // D, E and G are in use here, so the search from D: stops at F and does not continue after the
    // highest letter taken.
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>()), 'F'); // first gap
    // Lower case is accepted for detaching as it is for attaching, and the freed letter becomes
    // the first gap again.
    devices.Detach('e');
    EXPECT_EQ(devices.DriveAt('E'), nullptr);
    EXPECT_EQ(devices.Attach(std::make_shared<FakeDrive>()), 'E');
    int attached = 4; // D: to G:
    // Attaches until the table is full. With D: to G: in use, H: to Z: add 19 drives, and 4 + 19 =
    // 23.
    while (devices.Attach(std::make_shared<FakeDrive>()) != 0) {
        ++attached;
    }
    EXPECT_EQ(attached, 23); // D: to Z:
}

// A root is a letter and a colon with at most one backslash after it. Anything longer, shorter or
// not starting with a letter is NoRootDir, the same answer as for a CD letter without a drive.
TEST(DeviceTable, DriveTypesOfRootPaths) {
    DeviceTable devices;
    devices.Attach(std::make_shared<FakeDrive>());
    const struct {
        const char* root;
        // C: must be Fixed although nothing was attached there; E: has no drive because the only
        // one attached went to D:.
        DriveType type;
    } cases[] = {{"D:\\", DriveType::CdRom}, {"d:\\", DriveType::CdRom},      {"D:", DriveType::CdRom},
                 {"C:\\", DriveType::Fixed}, {"E:\\", DriveType::NoRootDir},  {"D", DriveType::NoRootDir},
                 {"", DriveType::NoRootDir}, {"D:\\x", DriveType::NoRootDir}, {"1:\\", DriveType::NoRootDir}};
    for (const auto& c : cases) {
        EXPECT_EQ(devices.GetDriveType(c.root), c.type) << c.root;
    }
}

TEST(DeviceTable, OpenParsesDevicePathsAndPassesDriveErrorsOn) {
    DeviceTable devices;
    // The access error applies to read-write opens only, so the read-only cases below still
    // succeed on this same drive.
    auto drive = std::make_shared<FakeDrive>(ScsiAddress{1, 0, 2, 0}, syserr::kAccessDenied);
    devices.Attach(drive);
    const struct {
        const char* path;
        DeviceAccess access;
        std::uint32_t error;
    } cases[] = {
        {"\\\\.\\D:", DeviceAccess::ReadOnly, syserr::kSuccess},
        {"\\\\.\\d:", DeviceAccess::ReadOnly, syserr::kSuccess},
        {"\\\\.\\D:", DeviceAccess::ReadWrite, syserr::kAccessDenied}, // the drive's own refusal
        {"\\\\.\\E:", DeviceAccess::ReadOnly, syserr::kFileNotFound},
        {"\\\\.\\D:\\", DeviceAccess::ReadOnly, syserr::kFileNotFound},
        {"D:", DeviceAccess::ReadOnly, syserr::kFileNotFound},
        {"\\\\?\\D:", DeviceAccess::ReadOnly, syserr::kFileNotFound},
    };
    for (const auto& c : cases) {
        // Starts from a value that no case expects, so a successful Open must also write kSuccess
        // instead of leaving the variable alone.
        std::uint32_t error = 12345;
        const DeviceHandle handle = devices.Open(c.path, c.access, error);
        EXPECT_EQ(error, c.error) << c.path;
        // Handle and error must agree: a valid handle exactly when the error is kSuccess.
        EXPECT_EQ(handle != kInvalidDevice, c.error == syserr::kSuccess) << c.path;
        // Runs for the failed cases as well, so Close has to accept kInvalidDevice.
        devices.Close(handle);
    }
}

// A handle is bound to the drive object it opened, not to the letter. The test follows two handles
// to one drive, closes the first, then replaces the drive behind the second.
TEST(DeviceTable, HandlesReachTheirDriveUntilClosedOrDetached) {
    DeviceTable devices;
    auto drive = std::make_shared<FakeDrive>(ScsiAddress{1, 0, 2, 0});
    devices.Attach(drive);
    std::uint32_t error = 0;
    const DeviceHandle first = devices.Open("\\\\.\\D:", DeviceAccess::ReadWrite, error);
    const DeviceHandle second = devices.Open("\\\\.\\D:", DeviceAccess::ReadOnly, error);
    ASSERT_NE(first, kInvalidDevice);
    ASSERT_NE(second, kInvalidDevice);
    // Two opens of one drive need separate handles, otherwise closing the first would also end the
    // second.
    EXPECT_NE(first, second);

    EXPECT_TRUE(devices.PassThrough(first, Command(0x12)).osSuccess);
    // The opcode arrived unchanged, which shows the request was passed to this drive and counts as
    // its one execution.
    EXPECT_EQ(drive->lastOpcode, 0x12);
    ScsiAddress address;
    ASSERT_TRUE(devices.GetScsiAddress(second, address, error));
    EXPECT_EQ(address.portNumber, 1);
    EXPECT_EQ(address.targetId, 2);

    // Malformed requests never reach the drive.
    PassThroughRequest noCdb = Command(0x00);
    // Three ways to be malformed: a command of no bytes, one of 17 bytes, and a transfer of 2352
    // bytes whose data pointer was left unset.
    noCdb.cdbLength = 0;
    PassThroughRequest longCdb = Command(0x00);
    longCdb.cdbLength = 17;
    PassThroughRequest noBuffer = Command(0x28);
    noBuffer.direction = DataDirection::In;
    noBuffer.dataLength = 2352;
    for (const auto& bad : {noCdb, longCdb, noBuffer}) {
        const auto result = devices.PassThrough(first, bad);
        EXPECT_FALSE(result.osSuccess);
        EXPECT_EQ(result.systemError, syserr::kInvalidParameter);
    }
    // Still the single command 0x12 from above; the three bad requests were answered by the table
    // itself.
    EXPECT_EQ(drive->executed, 1);

    devices.Close(first);
    auto closed = devices.PassThrough(first, Command(0x00));
    EXPECT_FALSE(closed.osSuccess);
    // After Close both PassThrough and GetScsiAddress report kInvalidHandle, one in its result and
    // the other through the error argument.
    EXPECT_EQ(closed.systemError, syserr::kInvalidHandle);
    EXPECT_FALSE(devices.GetScsiAddress(first, address, error));
    EXPECT_EQ(error, syserr::kInvalidHandle);

    // Another drive at the same letter is not the one the handle opened.
    devices.Detach('D');
    // The new drive takes D: again, so a lookup by letter would find it and send it a command
    // meant for the old one.
    devices.Attach(std::make_shared<FakeDrive>());
    auto gone = devices.PassThrough(second, Command(0x00));
    EXPECT_FALSE(gone.osSuccess);
    // The handle itself was not closed, hence kDeviceNotConnected here and not kInvalidHandle.
    EXPECT_EQ(gone.systemError, syserr::kDeviceNotConnected);
    EXPECT_EQ(drive->executed, 1);
}

// A handle the drive's transport calls invalid is invalid from then on, as
// the system's would be: the table forgets it (and so lets the drive go),
// because the layers above never close a handle reported invalid.
TEST(DeviceTable, AHandleTheTransportCallsInvalidIsForgotten) {
    DeviceTable devices;
    auto drive = std::make_shared<FakeDrive>();
    // A weak pointer watches the drive's lifetime without being one of its owners.
    const std::weak_ptr<FakeDrive> watch = drive;
    devices.Attach(drive);
    std::uint32_t error = 0;
    const DeviceHandle handle = devices.Open("\\\\.\\D:", DeviceAccess::ReadWrite, error);
    ASSERT_NE(handle, kInvalidDevice);
    drive->failWith = syserr::kInvalidHandle;
    EXPECT_EQ(devices.PassThrough(handle, Command(0x00)).systemError, syserr::kInvalidHandle);
    // The drive would succeed again from here on, so a second kInvalidHandle can only come from
    // the table. The execution count below confirms that the drive was not asked.
    drive->failWith = syserr::kSuccess;
    EXPECT_EQ(devices.PassThrough(handle, Command(0x00)).systemError, syserr::kInvalidHandle);
    EXPECT_EQ(drive->executed, 1);

    // Detach gives up the letter's reference and reset the test's own. If the table still kept the
    // drive for the forgotten handle, the weak pointer would not expire.
    devices.Detach('D');
    drive.reset();
    EXPECT_TRUE(watch.expired());
}

// Device names are a letter and a colon in either case, and 0 means that no device was opened. The
// length comes from FakeDrive, which knows track 1 only.
TEST(CdAudio, AnswersTrackLengthsFromTheDriveAtTheLetter) {
    TestPlatform test;
    test.devices().Attach(std::make_shared<FakeDrive>());
    CdAudio& audio = *test.platform().cdAudio;
    EXPECT_EQ(audio.Open("E:"), 0u);
    EXPECT_EQ(audio.Open("nonsense"), 0u);
    const CdAudioDevice device = audio.Open("d:");
    ASSERT_NE(device, 0u);
    Msf length;
    ASSERT_TRUE(audio.TrackLength(device, 1, length));
    EXPECT_EQ(length.minutes, 3u);
    EXPECT_EQ(length.seconds, 25u);
    EXPECT_EQ(length.frames, 40u);
    EXPECT_FALSE(audio.TrackLength(device, 2, length));
    audio.Close(device);
    // The device number is dead after Close, even for a track that was answered before.
    EXPECT_FALSE(audio.TrackLength(device, 1, length));
}

// The system calls of an SgDrive, scripted.
struct FakeSystem {
    // Descriptor that open returns; a test changes it between opens to tell the first descriptor
    // from the second.
    int openResult = 42;
    int openErrno = 0;
    std::vector<std::pair<std::string, int>> opened; // (path, flags)
    std::vector<int> closed;
    // Header as the drive filled it in, copied before the answer changes it. Its pointers still
    // refer to the caller's memory, so the command bytes are copied separately into seenCdb.
    sg_io_hdr_t seen{};
    std::vector<std::uint8_t> seenCdb;
    // A negative value makes every ioctl fail with ioctlErrno, whatever the request is.
    int ioctlResult = 0;
    int ioctlErrno = 0;
    // What the "kernel" writes back.
    std::function<void(sg_io_hdr_t&)> answer;
    cdrom_tochdr toc{};
    std::map<int, cdrom_msf0> tracks;

    // The functions capture this object by address, so it must stay in place and outlive the
    // SgDrive; the tests declare it first for that reason. It also means that changing a field
    // later affects a drive already built.
    SgSystem Make() {
        SgSystem system;
        system.open = [this](const char* path, int flags) {
            opened.emplace_back(path, flags);
            // Set on success too, where openErrno is normally 0; the drive should look at it only
            // when the result is negative.
            errno = openErrno;
            return openResult;
        };
        system.close = [this](int fd) {
            closed.push_back(fd);
            return 0;
        };
        system.ioctl = [this](int, unsigned long request, void* argument) {
            if (ioctlResult < 0) {
                errno = ioctlErrno;
                return ioctlResult;
            }
            if (request == SG_IO) {
                auto& header = *static_cast<sg_io_hdr_t*>(argument);
                // Must come before the answer is applied, or the test would check the fake's own
                // changes and not what the drive marshalled.
                seen = header;
                seenCdb.assign(header.cmdp, header.cmdp + header.cmd_len);
                if (answer) {
                    answer(header);
                }
                return 0;
            }
            if (request == CDROMREADTOCHDR) {
                *static_cast<cdrom_tochdr*>(argument) = toc;
                return 0;
            }
            if (request == CDROMREADTOCENTRY) {
                auto& entry = *static_cast<cdrom_tocentry*>(argument);
                auto it = tracks.find(entry.cdte_track);
                // An entry is given only for a scripted track asked for in MSF form. A request in
                // LBA form fails with EIO, so a wrong format shows up as a missing length.
                if (it == tracks.end() || entry.cdte_format != CDROM_MSF) {
                    errno = EIO;
                    return -1;
                }
                entry.cdte_addr.msf = it->second;
                return 0;
            }
            // Requests the fake does not know fail as on a device without that ioctl.
            errno = ENOTTY;
            return -1;
        };
        return system;
    }
};

// Repeated opens share one descriptor. Only a step from read-only to read-write access opens the
// path again, and the wider descriptor then serves both.
TEST(SgDrive, OpensOnceAndReopensForWriting) {
    FakeSystem fake;
    SgDrive drive("/dev/sr7", ScsiAddress{3, 0, 1, 0}, fake.Make());
    EXPECT_EQ(drive.Execute(Command(0x00)).systemError, syserr::kInvalidHandle); // not open yet
    EXPECT_EQ(drive.Open(DeviceAccess::ReadOnly), syserr::kSuccess);
    EXPECT_EQ(drive.Open(DeviceAccess::ReadOnly), syserr::kSuccess);
    ASSERT_EQ(fake.opened.size(), 1u);
    EXPECT_EQ(fake.opened[0].first, "/dev/sr7");
    EXPECT_EQ(fake.opened[0].second & O_ACCMODE, O_RDONLY);
    // On Linux a CD device opened with O_NONBLOCK can be opened without a disc in it, which
    // commands to an empty drive depend on.
    EXPECT_NE(fake.opened[0].second & O_NONBLOCK, 0);

    // A different number from here on makes it visible which descriptor is closed: 42 must go once
    // 43 has replaced it.
    fake.openResult = 43;
    EXPECT_EQ(drive.Open(DeviceAccess::ReadWrite), syserr::kSuccess);
    ASSERT_EQ(fake.opened.size(), 2u);
    EXPECT_EQ(fake.opened[1].second & O_ACCMODE, O_RDWR);
    EXPECT_EQ(fake.closed, std::vector<int>{42});
    EXPECT_EQ(drive.Open(DeviceAccess::ReadOnly), syserr::kSuccess); // read-write serves both
    EXPECT_EQ(fake.opened.size(), 2u);
    EXPECT_EQ(drive.Address().portNumber, 3);
}

// Maps errno from open to the system error codes. Two values share kAccessDenied, and ENOMEM shows
// the fallback, kGenFailure, for an errno without a code of its own.
TEST(SgDrive, OpenErrorsBecomeSystemErrors) {
    const struct {
        int error;
        std::uint32_t expected;
    } cases[] = {{ENOENT, syserr::kFileNotFound},    {EACCES, syserr::kAccessDenied},
                 {EPERM, syserr::kAccessDenied},     {ENOMEDIUM, syserr::kNotReady},
                 {EBUSY, syserr::kSharingViolation}, {ENOMEM, syserr::kGenFailure}};
    for (const auto& c : cases) {
        FakeSystem fake;
        fake.openResult = -1;
        fake.openErrno = c.error;
        SgDrive drive("/dev/sr0", {}, fake.Make());
        EXPECT_EQ(drive.Open(DeviceAccess::ReadWrite), c.expected) << std::strerror(c.error);
    }
}

// Checks the header field by field for six requests. A length of 0 must turn the direction into
// SG_DXFER_NONE with a null pointer, even when the caller asked for input.
TEST(SgDrive, MarshalsDirectionBufferAndTimeOut) {
    std::array<std::uint8_t, 2352> buffer{};
    const struct {
        DataDirection direction;
        std::uint32_t length;
        std::uint32_t timeoutSeconds;
        int sgDirection;
        unsigned expectedLength;
        // SG_IO counts in milliseconds, so 5 seconds become 5000. The largest request times 1000
        // does not fit in 32 bits and is held at 0xFFFFFFFE, one below the all-ones value.
        unsigned timeoutMs;
    } cases[] = {
        {DataDirection::In, 2352, 5, SG_DXFER_FROM_DEV, 2352, 5000},
        {DataDirection::Out, 12, 10, SG_DXFER_TO_DEV, 12, 10000},
        {DataDirection::None, 0, 1, SG_DXFER_NONE, 0, 1000},
        {DataDirection::In, 0, 5, SG_DXFER_NONE, 0, 5000},                    // nothing to move
        {DataDirection::In, 4, 0xFFFFFFFF, SG_DXFER_FROM_DEV, 4, 0xFFFFFFFE}, // saturates, never "forever"
    };
    for (const auto& c : cases) {
        FakeSystem fake;
        SgDrive drive("/dev/sr0", {}, fake.Make());
        ASSERT_EQ(drive.Open(DeviceAccess::ReadWrite), syserr::kSuccess);
        PassThroughRequest request;
        request.cdb = {0xBE, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00};
        request.cdbLength = 12;
        request.direction = c.direction;
        // With no length the pointer is null, as a caller without a buffer would send it.
        request.data = c.length != 0 ? buffer.data() : nullptr;
        request.dataLength = c.length;
        request.timeoutSeconds = c.timeoutSeconds;
        const auto result = drive.Execute(request);
        EXPECT_TRUE(result.osSuccess);
        // SG_IO requires 'S' as the interface id.
        EXPECT_EQ(fake.seen.interface_id, 'S');
        EXPECT_EQ(fake.seen.dxfer_direction, c.sgDirection);
        EXPECT_EQ(fake.seen.dxfer_len, c.expectedLength);
        EXPECT_EQ(fake.seen.dxferp, c.expectedLength != 0 ? buffer.data() : nullptr);
        EXPECT_EQ(fake.seen.timeout, c.timeoutMs);
        EXPECT_EQ(fake.seen.mx_sb_len, 32);
        // Exactly the 12 bytes named by cdbLength go out, not the whole command array.
        EXPECT_EQ(fake.seenCdb, std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.begin() + 12));
    }
}

// When the caller gives a buffer but no direction, the opcode decides: the two MODE SELECT
// commands send it, others read into it. Passing None on would move no data at all.
TEST(SgDrive, UnspecifiedDirectionSendsModeSelectListsAndReadsTheRest) {
    std::array<std::uint8_t, 12> buffer{};
    const struct {
        std::uint8_t opcode;
        std::uint8_t cdbLength;
        int sgDirection;
    } cases[] = {
        {0x15, 6, SG_DXFER_TO_DEV},   // MODE SELECT(6) with its parameter list
        {0x55, 10, SG_DXFER_TO_DEV},  // MODE SELECT(10)
        {0x1A, 6, SG_DXFER_FROM_DEV}, // anything else with a buffer is read
    };
    for (const auto& c : cases) {
        FakeSystem fake;
        SgDrive drive("/dev/sr0", {}, fake.Make());
        ASSERT_EQ(drive.Open(DeviceAccess::ReadWrite), syserr::kSuccess);
        PassThroughRequest request;
        // Byte 4 holds the parameter length of the six-byte commands, 0x0C = 12, matching the
        // buffer.
        request.cdb = {c.opcode, 0x10, 0x00, 0x00, 0x0C, 0x00};
        request.cdbLength = c.cdbLength;
        request.direction = DataDirection::None;
        request.data = buffer.data();
        request.dataLength = static_cast<std::uint32_t>(buffer.size());
        EXPECT_TRUE(drive.Execute(request).osSuccess);
        EXPECT_EQ(fake.seen.dxfer_direction, c.sgDirection) << int{c.opcode};
        EXPECT_EQ(fake.seen.dxfer_len, buffer.size());
        EXPECT_EQ(fake.seen.dxferp, buffer.data());
    }
}

// Separates a transport that failed from a command that the device answered. Busy and check
// condition still have osSuccess true and hand over the SCSI status; host, driver and ioctl errors
// make it false with a system error.
TEST(SgDrive, ReportsStatusSenseResidualAndTransportFailures) {
    // Fixed-format sense data: the sense key 0x06 is in byte 2 and the additional sense code 0x28
    // in byte 12, the two bytes checked below.
    constexpr std::uint8_t kUnitAttention[] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00};
    const struct {
        const char* what;
        int ioctlResult, ioctlErrno;
        // The host error row also carries status 0x02 and sense, so it shows that the host status
        // takes precedence. Driver value 0x08 only announces sense data and is no failure.
        unsigned short host, driver;
        unsigned char status;
        bool withSense;
        // What the kernel says was not transferred. The result keeps it within 0 and the buffer's
        // 4704 bytes: 99999 becomes 4704 and -5 becomes 0.
        int resid;
        bool osSuccess;
        std::uint32_t error;
        std::uint32_t residual;
    } cases[] = {
        {"good", 0, 0, 0, 0, 0x00, false, 0, true, 0, 0},
        {"short read", 0, 0, 0, 0, 0x00, false, 2352, true, 0, 2352},
        {"resid past the buffer", 0, 0, 0, 0, 0x00, false, 99999, true, 0, 4704},
        {"negative resid", 0, 0, 0, 0, 0x00, false, -5, true, 0, 0},
        {"check condition", 0, 0, 0, 0x08, 0x02, true, 4704, true, 0, 4704},
        {"busy", 0, 0, 0, 0, 0x08, false, 0, true, 0, 0},
        {"host time-out", 0, 0, 0x03, 0, 0x00, false, 0, false, syserr::kSemTimeout, 0},
        {"no connect", 0, 0, 0x01, 0, 0x00, false, 0, false, syserr::kDeviceNotConnected, 0},
        {"host error", 0, 0, 0x07, 0, 0x02, true, 0, false, syserr::kIoDevice, 0},
        {"driver time-out", 0, 0, 0, 0x06, 0x00, false, 0, false, syserr::kSemTimeout, 0},
        {"driver error", 0, 0, 0, 0x04, 0x00, false, 0, false, syserr::kIoDevice, 0},
        {"ioctl EBADF", -1, EBADF, 0, 0, 0, false, 0, false, syserr::kInvalidHandle, 0},
        {"ioctl ENOMEDIUM", -1, ENOMEDIUM, 0, 0, 0, false, 0, false, syserr::kNotReady, 0},
        {"ioctl EIO", -1, EIO, 0, 0, 0, false, 0, false, syserr::kIoDevice, 0},
    };
    for (const auto& c : cases) {
        FakeSystem fake;
        fake.ioctlResult = c.ioctlResult;
        fake.ioctlErrno = c.ioctlErrno;
        // Runs inside Execute, while the current case and the drive's sense buffer are both still
        // alive. For the ioctl errors it is not called, as the fake returns earlier.
        fake.answer = [&](sg_io_hdr_t& header) {
            header.host_status = c.host;
            header.driver_status = c.driver;
            header.status = c.status;
            header.resid = c.resid;
            if (c.withSense) {
                std::memcpy(header.sbp, kUnitAttention, sizeof kUnitAttention);
                // Tells the drive how many sense bytes are valid; the result's senseLength must be
                // this 14 and not the 32 bytes offered.
                header.sb_len_wr = sizeof kUnitAttention;
            }
        };
        SgDrive drive("/dev/sr0", {}, fake.Make());
        ASSERT_EQ(drive.Open(DeviceAccess::ReadOnly), syserr::kSuccess);
        std::array<std::uint8_t, 4704> buffer{};
        PassThroughRequest request = Command(0x28);
        request.cdbLength = 10;
        request.direction = DataDirection::In;
        request.data = buffer.data();
        request.dataLength = static_cast<std::uint32_t>(buffer.size());
        const auto result = drive.Execute(request);
        EXPECT_EQ(result.osSuccess, c.osSuccess) << c.what;
        EXPECT_EQ(result.systemError, c.error) << c.what;
        EXPECT_EQ(result.residual, c.residual) << c.what;
        // Status and sense are compared only when the device answered; after a transport failure
        // the test makes no demand on them.
        if (c.osSuccess) {
            EXPECT_EQ(result.scsiStatus, c.status) << c.what;
            EXPECT_EQ(result.senseLength, c.withSense ? sizeof kUnitAttention : 0u) << c.what;
            if (c.withSense) {
                EXPECT_EQ(result.sense[2], 0x06) << c.what;
                EXPECT_EQ(result.sense[12], 0x28) << c.what;
            }
        }
    }
}

// A track's length is the next track's start minus its own, with the lead-out as the end of the
// last track. The subtraction is done in frames, 75 to a second.
TEST(SgDrive, TrackLengthsFromTheKernelToc) {
    FakeSystem fake;
    fake.toc.cdth_trk0 = 1;
    fake.toc.cdth_trk1 = 3;
    fake.tracks[1] = {0, 2, 0};
    fake.tracks[2] = {4, 10, 33};
    fake.tracks[3] = {8, 0, 0};
    fake.tracks[CDROM_LEADOUT] = {12, 34, 56};
    SgDrive drive("/dev/sr0", {}, fake.Make());
    // Opens by itself when no handle has: the audio device is separate.
    const auto second = drive.TrackLength(2);
    ASSERT_TRUE(second);
    // 08:00:00 - 04:10:33 = 17217 frames = 3 min 49 s 42 frames.
    EXPECT_EQ(second->minutes, 3u);
    // In frames the starts are 36000 and 18783. The difference 17217 is 229 seconds and 42 frames,
    // and 229 seconds are 3 minutes 49.
    EXPECT_EQ(second->seconds, 49u);
    EXPECT_EQ(second->frames, 42u);
    const auto last = drive.TrackLength(3); // up to the lead-out
    ASSERT_TRUE(last);
    // From 08:00:00 to the lead-out at 12:34:56 leaves 04:34:56.
    EXPECT_EQ(last->minutes, 4u);
    EXPECT_EQ(last->seconds, 34u);
    EXPECT_EQ(last->frames, 56u);
    // The header names tracks 1 to 3, so 0 and 4 lie just outside on either side.
    EXPECT_FALSE(drive.TrackLength(0));
    EXPECT_FALSE(drive.TrackLength(4));
    // Without a lead-out, track 3 has no end and so no length. The same drive answered for it a
    // moment ago, so the table has to be read again for each question.
    fake.tracks.erase(CDROM_LEADOUT);
    EXPECT_FALSE(drive.TrackLength(3));
}

} // namespace
} // namespace kv::platform

namespace kv::platform {
namespace {

// A /dev and /sys tree of files as a machine with CD drives on SCSI hosts 0,
// 2 and 6 (the last a USB drive) shows it, plus one drive sysfs says nothing
// about and names that are no CD drive.
class FakeSysfsTree : public ::testing::Test {
protected:
    // Builds the tree before each test. Only sr followed by digits is a CD drive; sda, sr, srx and
    // sg0 are there to be passed over.
    FakeSysfsTree() {
        namespace fs = std::filesystem;
        fs::create_directories(root / "dev");
        for (const char* name : {"sr0", "sr1", "sr2", "sr10", "sda", "sr", "srx", "sg0"}) {
            std::ofstream(root / "dev" / name).put('\0');
        }
        // The last part of the target is host:channel:target:LUN, here 2:0:0:0. The target is not
        // created, so the link dangles and the scan has to read its text and not follow it.
        Link("sr0", "../../devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0");
        Link("sr1", "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:1/0:0:1:0");
        Link("sr2", "../../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
        std::filesystem::create_directories(root / "sys/class/block/sr10"); // no device link
    }
    ~FakeSysfsTree() override { std::filesystem::remove_all(root); }

    // Makes the directory first because the link needs a parent. A second link for the same name
    // would throw, so tests that want other links remove the tree beforehand.
    void Link(const std::string& name, const std::string& target) {
        std::filesystem::create_directories(root / "sys/class/block" / name);
        std::filesystem::create_symlink(target, root / "sys/class/block" / name / "device");
    }

    // Process id and test name keep test programs running side by side out of each other's trees.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("kv-sysfs-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Hosts 0, 2 and 6 become ports 0, 1 and 2, so sr0 on host 2 gets port 1. Drive sr10 has no
// address and takes the next port, 3. It also comes after sr2, where sorting by text would put it
// before.
TEST_F(FakeSysfsTree, ScanGivesCompactPortsInDeviceOrder) {
    const auto drives = ScanCdDrives(root);
    ASSERT_EQ(drives.size(), 4u);
    const struct {
        const char* name;
        std::uint8_t port, target;
    } expected[] = {{"sr0", 1, 0}, {"sr1", 0, 1}, {"sr2", 2, 0}, {"sr10", 3, 0}};
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(drives[i].devicePath, (root / "dev" / expected[i].name).string());
        EXPECT_EQ(drives[i].address.portNumber, expected[i].port);
        EXPECT_EQ(drives[i].address.targetId, expected[i].target);
        EXPECT_EQ(drives[i].address.lun, 0);
    }
}

// Two channels of one host (a controller with two buses) are two adapters:
// were the host numbered alone, both drives would share port:target:LUN and
// one of them could never be listed.
TEST_F(FakeSysfsTree, TwoChannelsOfOneHostGetPortsOfTheirOwn) {
    // Clears what the fixture built, since these names need other links.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dev");
    for (const char* name : {"sr0", "sr1", "sr2"}) {
        std::ofstream(root / "dev" / name).put('\0');
    }
    Link("sr0", "../../devices/pci0000:00/0000:00:1f.1/host4/target4:1:0/4:1:0:0");
    Link("sr1", "../../devices/pci0000:00/0000:00:1f.1/host4/target4:0:0/4:0:0:0");
    Link("sr2", "../../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
    const auto drives = ScanCdDrives(root);
    ASSERT_EQ(drives.size(), 3u);
    // (host, channel) pairs in ascending order: (0,0) -> 0, (4,0) -> 1, (4,1) -> 2.
    const std::uint8_t expectedPorts[] = {2, 1, 0};
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(drives[i].devicePath);
        EXPECT_EQ(drives[i].address.portNumber, expectedPorts[i]);
        EXPECT_EQ(drives[i].address.targetId, 0);
        EXPECT_EQ(drives[i].address.lun, 0);
    }
}

// Port numbers count the adapters found and do not repeat the host number, so a single drive on
// host 3 is at port 0.
TEST_F(FakeSysfsTree, OneDriveOnAHighHostIsPortZero) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dev");
    std::ofstream(root / "dev" / "sr0").put('\0');
    Link("sr0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host3/target3:0:0/3:0:0:0");
    const auto drives = ScanCdDrives(root);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].address.portNumber, 0);
    // A root without a dev directory gives an empty list and no exception.
    EXPECT_TRUE(ScanCdDrives(root / "nothing").empty());
}

} // namespace
} // namespace kv::platform
