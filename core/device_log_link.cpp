/*
 * Routes the device layer's log lines into one file and remembers which file that is, so that a
 * detach naming another file changes nothing.
 */
#include "core/device_log_link.h"

#include <string>

#include "device/device_log.h"

namespace kv::component {
namespace {

platform::File* deviceLogFile = nullptr;

} // namespace

// The writer keeps the bare pointer, so the file must be detached before it is destroyed, as
// CloseLog does.
void AttachDeviceLog(platform::File* file) {
    deviceLogFile = file;
    if (file == nullptr) {
        device::SetDeviceLogSink({});
        return;
    }
    device::SetDeviceLogSink([file](std::string_view text) {
        std::string line(text);
        line += "\r\n";
        (void)file->Write(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        (void)file->Flush();
    });
}

void DetachDeviceLog(platform::File* file) {
    if (file != nullptr && file == deviceLogFile) {
        deviceLogFile = nullptr;
        device::SetDeviceLogSink({});
    }
}

platform::File* DeviceLogFile() {
    return deviceLogFile;
}

} // namespace kv::component
