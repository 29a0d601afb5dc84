/*
 * Turns a failure to open or reach a CD drive into a sentence that tells the user what to do. For
 * open errors, DiagnoseOpen tries the device node itself and OpenErrorMessage words the errno;
 * UnopenableDevices does this for all real devices, OpenProblemOfDrive for one drive or all.
 * UnreachableDrive goes through the platform's device layer instead, sends the drive a command and
 * words the system error or the SCSI sense. An empty string means that there is nothing to report.
 */
#include "tools/vantaro/host/device_errors.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/sg_drive.h"
#include "platform/platform.h"
#include "tools/vantaro/host/drive_devices.h"

namespace kv::tools {

namespace {

// The sense keys UnreachableDrive treats apart; with a status other than good, any other key is
// reported as trouble in the drive.
constexpr std::uint8_t kSenseNoSense = 0x00, kSenseRecovered = 0x01, kSenseNotReady = 0x02,
                       kSenseUnitAttention = 0x06;
// Compared without the qualifier, so an empty drive counts as such whether its tray is open or
// closed.
constexpr std::uint8_t kAscMediumNotPresent = 0x3A;

// A group id without an entry in the group database is given as its number. The name is copied
// into the string at once, since getgrgid may reuse its storage at the next call.
std::string GroupOf(const struct stat& info) {
    const struct group* entry = getgrgid(info.st_gid);
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

const char* SenseKeyName(std::uint8_t key) {
    static const char* const kNames[16] = {
        "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
        "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
        "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
        "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
    // The mask keeps the index within the 16 names: key 0x05 gives "ILLEGAL REQUEST".
    return kNames[key & 0x0F];
}

std::string Hex(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// "/dev/sr0" for a real drive, "drive E:" for a virtual one.
std::string DriveName(char letter) {
    const auto drive = platform::Current().devices->DriveAt(letter);
    if (const auto* sg = dynamic_cast<const platform::SgDrive*>(drive.get())) {
        return sg->path();
    }
    return std::string("drive ") + letter + ":";
}

std::string TransportMessage(const std::string& name, std::uint32_t systemError) {
    switch (systemError) {
    case platform::syserr::kFileNotFound:
    case platform::syserr::kDeviceNotConnected:
    case platform::syserr::kInvalidHandle:
        return name +
               " is gone: the drive was unplugged or switched off; connect it and rip the tracks left again";
    case platform::syserr::kIoDevice:
        return name +
               " answers with I/O errors: check the drive's cable and power, then rip the tracks left again";
    case platform::syserr::kSemTimeout:
        return name + " does not answer: its commands time out at the host adapter (host status time-out); "
                      "check the drive's cable and power, or reset it by unplugging it";
    default:
        return name + " does not answer (system error " + std::to_string(systemError) + ")";
    }
}

} // namespace

std::string OpenErrorMessage(const std::string& device, int error, const std::string& group, unsigned mode) {
    char permissions[8];
    // Keeps the permission bits and drops the file type: a block device's st_mode of 060660 shows
    // as "0660".
    std::snprintf(permissions, sizeof permissions, "%04o", mode & 07777);
    switch (error) {
    case EACCES:
    case EPERM:
        return "cannot open " + device + ": permission denied; the device belongs to group '" + group +
               "' (mode " + permissions + "): add your user to it (sudo usermod -aG " + group +
               " $USER) and log in again";
    case ENOMEDIUM:
        return "no disc in " + device + ": insert an audio CD and close the tray";
    case EBUSY:
        return device + " is busy: another program holds the drive (a player, a burner, a mounted disc); "
                        "close it or unmount the disc and try again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return device + " is gone: the drive was unplugged or switched off; connect it and try again";
    case EIO:
        return "cannot open " + device + ": I/O error; check the drive's cable and power";
    default:
        return "cannot open " + device + ": " + std::strerror(error);
    }
}

// Opens the device for real and closes it again; an empty result means that the open succeeded.
std::string DiagnoseOpen(const std::string& device) {
    // As the drive backend opens it: no wait for a disc.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // Saved before stat, which may overwrite errno.
    const int error = errno;
    struct stat info {};
    // stat needs no permission on the device itself, so group and mode are known even when the
    // open was denied. If the node is gone, "?" and mode 0 stand in.
    const bool known = ::stat(device.c_str(), &info) == 0;
    return OpenErrorMessage(device, error, known ? GroupOf(info) : std::string("?"),
                            known ? info.st_mode : 0);
}

std::vector<std::string> UnopenableDevices() {
    std::vector<std::string> problems;
    for (const auto& real : RealDevices()) {
        if (std::string problem = DiagnoseOpen(real.device); !problem.empty()) {
            problems.push_back(std::move(problem));
        }
    }
    return problems;
}

std::string OpenProblemOfDrive(char letter) {
    // Letter 0 means that no single drive is meant: the problems of all real devices are joined,
    // one to a line. For one letter, a drive that is not an SgDrive has no device node to try and
    // gives an empty string.
    if (letter == 0) {
        std::string joined;
        for (const auto& problem : UnopenableDevices()) {
            joined += (joined.empty() ? "" : "\n") + problem;
        }
        return joined;
    }
    const auto* sg =
        dynamic_cast<const platform::SgDrive*>(platform::Current().devices->DriveAt(letter).get());
    return sg != nullptr ? DiagnoseOpen(sg->path()) : std::string();
}

std::string UnreachableDrive(char letter) {
    auto& devices = *platform::Current().devices;
    const std::string name = DriveName(letter);
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + letter + ":";
    const auto device = devices.Open(path, platform::DeviceAccess::ReadOnly, error);
    if (device == platform::kInvalidDevice) {
        // For a real drive the errno of a fresh open says more than the device layer's code, so it
        // goes first. If that open now succeeds, or the drive is virtual, the code from the failed
        // open is worded instead.
        const auto* sg = dynamic_cast<const platform::SgDrive*>(devices.DriveAt(letter).get());
        const std::string reason = sg != nullptr ? DiagnoseOpen(sg->path()) : std::string();
        return !reason.empty() ? reason : TransportMessage(name, error);
    }
    std::string answer;
    // A unit attention (the disc changed) is answered once; ask again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::PassThroughRequest request;
        // TEST UNIT READY is opcode 00 followed by zeros, so the length is all that is set here.
        request.cdbLength = 6; // TEST UNIT READY
        const auto result = devices.PassThrough(device, request);
        if (!result.osSuccess) {
            answer = TransportMessage(name, result.systemError);
            break;
        }
        // Fixed-format sense data holds the key in the low half of byte 2, the additional code in
        // byte 12 and its qualifier in byte 13. Bytes beyond the returned length count as 0, so an
        // answer without sense reads as NO SENSE and is not reported.
        const std::uint8_t key = result.senseLength > 2 ? result.sense[2] & 0x0F : 0;
        const std::uint8_t asc = result.senseLength > 12 ? result.sense[12] : 0;
        const std::uint8_t ascq = result.senseLength > 13 ? result.sense[13] : 0;
        if (result.scsiStatus == platform::kScsiStatusGood || key == kSenseNoSense ||
            key == kSenseRecovered) {
            break;
        }
        // If the second attempt meets a unit attention too, the loop ends with an empty answer:
        // the drive does respond.
        if (key == kSenseUnitAttention) {
            continue;
        }
        if (key == kSenseNotReady) {
            // Becoming ready comes back by itself; a missing disc does not.
            if (asc == kAscMediumNotPresent) {
                answer = "the disc left " + name + ": insert it again and rip the tracks left again";
            }
            break;
        }
        // Key 4 with 44/00 reads "HARDWARE ERROR (sense 04/44/00)".
        answer = name + " reports " + SenseKeyName(key) + " (sense " + Hex(key) + "/" + Hex(asc) + "/" +
                 Hex(ascq) +
                 "), which no read expects: the drive itself is in trouble; power it off and on, "
                 "then rip the tracks left again";
        break;
    }
    // The loop is left by break alone, never by return, so that the device is closed on each path
    // once it was opened.
    devices.Close(device);
    return answer;
}

} // namespace kv::tools
