// The drive and grab settings members: choosing the drive, its read method,
// speed, spin-up time and tray lock, the error action and retries, the SCSI
// manager choice, safe mode, and the drive's name, letter and disc kind.
//
// Each function is the whole member: entry line, guard, work, end lines. The
// object's vtable entries only forward to them (and turn texts into automation
// strings). Booleans travel as automation booleans: a put stores 1 only for
// -1, a get answers -1 or 0.
#pragma once
#include <cstdint>
#include <string>

namespace kv::component {

class ComponentCore;

// Members answer an HRESULT, a 32-bit signed value.
using Hresult = std::int32_t; // as in component_core.h

// Names of the two HP CD writers on which the automatic media check is off.
inline constexpr const char* kHpWriter8100Name = "HP      , CD-Writer+ 8100  v1.0g (1:0:0)";
inline constexpr const char* kHpWriter7500Name = "HP      , CD-Writer+ 7500  v1.0a (1:1:0)";

// driveNum
Hresult GetDriveNum(ComponentCore& core, std::int32_t& value);
Hresult PutDriveNum(ComponentCore& core, std::int32_t value);
// The work of the driveNum put without its busy tests: DriverOpen selects
// drive 1 with it even while a media change is pending or after a close.
void SelectDriveNum(ComponentCore& core, std::int32_t value);

Hresult GetDriveCount(ComponentCore& core, std::int32_t& value);
// ANSI texts; the caller turns them into automation strings.
Hresult GetDriveName(ComponentCore& core, std::string& text);
Hresult GetDriveLetter(ComponentCore& core, std::string& text);

Hresult GetDriveReadType(ComponentCore& core, std::int32_t& value);
Hresult PutDriveReadType(ComponentCore& core, std::int32_t value);
Hresult GetDriveSpeed(ComponentCore& core, std::int32_t& value);
Hresult PutDriveSpeed(ComponentCore& core, std::int32_t value);
Hresult GetDriveSpinUpTime(ComponentCore& core, std::int32_t& value);
Hresult PutDriveSpinUpTime(ComponentCore& core, std::int32_t value);
Hresult GetDriveLockCDTrayDuringGrab(ComponentCore& core, std::int16_t& value);
Hresult PutDriveLockCDTrayDuringGrab(ComponentCore& core, std::int16_t value);

// CDDiskType value.
Hresult GetCdType(ComponentCore& core, std::int32_t& value);

// The GrabModePreset put lives with the presets.
Hresult GetGrabModePreset(ComponentCore& core, std::int32_t& value);
Hresult GetGrabOnErrorAction(ComponentCore& core, std::int32_t& value);
Hresult PutGrabOnErrorAction(ComponentCore& core, std::int32_t value);
Hresult GetGrabOnErrorRetries(ComponentCore& core, std::int32_t& value);
Hresult PutGrabOnErrorRetries(ComponentCore& core, std::int32_t value);
Hresult GetGrabUseExternalASPI(ComponentCore& core, std::int16_t& value);
Hresult PutGrabUseExternalASPI(ComponentCore& core, std::int16_t value);

Hresult GetGrabSafeMode(ComponentCore& core, std::int16_t& value);
Hresult PutGrabSafeMode(ComponentCore& core, std::int16_t value);
Hresult SetSafeModeParams(ComponentCore& core, std::int32_t timeGrab, std::int32_t timeCoolDown);
Hresult GetSfmdGrabTime(ComponentCore& core, std::int32_t& value);
Hresult GetSfmdCoolDownTime(ComponentCore& core, std::int32_t& value);

// Pure rules, shared with the members above.
std::int32_t ClampDriveSpeed(std::int32_t value); // for values up to 64
struct CdTypeAnswer {
    std::int32_t type; // CDDiskType
    const char* line;  // the text logged for it
};
CdTypeAnswer MapCdType(std::int32_t discTypeCode, std::int32_t trackCount);

} // namespace kv::component
