// Drive enumeration through the active manager, and the INQUIRY texts.
#pragma once
#include <cstdint>

namespace kv::device {

inline constexpr int kMaxDrives = 8;

struct DriveEntry {
    std::uint8_t adapter; // SRB_HaId; the SCSI port number under NTSPTI
    std::uint8_t target;
    std::uint8_t lun;
    std::uint8_t reserved;
    char name[65];    // "vendor, product vrevision (a:t:l)", at most 64 characters
    char vendor[9];   // with trailing blanks
    char product[17]; // with trailing blanks
    char revision[5];
    char rootPath[21]; // "X:\" on NT-class systems; empty when no letter is known
};
static_assert(sizeof(DriveEntry) == 4 + 65 + 9 + 17 + 5 + 21);

struct DriveList {
    std::uint8_t reserved; // left as found
    std::uint8_t count;    // 0 to 8
    DriveEntry entries[kMaxDrives];
};
static_assert(sizeof(DriveList) == 2 + kMaxDrives * sizeof(DriveEntry));

// Fills the list in adapter, target, LUN order (at most 8 drives); always 1.
std::int32_t EnumerateCdDrives(DriveList& list);
// Adapters the manager reports, or -1 (recording -4) when it reports failure.
std::int32_t GetHostAdapterCount();
// INQUIRY for the address; fills vendor, product, revision, rootPath and name.
// 1, or 4 leaving the entry unchanged.
std::int32_t InquireDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, DriveEntry& entry);
// 1 with the SRB_DeviceType when the manager answered SS_COMP, else 0 and 31.
std::int32_t GetDeviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                           std::uint8_t& deviceType);

} // namespace kv::device
