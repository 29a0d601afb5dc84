/*
 * Selects the current drive from a 1-based number and brings the stored name and media-check flag
 * into line with it.
 */
#include "component/settings.h"

#include "automation/types.h"
#include "component/component_core.h"

namespace kv::component {

void SelectDriveNum(ComponentCore& core, std::int32_t value) {
    ComponentState& state = core.state();
    core.LogTextNumber("PutDriveNum Property. Parameter: ", value);
    if (value > state.driveCount) {
        value = state.driveCount;
    }
    // Tested after the upper bound, so with no drives a 5 becomes 0, then 1, and the index 0.
    if (value < 1) {
        value = 1;
    }
    state.driveIndex = value - 1;
    core.LogTextNumber("Drive Num Set in:", state.driveIndex);
    SetText(state.driveName, TextOf(state.driveList.entries[state.driveIndex].name));
    if (TextOf(state.driveName) == kHpWriter8100Name) {
        state.noAutoMediaCheck = 1;
        core.LogText("No automatical check for media change on this drive!");
    } else {
        state.noAutoMediaCheck = 0;
    }
    core.LogText("PutDriveNum Property End.");
    core.LogBlank();
}

} // namespace kv::component
