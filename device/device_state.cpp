/*
 * Holds the device layer's error code and SRB status in one static record, and takes the layer
 * down in a fixed order that ends with clearing that record.
 */
#include "device/device_state.h"

#include "device/manager_state.h"
#include "platform/platform.h"

namespace kv::device {
namespace {
struct ErrorRegister {
    std::int32_t deviceLastError = 0;
    std::uint8_t lastAspiStatus = 0;
};
// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
ErrorRegister& Errors() {
    static ErrorRegister errors;
    return errors;
}
} // namespace

std::int32_t DeviceLastError() {
    return Errors().deviceLastError;
}
void SetDeviceLastError(std::int32_t code) {
    Errors().deviceLastError = code;
}
std::uint8_t LastAspiStatus() {
    return Errors().lastAspiStatus;
}

// Sets both fields together, so the status belongs to this failure; SetDeviceLastError leaves the
// status alone.
void RecordRequestFailure(std::uint8_t status) {
    Errors().deviceLastError = deverr::kRequestFailed;
    Errors().lastAspiStatus = status;
}

void ResetDeviceLayer() {
    detail::ResetHandleTable();
    detail::ResetPassThrough();
    auto& manager = detail::Manager();
    if (manager.library != 0) {
        kv::platform::Current().libraries->Free(manager.library);
    }
    // Overwritten only after Free, because the library handle is held in this state.
    manager = detail::ManagerState{};
    detail::ResetAbandonedRequests();
    Errors() = ErrorRegister{};
}

} // namespace kv::device
