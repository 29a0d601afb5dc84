// The device log channel: one process-wide sink through which the device
// layer (and the CDDB client) write their own lines into the component's log.
//
// A line is passed without its terminator; the attached writer ends it with
// CR LF and flushes. With no sink attached, a line costs nothing.
#pragma once
#include <functional>
#include <string_view>

namespace kv::device {

using DeviceLogSink = std::function<void(std::string_view line)>;

// Attaches the sink (an empty function detaches it).
void SetDeviceLogSink(DeviceLogSink sink);
bool DeviceLogAttached();
void WriteDeviceLogLine(std::string_view text);

} // namespace kv::device
