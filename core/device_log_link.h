// The component's end of the device layer's log channel: at the Extended
// level the object that opened its log hands the device layer a writer onto
// its own file. deviceLogFile is process-wide, one file at a time.
#pragma once
#include "platform/files.h"

namespace kv::component {

void AttachDeviceLog(platform::File* file);
// Detaches only when file is the one attached.
void DetachDeviceLog(platform::File* file);
platform::File* DeviceLogFile();

} // namespace kv::component
