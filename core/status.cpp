/*
 * Reads two state fields, one behind the entry guard and one without it.
 */
#include "core/status.h"

#include "automation/types.h"
#include "core/component_core.h"

namespace kv::component {

Hresult GetStatus(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember({.order = EntryOrder::LogResetOpen})) {
        return *refused;
    }
    value = core.state().operationInProgress;
    return automation::S_OK;
}

// Skips EnterMember, whose reset would wipe the code being read.
std::int32_t GetLastErrorNum(const ComponentCore& core) {
    return core.state().lastError;
}

} // namespace kv::component
