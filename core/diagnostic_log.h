// The component's trace of its work, "vantaro.log" in the current directory.
// The level is read once per object from the registry; at level 0, or when
// the file could not be created, every line costs a 10 ms pause instead.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/component_state.h"

namespace kv::component {

inline constexpr std::int16_t kLogOff = 0;
inline constexpr std::int16_t kLogNormal = 1;
inline constexpr std::int16_t kLogExtended = 2;

inline constexpr std::string_view kLogFileName = "vantaro.log";
inline constexpr std::string_view kLogLevelKey = "Software\\Kest\\KestVantaro\\1.00";
inline constexpr std::string_view kLogLevelValue = "Log";
// The line of 64 underscores that closes a member's part of the log.
inline constexpr std::string_view kLogRule =
    "________________________________________________________________";
static_assert(kLogRule.size() == 64);
// Where users send their logs.
inline constexpr std::string_view kLogSupportAddress = "vantaro-logs@kest.example";

// Works on the log fields of one object's state.
class DiagnosticLog {
public:
    explicit DiagnosticLog(ComponentState& state) : state_(state) {}

    // "No", "Normal", "Extended" (exact case, nothing after); anything else,
    // a missing key or value, or a value over 1024 bytes: off.
    static std::int16_t ReadLogLevel();

    // Creates the file and writes the header; attaches the device channel at
    // the Extended level.
    void OpenLog();
    void LogText(std::string_view text);
    void LogTextNumber(std::string_view text, std::int32_t number);
    void LogFlush();
    void CloseLog();

    bool HasFile() const { return state_.logFile != nullptr; }

private:
    void WriteLine(std::string_view text);

    ComponentState& state_;
};

} // namespace kv::component
