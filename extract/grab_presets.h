// Grab-mode presets: each fixes the block size, the overlap and jitter of
// synchronised reads, the read mode, the retry count, the spin-up time and
// the drive speed. PLAY also resets the safe mode and the error action.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/component_state.h"

namespace kv::extract {

struct GrabPreset {
    std::string_view name; // the log line that names the preset
    std::int16_t framesPerRead;
    std::uint8_t overlapFrames; // O: tail kept and searched for
    std::uint8_t jitterFrames;  // J: how far a synchronised read starts early
    std::int16_t readMode;      // 0 plain, 1 synchronised
    std::int32_t onErrorRetries;
    std::int32_t spinUpTime; // ms
    std::int32_t driveSpeed; // speed factor
    // PLAY alone switches safe mode off (times 0) and sets the SILENCE action.
    bool resetsSafeModeAndAction;
};

// The preset of a GrabModePreset value; nothing outside 0..4.
std::optional<GrabPreset> FindGrabPreset(std::int32_t value);

// Writes every value of the preset (and grabModePreset = value) into the
// component state.
void ApplyGrabPreset(std::int32_t value, const GrabPreset& preset, component::ComponentState& state);

} // namespace kv::extract
