/*
 * Turns a preset number into read settings. FindGrabPreset checks the number and returns a copy of
 * the table row, and ApplyGrabPreset writes that row into the component state, where the block
 * reader picks it up.
 */
#include "extract/grab_presets.h"

#include <array>

#include "interface/vantaro2_types.h"

namespace kv::extract {

namespace {

// A row's position is its preset value, so 2 yields SYNCH; reordering rows changes what hosts get.
constexpr std::array<GrabPreset, 5> kPresets{{
    {"PLAY", 26, 0, 0, 0, 5, 100, 32, true},
    {"BURST", 26, 0, 0, 0, 5, 1000, 32, false},
    {"SYNCH", 26, 1, 3, 1, 85, 3000, 24, false},
    {"SECURE", 26, 3, 3, 1, 85, 3000, 16, false},
    {"PARANOID", 6, 3, 3, 1, 85, 0, 1, false},
}};

} // namespace

std::optional<GrabPreset> FindGrabPreset(std::int32_t value) {
    if (value < 0 || value >= static_cast<std::int32_t>(kPresets.size())) {
        return std::nullopt;
    }
    return kPresets[static_cast<std::size_t>(value)];
}

void ApplyGrabPreset(std::int32_t value, const GrabPreset& preset, component::ComponentState& state) {
    state.framesPerRead = preset.framesPerRead;
    state.overlapFrames = preset.overlapFrames;
    state.jitterFrames = preset.jitterFrames;
    state.readMode = preset.readMode;
    state.onErrorRetries = preset.onErrorRetries;
    state.spinUpTime = preset.spinUpTime;
    state.driveSpeed = preset.driveSpeed;
    if (preset.resetsSafeModeAndAction) {
        state.safeMode = 0;
        state.safeModeGrabTime = 0;
        state.safeModeCoolDownTime = 0;
        state.onErrorAction = component::SILENCE;
    }
    // ReadMethod compares this value with PARANOID to decide on its cache flush.
    state.grabModePreset = value;
}

} // namespace kv::extract
