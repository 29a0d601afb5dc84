/*
 * Opens a drive's device read-only when a DriveHandle is built and closes it when the handle is
 * destroyed; letter 0 asks the platform for nothing, and an invalid handle is never closed.
 */
#include "tools/vantaro/host/drive_handle.h"

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kv::tools {
namespace {

platform::DeviceHandle OpenByLetter(char driveLetter) {
    if (driveLetter == 0) {
        return platform::kInvalidDevice;
    }
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + driveLetter + ":";
    return platform::Current().devices->Open(path, platform::DeviceAccess::ReadOnly, error);
}

} // namespace

DriveHandle::DriveHandle(char driveLetter) : device_(OpenByLetter(driveLetter)) {}

DriveHandle::~DriveHandle() {
    if (IsOpen()) {
        platform::Current().devices->Close(device_);
    }
}

} // namespace kv::tools
