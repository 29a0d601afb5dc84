// The process-wide state of the active SCSI manager (internal to device/).
//
// The device layer's state is one per process and takes no lock of its own:
// this record, the pass-through manager's drive-letter table (ntspti.cpp),
// the abandoned requests (completion.cpp), the handle table (cd_handle.cpp),
// the error register (device_state.cpp) and the device log sink
// (device_log.cpp). In the component every call that reaches them runs under
// the process-wide entry lock (core/entry_guard.h), one whole call at a time;
// a program that links this layer itself (the vantaro program's own TOC
// reads) calls it from one thread. A manager completing a request late
// writes only the request block and sets its event, never this state.
#pragma once
#include <cstdint>

#include "device/aspi.h"
#include "device/scsi_manager.h"
#include "platform/libraries.h"

namespace kv::device::detail {

// Unlocked: the process-wide entry lock guards it (see above).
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
