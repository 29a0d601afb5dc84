// Grab-mode presets: each fixes the block size, the overlap and jitter of
// synchronised reads, the read mode, the retry count, the spin-up time and
// the drive speed. PLAY also resets the safe mode and the error action.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::extract {

// Values of the GrabModePreset enumeration.
enum class GrabMode : std::int32_t { Play = 0, Burst = 1, Synch = 2, Secure = 3, Paranoid = 4 };
// Values of the GrabActionOnError enumeration.
enum class ErrorAction : std::int32_t { StopGrab = 0, Silence = 1, Cut = 2, Correct = 3 };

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

// The settings a preset writes, as the component state holds them.
struct GrabPresetTarget {
    std::int16_t* framesPerRead;
    std::uint8_t* overlapFrames;
    std::uint8_t* jitterFrames;
    std::int16_t* readMode;
    std::int32_t* onErrorRetries;
    std::int32_t* spinUpTime;
    std::int32_t* driveSpeed;
    std::int32_t* safeMode;
    std::int32_t* safeModeGrabTime;
    std::int32_t* safeModeCoolDownTime;
    std::int32_t* onErrorAction;
    std::int32_t* grabModePreset;
};

// Writes every value of the preset (and grabModePreset) into target.
void ApplyGrabPreset(std::int32_t value, const GrabPreset& preset, const GrabPresetTarget& target);

} // namespace kv::extract
