// The device layer's error register and result values.
//
// Device-layer operations answer 1 (SS_COMP) or 4 (SS_ERR) and leave the
// reason of a failure in the process-wide deviceLastError, which no success
// clears.
#pragma once
#include <cstdint>

namespace kv::device {

inline constexpr std::int32_t kResultOk = 1;     // SS_COMP
inline constexpr std::int32_t kResultFailed = 4; // SS_ERR

// deviceLastError codes.
namespace deverr {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kLibraryNotFound = -1;
inline constexpr std::int32_t kNoSupportInfoEntry = -2;
inline constexpr std::int32_t kNoSendCommandEntry = -3;
inline constexpr std::int32_t kRequestFailed = -4; // status in lastAspiStatus
inline constexpr std::int32_t kBufferTooSmall = -6;
inline constexpr std::int32_t kBadHandle = -7;
inline constexpr std::int32_t kHandleTableFull = -8;
inline constexpr std::int32_t kNotCdRom = -10;
inline constexpr std::int32_t kDriveAlreadyOpen = -12;
inline constexpr std::int32_t kNoRequest = -13;
inline constexpr std::int32_t kMalformedRequest = -14;
inline constexpr std::int32_t kNoSyncMatch = -15; // set by overlap synchronisation
} // namespace deverr

std::int32_t DeviceLastError();
void SetDeviceLastError(std::int32_t code);
// SRB status of the last request that did not end with SS_COMP.
std::uint8_t LastAspiStatus();
// Records a failed request: deviceLastError -4 and its status.
void RecordRequestFailure(std::uint8_t status);

// Puts the whole device layer back to its process start: closes pass-through
// devices, releases the ASPI library, frees every handle slot, forgets the
// error register and the timed-out requests. For tests and process teardown,
// when no manager can still complete a request.
void ResetDeviceLayer();

} // namespace kv::device
