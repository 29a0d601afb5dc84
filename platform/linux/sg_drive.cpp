/*
 * Sends SCSI commands to a CD drive over one shared descriptor and turns the kernel's answers into
 * system error codes, SCSI status, sense data and residual counts. Open must succeed before
 * Execute will send a command, while TrackLength opens the device read-only by itself when nothing
 * is open yet. The descriptor and its writable flag change together under mutex_, which stays
 * locked during the ioctl, so an upgrade to read-write cannot close a descriptor that a command is
 * using; a slow command therefore holds up the other callers.
 */
#include "platform/linux/sg_drive.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kv::platform {
namespace {

// Transport codes of the sg header (host_status, driver_status) that matter here.
constexpr std::uint16_t kHostOk = 0x00;
constexpr std::uint16_t kHostNoConnect = 0x01;
constexpr std::uint16_t kHostTimeOut = 0x03;
constexpr std::uint16_t kHostBadTarget = 0x04;
constexpr std::uint16_t kDriverTimeOut = 0x06;
constexpr std::uint16_t kDriverSense = 0x08; // sense data present: not a failure

} // namespace

SgSystem SgSystem::Real() {
    SgSystem system;
    // O_CLOEXEC is added here, so a child process that execs another program does not inherit the
    // drive.
    system.open = [](const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); };
    system.close = [](int fd) { return ::close(fd); };
    system.ioctl = [](int fd, unsigned long request, void* argument) {
        return ::ioctl(fd, request, argument);
    };
    return system;
}

SgDrive::SgDrive(std::string devicePath, ScsiAddress address, SgSystem system)
    : path_(std::move(devicePath)), address_(address), system_(std::move(system)) {}

SgDrive::~SgDrive() {
    if (fd_ >= 0) {
        system_.close(fd_);
    }
}

// Related errno values share one code: a missing node (ENOENT) and a node without a device behind
// it (ENXIO) both become kFileNotFound. A drive without a disc stays distinct as kNotReady, and an
// errno not listed here falls to kGenFailure.
std::uint32_t SgDrive::SystemErrorOf(int error) {
    switch (error) {
    case 0:
        return syserr::kSuccess;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return syserr::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return syserr::kAccessDenied;
    case EBADF:
        return syserr::kInvalidHandle;
    case ENOMEDIUM:
        return syserr::kNotReady;
    case EBUSY:
        return syserr::kSharingViolation;
    case EINVAL:
    case EFAULT:
        return syserr::kInvalidParameter;
    case ETIMEDOUT:
        return syserr::kSemTimeout;
    case EIO:
        return syserr::kIoDevice;
    default:
        return syserr::kGenFailure;
    }
}

std::uint32_t SgDrive::Open(DeviceAccess access) {
    std::lock_guard lock(mutex_);
    const bool wantWrite = access == DeviceAccess::ReadWrite;
    // A writable descriptor also serves read-only requests, so an open drive is reopened just for
    // the step from read-only to read-write.
    if (fd_ >= 0 && (writable_ || !wantWrite)) {
        return syserr::kSuccess;
    }
    // O_NONBLOCK: an empty tray must not fail the open; commands report it.
    const int fd = system_.open(path_.c_str(), (wantWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    if (fd < 0) {
        return SystemErrorOf(errno);
    }
    // The old descriptor is closed after the new one has opened. If the read-write open fails, the
    // function has already returned and the read-only descriptor goes on working.
    if (fd_ >= 0) {
        system_.close(fd_);
    }
    fd_ = fd;
    writable_ = wantWrite;
    return syserr::kSuccess;
}

// The caller must hold mutex_; locking it again here would deadlock, as it is not recursive.
int SgDrive::Descriptor(std::uint32_t& error) {
    if (fd_ < 0) {
        error = syserr::kInvalidHandle;
    }
    return fd_;
}

namespace {

// Callers may leave the direction unspecified with a buffer (the pass-through
// request allows it: MODE SELECT goes out that way). SG_IO needs to know, so
// the commands that carry a parameter list to the drive send it; any other
// unspecified transfer is read.
int SgDirection(const PassThroughRequest& request) {
    // A zero length or a null buffer overrides the stated direction, since there is nothing to
    // transfer.
    if (request.dataLength == 0 || request.data == nullptr) {
        return SG_DXFER_NONE;
    }
    switch (request.direction) {
    case DataDirection::In:
        return SG_DXFER_FROM_DEV;
    case DataDirection::Out:
        return SG_DXFER_TO_DEV;
    case DataDirection::None:
        break;
    }
    constexpr std::uint8_t kModeSelect6 = 0x15;
    constexpr std::uint8_t kModeSelect10 = 0x55;
    const std::uint8_t opcode = request.cdb[0];
    return opcode == kModeSelect6 || opcode == kModeSelect10 ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
}

} // namespace

PassThroughResult SgDrive::Execute(const PassThroughRequest& request) {
    PassThroughResult result;
    std::lock_guard lock(mutex_);
    std::uint32_t error = 0;
    const int fd = Descriptor(error);
    if (fd < 0) {
        result.systemError = error;
        return result;
    }
    // cmd_len tells the kernel how many bytes to read from the 16-byte cdb array, so a longer
    // command must be refused before the header is filled.
    if (request.cdbLength == 0 || request.cdbLength > request.cdb.size()) {
        result.systemError = syserr::kInvalidParameter;
        return result;
    }

    // The request is const but cmdp points to non-const bytes, hence the copy. cdb and sense must
    // outlive the ioctl, because the header holds just pointers to them.
    std::array<std::uint8_t, 16> cdb = request.cdb;
    std::array<std::uint8_t, 32> sense{};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    const int direction = SgDirection(request);
    header.dxfer_direction = direction;
    if (direction != SG_DXFER_NONE) {
        header.dxfer_len = request.dataLength;
        header.dxferp = request.data;
    }
    header.cmd_len = request.cdbLength;
    header.cmdp = cdb.data();
    header.mx_sb_len = static_cast<unsigned char>(sense.size());
    header.sbp = sense.data();
    // Multiplied in 64 bits, as 5,000,000 s is 5,000,000,000 ms and would wrap in 32. The cap
    // below turns that into 4,294,967,294 ms, one less than the maximum, which sg reads as no
    // time-out.
    const std::uint64_t timeoutMs = std::uint64_t{request.timeoutSeconds} * 1000u;
    header.timeout = static_cast<unsigned int>(
        std::min<std::uint64_t>(timeoutMs, std::numeric_limits<unsigned int>::max() - 1u));

    // A negative return means the ioctl itself failed, so errno holds the reason and the status
    // fields of the header are not looked at.
    if (system_.ioctl(fd, SG_IO, &header) < 0) {
        result.systemError = SystemErrorOf(errno);
        return result;
    }
    // Transport trouble means the command did not complete: an OS failure.
    // A SCSI status (CHECK CONDITION among them) means it did.
    const std::uint16_t driver = header.driver_status & 0x0F;
    if (header.host_status != kHostOk) {
        result.systemError = header.host_status == kHostTimeOut ? syserr::kSemTimeout
                             : (header.host_status == kHostNoConnect || header.host_status == kHostBadTarget)
                                 ? syserr::kDeviceNotConnected
                                 : syserr::kIoDevice;
        return result;
    }
    // The mask above keeps the low four bits, which carry the driver code: 0x18 becomes 0x08,
    // sense data present, and passes as a completed command.
    if (driver != 0 && driver != kDriverSense) {
        result.systemError = driver == kDriverTimeOut ? syserr::kSemTimeout : syserr::kIoDevice;
        return result;
    }
    result.osSuccess = true;
    result.systemError = syserr::kSuccess;
    result.scsiStatus = header.status;
    // sb_len_wr is the number of sense bytes actually written; it is 0 when the drive gave none,
    // and then nothing is copied.
    result.senseLength = std::min<std::uint8_t>(header.sb_len_wr, static_cast<std::uint8_t>(sense.size()));
    std::copy_n(sense.begin(), result.senseLength, result.sense.begin());
    // resid is signed and counts the bytes not transferred: 2048 requested with a resid of 512
    // means 1536 moved. Values of zero or less leave the residual as it was, and the cap keeps it
    // within the request.
    if (direction != SG_DXFER_NONE && header.resid > 0) {
        result.residual = std::min(static_cast<std::uint32_t>(header.resid), request.dataLength);
    }
    return result;
}

std::optional<Msf> SgDrive::TrackLength(int track) {
    std::lock_guard lock(mutex_);
    std::uint32_t error = 0;
    int fd = Descriptor(error);
    if (fd < 0) {
        // The audio service opens the drive by itself, as a separate device.
        fd = system_.open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            return std::nullopt;
        }
        fd_ = fd;
        writable_ = false;
    }
    cdrom_tochdr header{};
    if (system_.ioctl(fd, CDROMREADTOCHDR, &header) < 0 || track < header.cdth_trk0 ||
        track > header.cdth_trk1) {
        return std::nullopt;
    }
    // Gives a track's start as an absolute frame number, at 75 frames a second: 2 min 10 s 5
    // frames is 130 * 75 + 5 = 9755.
    const auto startOf = [&](int number) -> std::optional<std::uint32_t> {
        cdrom_tocentry entry{};
        entry.cdte_track = static_cast<std::uint8_t>(number);
        entry.cdte_format = CDROM_MSF;
        if (system_.ioctl(fd, CDROMREADTOCENTRY, &entry) < 0) {
            return std::nullopt;
        }
        const auto& msf = entry.cdte_addr.msf;
        return (std::uint32_t{msf.minute} * 60u + msf.second) * 75u + msf.frame;
    };
    const auto start = startOf(track);
    // A track ends where the next one starts; the last has no successor, so the lead-out stands in
    // for it.
    const auto end = startOf(track == header.cdth_trk1 ? CDROM_LEADOUT : track + 1);
    if (!start || !end || *end < *start) {
        return std::nullopt;
    }
    const std::uint32_t frames = *end - *start;
    // 4500 is 60 * 75, the frames in a minute. A start of 150 and an end of 14270 leave 14120
    // frames, which is 3 min 8 s 20 frames.
    return Msf{frames / 4500u, frames / 75u % 60u, frames % 75u};
}

} // namespace kv::platform
