/*
 * Lists the srN entries under root/dev in number order, then gives each an address read from its
 * sysfs link. Ports are handed out in a pass of their own, since a port number depends on the
 * whole set of (host, channel) pairs found. File system errors are taken as error codes: they end
 * the listing early or leave a drive without a sysfs address.
 */
#include "platform/linux/sr_scan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace kv::platform {
namespace {

struct RawAddress {
    unsigned host = 0, channel = 0, target = 0, lun = 0;
};

// "2:0:1:0" (host:channel:target:lun), the last part of the device link.
std::optional<RawAddress> SysfsAddress(const std::filesystem::path& root, const std::string& name) {
    std::error_code error;
    const auto link = std::filesystem::read_symlink(root / "sys/class/block" / name / "device", error);
    if (error) {
        return std::nullopt;
    }
    RawAddress raw;
    char extra = 0;
    // The trailing %c catches leftover text: "2:0:1:0" converts four fields and passes, "2:0:1:0x"
    // converts five and is turned down.
    if (std::sscanf(link.filename().c_str(), "%u:%u:%u:%u%c", &raw.host, &raw.channel, &raw.target, &raw.lun,
                    &extra) != 4) {
        return std::nullopt;
    }
    return raw;
}

// At most five digits may follow "sr", which keeps the std::stoi in ScanCdDrives within int.
bool IsSrName(const std::string& name) {
    return name.size() > 2 && name.size() < 8 && name.starts_with("sr") &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Clamps before the cast, which would wrap: 256 becomes 255, not 0.
std::uint8_t Byte(unsigned value) {
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

} // namespace

std::vector<ScannedDrive> ScanCdDrives(const std::filesystem::path& root) {
    std::vector<std::pair<int, std::string>> names;
    std::error_code error;
    std::filesystem::directory_iterator it(root / "dev", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsSrName(name)) {
            names.emplace_back(std::stoi(name.substr(2)), name);
        }
    }
    // Compares the numbers first, so sr2 comes before sr10.
    std::sort(names.begin(), names.end());

    // Runs parallel to names: an empty entry holds the place of a drive without an address.
    std::vector<std::optional<RawAddress>> raw;
    // The device layer addresses a drive by port, target and LUN only, so
    // each (host, channel) pair is a port of its own: two buses of one
    // controller must not fold their drives onto one address.
    std::map<std::pair<unsigned, unsigned>, std::uint8_t> ports;
    for (const auto& entry : names) {
        raw.push_back(SysfsAddress(root, entry.second));
        if (raw.back()) {
            ports.emplace(std::pair(raw.back()->host, raw.back()->channel), 0);
        }
    }
    unsigned next = 0;
    // The map iterates in ascending order: pairs (2,0) and (6,0) get ports 0 and 1, and next stays
    // at 2 for the drives without an address.
    for (auto& [host, port] : ports) {
        port = Byte(next++);
    }

    std::vector<ScannedDrive> drives;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ScannedDrive drive;
        drive.devicePath = (root / "dev" / names[i].second).string();
        if (raw[i]) {
            drive.address.portNumber = ports[{raw[i]->host, raw[i]->channel}];
            drive.address.targetId = Byte(raw[i]->target);
            drive.address.lun = Byte(raw[i]->lun);
        } else {
            drive.address.portNumber = Byte(next++);
        }
        drives.push_back(std::move(drive));
    }
    return drives;
}

} // namespace kv::platform
