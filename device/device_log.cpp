#include "device/device_log.h"

#include <utility>

namespace kv::device {
namespace {
// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
DeviceLogSink& Sink() {
    static DeviceLogSink sink;
    return sink;
}
} // namespace

void SetDeviceLogSink(DeviceLogSink sink) {
    Sink() = std::move(sink);
}

bool DeviceLogAttached() {
    return static_cast<bool>(Sink());
}

void WriteDeviceLogLine(std::string_view text) {
    if (Sink()) {
        Sink()(text);
    }
}

} // namespace kv::device
