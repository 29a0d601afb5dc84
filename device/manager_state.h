// The process-wide state of the active SCSI manager (internal to device/).
#pragma once
#include <cstdint>

#include "device/aspi.h"
#include "device/scsi_manager.h"
#include "platform/libraries.h"

namespace kv::device::detail {

struct ManagerState {
    GetASPI32SupportInfoFn getSupportInfo = nullptr;
    SendASPI32CommandFn sendCommand = nullptr;
    kv::platform::LibraryHandle library = 0; // the ASPI library while loaded
    std::int32_t managerActive = 0;
    std::int32_t managerUsable = 0;
    ActiveManager kind = ActiveManager::None;
};

ManagerState& Manager();

// Pieces of ResetDeviceLayer kept beside their state.
void ResetPassThrough();
void ResetHandleTable();
void ResetAbandonedRequests();
// Once the library is released it can no longer complete what it withdrew.
void ReleaseWithdrawnRequests();

} // namespace kv::device::detail

namespace kv::device::detail {
// A load always rescans the drive letters.
void ClearPassThroughReady();
} // namespace kv::device::detail
