// NTSPTI: the built-in manager. It finds CD drives by their drive letters,
// keeps one device per drive, answers adapter inquiries and device type
// queries from its table and INQUIRY from data cached at the scan, and passes
// every other command block to the drive through the platform's pass-through.
#pragma once
#include <cstdint>

#include "platform/devices.h"

namespace kv::device {

struct DriveLetterSlot {
    std::uint8_t adapter; // SCSI port number
    std::uint8_t target;
    std::uint8_t lun;
    std::uint8_t letterIndex; // 0 = A
    std::int32_t present;     // a CD drive that answered both probe requests
    kv::platform::DeviceHandle device;
    std::uint8_t inquiryData[36];
};

struct DriveLetterTable {
    std::uint8_t adapterCount;
    DriveLetterSlot slots[26];
};

// The manager's fixed identifier in HA_ManagerId (16 characters).
inline constexpr const char kPassThroughManagerId[] = "KestVantaroSPTI ";
static_assert(sizeof(kPassThroughManagerId) == 17);

// Scans C: to Z:; the number of drives found (0 when already scanned).
std::int32_t InitPassThrough();
void ShutdownPassThrough();
std::uint32_t PassThroughAdapterInfo();
std::uint32_t PassThroughSendCommand(void* srb);
void OpenSlotDevice(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
// letterIndex of the present slot at the address, 0 when none.
std::uint8_t GetDriveLetterIndex(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);

const DriveLetterTable& PassThroughTable();
bool PassThroughReady();
bool PassThroughHasDrives();

} // namespace kv::device
