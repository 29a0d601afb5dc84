// Test bed of the component spine: the test platform with the log level
// chosen per test, virtual drives, the log file read back as bytes or lines.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/component_core.h"
#include "device/device_state.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace kv::component::testing {

// Gives each test its own TestPlatform, fills it with registry values and drives, and turns the
// log left behind into something to compare. A chosen level goes from SetLogLevel through
// SetLogValue into the registry under kLevelKey. Output comes back from LogBytes through
// SplitLines to LogLines, in the form that DriverOpenLines builds its expected lines. The helpers
// share the one platform member, and the device layer is reset before that member goes away.
inline constexpr std::string_view kLevelKey = "Software\\Kest\\KestVantaro\\1.00";
inline constexpr std::string_view kHeaderLine =
    "KestVantaro 2.01 Dedug. Send this log file on "
    "vantaro-logs@kest.example if you experied problems in Vantaro "
    "work.";

inline sim::Disc AudioDisc(std::vector<std::uint32_t> lengths) {
    sim::GeneratedDiscLayout layout;
    layout.lengths = std::move(lengths);
    auto disc = sim::MakeGeneratedDisc(layout);
    EXPECT_TRUE(disc) << disc.error;
    return *disc.value;
}

// Only text ended by CR LF counts as a line, so an unfinished tail is dropped: "a\r\n\r\nb" gives
// "a" and an empty line, but no "b".
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class SpineTest : public ::testing::Test {
protected:
    // The destructor body runs before tp is destroyed, so the device layer is reset while the
    // platform still exists.
    ~SpineTest() override { device::ResetDeviceLayer(); }

    void SetLogValue(const platform::RegistryValue& value) {
        platform::RegistryKey key = 0;
        ASSERT_EQ(tp.registry().CreateKey(platform::RegistryRoot::LocalMachine, kLevelKey, key),
                  platform::RegistryStatus::Ok);
        tp.registry().SetValue(key, "Log", value);
        tp.registry().CloseKey(key);
    }
    void SetLogLevel(std::string_view text) { SetLogValue(platform::StringValue(text)); }

    std::shared_ptr<sim::VirtualDrive> Attach(std::optional<sim::Disc> disc,
                                              sim::Personality personality = {}) {
        // Overrides the caller's personality, so a drive attached here runs with timing off
        // whatever was passed in.
        personality.timing = false;
        auto drive = std::make_shared<sim::VirtualDrive>(std::move(disc), personality);
        EXPECT_NE(tp.devices().Attach(drive), 0);
        return drive;
    }

    bool LogExists() { return std::filesystem::exists(tp.directory() / "vantaro.log"); }
    std::string LogBytes() {
        // Binary mode keeps the CR LF pairs that SplitLines looks for. A log that cannot be opened
        // reads as an empty string; LogExists tells a missing file from an empty one.
        std::ifstream file(tp.directory() / "vantaro.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> LogLines() { return SplitLines(LogBytes()); }

    static int CommandCount(const sim::VirtualDrive& drive, std::uint8_t opcode) {
        const auto log = drive.CommandLog();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const sim::CommandRecord& r) { return r.opcode() == opcode; }));
    }

    platform::TestPlatform tp;
};

// The lines a DriverOpen writes when it finds the given number of drives and
// no drive name (no drive) or the drive entry's name.
inline std::vector<std::string> DriverOpenLines(int drives, std::string_view driveName = {}) {
    std::vector<std::string> lines = {"Driver Open Method Start",
                                      "Get Heap pointer...",
                                      "Set internal variables",
                                      "Load SCSI Manager, external ASPI = FALSE",
                                      "Load SCSI Manager",
                                      "Get Drive list",
                                      "Found Drives:  " + std::to_string(drives)};
    // Without a drive the result has 7 + 5 = 12 lines. With one or more, the five lines of
    // selecting the first drive come in between, 17 in all, and the last of those five is a blank
    // log line.
    if (drives > 0) {
        lines.insert(lines.end(), {"Set curent Drive num in 1", "PutDriveNum Property. Parameter:  1",
                                   "Drive Num Set in: 0", "PutDriveNum Property End.", ""});
    }
    lines.insert(lines.end(), {"Set CDDB default parameters", "Set default grab Mode Preset in BURST COPY",
                               "BURST", "Set internal check media timer", "Driver Open Method End"});
    (void)driveName;
    return lines;
}

} // namespace kv::component::testing
