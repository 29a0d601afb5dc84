// The CD drives of this machine: /dev/srN with their SCSI addresses from
// sysfs (/sys/class/block/srN/device -> .../H:C:T:L).
//
// Linux numbers SCSI hosts as it meets them, so a single SATA or USB drive
// often sits on host 2 or 6. The addresses reported here carry compact port
// numbers instead: the (host, channel) pairs that have CD drives, in
// ascending order, numbered from 0, so that every drive lies within the
// adapters a manager counts and two channels of one host stay apart (the
// channel is folded into the port; pathId stays 0). Drives whose address sysfs does not give get ports of
// their own after those.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace kv::platform {

struct ScannedDrive {
    std::string devicePath; // root / "dev/srN"
    ScsiAddress address;
};

// The drives under root ("/" on a live system; a tree of files in tests),
// in device number order.
std::vector<ScannedDrive> ScanCdDrives(const std::filesystem::path& root = "/");

} // namespace kv::platform
