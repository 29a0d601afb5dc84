/*
 * Maps between drive letters, device paths and the drive's INQUIRY texts. The platform is asked
 * for the drive at a letter, and its type tells a real device, which has a path, from a virtual
 * one. The way back from a path resolves links on both sides and compares it with each real device
 * in letter order.
 */
#include "tools/vantaro/host/drive_devices.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "device/command_blocks.h"
#include "platform/linux/sg_drive.h"
#include "platform/platform.h"

namespace kv::tools {
namespace fs = std::filesystem;

namespace {

// Ends the walk on links that point at each other, which would otherwise never stop.
constexpr int kMaxLinks = 40;

// INQUIRY bytes [from, from + size) without the blanks that pad them.
std::string InquiryText(const std::uint8_t* data, std::size_t from, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data) + from, size);
    // Runs before the trim, so trailing zero bytes are cut like blanks. Bytes from 0x80 up are
    // replaced whether char is signed or not.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; }, ' ');
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void ReadInquiry(char letter, DriveIdentity& identity) {
    auto& devices = *platform::Current().devices;
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + letter + ":";
    const auto device = devices.Open(path, platform::DeviceAccess::ReadOnly, error);
    if (device == platform::kInvalidDevice) {
        return;
    }
    std::uint8_t data[96] = {};
    const device::CommandBlock cdb = device::BuildInquiry(sizeof data);
    platform::PassThroughRequest request;
    request.cdb = cdb.bytes;
    request.cdbLength = cdb.length;
    request.direction = platform::DataDirection::In;
    request.data = data;
    request.dataLength = sizeof data;
    const auto result = devices.PassThrough(device, request);
    // Closed before the answer is judged, so the early return below leaves no device open.
    devices.Close(device);
    // 36 bytes are the least that hold the last field read, the revision at 32 to 35: of 96 asked,
    // a residual of 60 just passes.
    const std::size_t received = sizeof data - std::min<std::size_t>(result.residual, sizeof data);
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood || received < 36) {
        return;
    }
    identity.vendor = InquiryText(data, 8, 8);
    identity.product = InquiryText(data, 16, 16);
    identity.revision = InquiryText(data, 32, 4);
}

} // namespace

std::vector<DeviceLetter> RealDevices() {
    std::vector<DeviceLetter> found;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const auto drive = platform::Current().devices->DriveAt(letter);
        // The cast gives null for a virtual drive and for a letter with no drive, so both are
        // skipped.
        if (const auto* sg = dynamic_cast<const platform::SgDrive*>(drive.get())) {
            found.push_back({letter, sg->path()});
        }
    }
    return found;
}

DriveIdentity IdentifyDrive(char letter) {
    DriveIdentity identity;
    const auto drive = platform::Current().devices->DriveAt(letter);
    if (!drive) {
        return identity;
    }
    const auto* sg = dynamic_cast<const platform::SgDrive*>(drive.get());
    // A drive is known to exist here, so a failed cast can only mean it is not a real device.
    identity.device = sg != nullptr ? sg->path() : "virtual";
    ReadInquiry(letter, identity);
    return identity;
}

std::string FollowLinks(const std::string& path) {
    // Not fs::canonical: realpath reads links inside the C library, past
    // any wrapper of readlink, and fails on a path that does not exist.
    fs::path current = fs::path(path).lexically_normal();
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        // The usual way out: reading a path that is not a link is an error too, and current is
        // then the final target.
        if (error) {
            break;
        }
        // A relative target counts from the link's folder: /dev/cdrom pointing to sr0 gives
        // /dev/sr0.
        current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
    }
    return current.string();
}

char LetterOfDevice(const std::string& path) {
    // Resolved once here and again for each device, so either side may be a link.
    const std::string wanted = FollowLinks(path);
    for (const auto& real : RealDevices()) {
        if (FollowLinks(real.device) == wanted) {
            return real.letter;
        }
    }
    return 0;
}

bool IsDevicePath(const std::string& drive) {
    return drive.starts_with('/');
}

} // namespace kv::tools
