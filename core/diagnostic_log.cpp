/*
 * Keeps the object's log file: reads the level from the registry, creates the file and writes
 * lines to it. Level and file live in the component's state, and a level of kLogOff or a null file
 * both mean no log, in which case LogText and LogTextNumber pause instead of writing. The level
 * has to be set before OpenLog. At kLogExtended each line is flushed, and the device layer's lines
 * go into the same file.
 */
#include "core/diagnostic_log.h"

#include <charconv>
#include <string>

#include "core/device_log_link.h"
#include "platform/platform.h"

namespace kv::component {
namespace {

constexpr std::uint32_t kPauseWithoutLogMs = 10;
constexpr std::size_t kLogValueCapacity = 1024;

} // namespace

// Falls back to kLogOff when the registry, the key or the value can't be had. The match is exact:
// "Normal" followed by a NUL and more bytes gives kLogNormal, while "normal" gives kLogOff.
std::int16_t DiagnosticLog::ReadLogLevel() {
    platform::Registry* registry = platform::Current().registry;
    if (registry == nullptr) {
        return kLogOff;
    }
    platform::RegistryKey key = 0;
    if (registry->OpenKey(platform::RegistryRoot::LocalMachine, kLogLevelKey, platform::RegistryAccess::All,
                          key) != platform::RegistryStatus::Ok) {
        return kLogOff;
    }
    platform::RegistryValue value;
    const platform::RegistryStatus status =
        registry->QueryValue(key, kLogLevelValue, kLogValueCapacity, value);
    registry->CloseKey(key);
    if (status != platform::RegistryStatus::Ok || value.data.size() > kLogValueCapacity) {
        return kLogOff;
    }
    // The value's type doesn't matter: its bytes up to the first NUL are the text.
    std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    if (text == "Normal") {
        return kLogNormal;
    }
    if (text == "Extended") {
        return kLogExtended;
    }
    return kLogOff;
}

void DiagnosticLog::OpenLog() {
    state_.logFile.reset();
    if (state_.logLevel == kLogOff) {
        return;
    }
    platform::Files* files = platform::Current().files;
    if (files == nullptr) {
        return;
    }
    state_.logFile = files->Create(kLogFileName, platform::FileShare::Exclusive);
    if (state_.logFile == nullptr) {
        return;
    }
    if (state_.logLevel == kLogExtended) {
        AttachDeviceLog(state_.logFile.get());
    }
    std::string header = "KestVantaro 2.01 Dedug. Send this log file on";
    header += ' ';
    header += kLogSupportAddress;
    header += ' ';
    header += "if you experied problems in Vantaro work.";
    LogText(header);
    LogText("");
}

// Uses logFile without a test, so callers must have checked it first.
void DiagnosticLog::WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    // Write and flush failures are ignored: the log never fails a member.
    (void)state_.logFile->Write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    if (state_.logLevel == kLogExtended) {
        (void)state_.logFile->Flush();
    }
}

void DiagnosticLog::LogText(std::string_view text) {
    if (state_.logLevel == kLogOff || state_.logFile == nullptr) {
        // Every line that is not logged costs this pause: the three calls in ComponentCore's
        // constructor take about 30 ms.
        platform::Current().clock->Sleep(kPauseWithoutLogMs);
        return;
    }
    WriteLine(text);
}

void DiagnosticLog::LogTextNumber(std::string_view text, std::int32_t number) {
    if (state_.logLevel == kLogOff || state_.logFile == nullptr) {
        platform::Current().clock->Sleep(kPauseWithoutLogMs);
        return;
    }
    auto& digits = state_.logNumberText;
    // The last byte is held back for the NUL; an int32 needs at most 11 characters, so the number
    // always fits. A text that already ends in a blank, such as "Found Drives: ", gets a second
    // one below.
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size() - 1, number);
    *result.ptr = '\0';
    std::string line(text);
    line += ' ';
    line.append(digits.data(), result.ptr);
    WriteLine(line);
}

void DiagnosticLog::LogFlush() {
    if (state_.logLevel != kLogOff && state_.logFile != nullptr) {
        (void)state_.logFile->Flush();
    }
}

void DiagnosticLog::CloseLog() {
    if (state_.logLevel == kLogOff || state_.logFile == nullptr) {
        return;
    }
    // Only the channel this object attached is detached: a later object's
    // close never cuts off the file of the one that holds the channel.
    DetachDeviceLog(state_.logFile.get());
    // Comes after the detach, because the device layer's writer holds a bare pointer to this file.
    state_.logFile.reset();
}

} // namespace kv::component
