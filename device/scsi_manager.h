// SCSI managers: the external ASPI library or the built-in pass-through
// manager (NTSPTI), chosen at load and installed as the two entry points
// every request goes through.
#pragma once
#include <cstdint>

#include "device/aspi.h"

namespace kv::device {

// Version classes; NT-class is kOsClassNtFirst or more.
inline constexpr std::int32_t kOsClassNtFirst = 4;

// 0 unknown, 1 Win95 OSR2, 2 Win98 SE, 3 WinME, 4 NT 4 or older, 5 NT 5.0,
// 6 NT 5.1 and every later NT version.
std::int32_t GetOsClass();
bool IsNtClass();

// Mode 1 loads, mode 0 unloads (useExternalAspi must be the same for both);
// modes 2 and 3 do nothing and succeed. Result 1 done, 0 refused or failed.
// Writes "Extended Log Start" to the device log on every call.
std::int32_t ControlScsiManager(std::int32_t mode, std::int32_t useExternalAspi);
// 1 on NT-class systems, else whether the loaded manager is usable.
std::int32_t IsManagerUsable();

// The steps ControlScsiManager runs; exposed for the manager tests.
bool LoadManager(std::int32_t useExternalAspi);
void UnloadManager(std::int32_t useExternalAspi);

// The active manager's entry points. With no entry point installed (after
// the ASPI library was unloaded) a request is answered SS_NO_ASPI.
std::uint32_t GetASPI32SupportInfo();
std::uint32_t SendASPI32Command(void* srb);
bool HasSendCommandEntry();

// Installed by every failed load of the library.
std::uint32_t NoManagerAdapterInfo();
std::uint32_t NoManagerSendCommand(void* srb);

enum class ActiveManager { None, Stubs, PassThrough, AspiLibrary };
ActiveManager CurrentManager();
bool ManagerActive();
void SetManagerUsable(bool usable);

} // namespace kv::device
