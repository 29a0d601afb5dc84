// The drive's device by its letter, opened read-only through the platform
// for the program's own commands beside the component, closed with it.
#pragma once
#include "platform/devices.h"

namespace kv::tools {

class DriveHandle {
public:
    explicit DriveHandle(char driveLetter); // 0: no drive, never open
    ~DriveHandle();
    DriveHandle(const DriveHandle&) = delete;
    DriveHandle& operator=(const DriveHandle&) = delete;

    bool IsOpen() const { return device_ != platform::kInvalidDevice; }
    platform::DeviceHandle get() const { return device_; }

private:
    platform::DeviceHandle device_;
};

} // namespace kv::tools
