// The test bed of the device tests: the test platform, virtual drives at
// drive letters, the device log captured as lines, and the device layer put
// back to its process start after every test.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_log.h"
#include "device/device_state.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"

namespace kv::device::testing {

// Gives a device test its surroundings: a test platform, virtual drives with generated discs, and
// device log lines collected in a vector. Attach builds a drive and hands it to the platform, and
// the returned pointer lets the test inspect the same drive later. Cdbs turns that drive's command
// log into hex text through HexBytes. The device layer's state is global, so the destructor resets
// it for the next test.
inline std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

// The default is three audio tracks of 3000 frames each and no data track.
inline sim::Disc AudioDisc(std::vector<std::uint32_t> lengths = {3000, 3000, 3000},
                           sim::GeneratedDiscLayout::Data data = sim::GeneratedDiscLayout::Data::None) {
    sim::GeneratedDiscLayout layout;
    layout.lengths = std::move(lengths);
    layout.data = data;
    auto disc = sim::MakeGeneratedDisc(layout);
    EXPECT_TRUE(disc) << disc.error;
    return *disc.value;
}

// Turns off the drive's simulated timing and leaves its other traits at their defaults.
inline sim::Personality QuietPersonality() {
    sim::Personality personality;
    personality.timing = false;
    return personality;
}

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() {
        // The sink keeps a pointer to this fixture, so it must be removed before the fixture goes
        // away.
        SetDeviceLogSink([this](std::string_view line) { log.emplace_back(line); });
    }
    ~DeviceTest() override {
        // Reset comes first, while the sink, the log and the platform still exist, so lines
        // written during the reset can still be stored.
        ResetDeviceLayer();
        SetDeviceLogSink({});
    }

    // Passing std::nullopt as the disc gives a drive without one. The default address suits a
    // single drive; tests with several give each its own.
    std::shared_ptr<sim::VirtualDrive> Attach(platform::ScsiAddress address = {},
                                              sim::Personality personality = QuietPersonality(),
                                              std::optional<sim::Disc> disc = AudioDisc(), char letter = 0) {
        auto drive = std::make_shared<sim::VirtualDrive>(std::move(disc), std::move(personality),
                                                         sim::Faults{}, address);
        const char at = tp.devices().Attach(drive, letter);
        EXPECT_NE(at, 0);
        return drive;
    }

    static platform::ScsiAddress Address(std::uint8_t port, std::uint8_t target = 0, std::uint8_t lun = 0) {
        platform::ScsiAddress address;
        address.portNumber = port;
        address.targetId = target;
        address.lun = lun;
        return address;
    }

    // The command blocks a drive received, as hex text, in order.
    static std::vector<std::string> Cdbs(const sim::VirtualDrive& drive) {
        // Copied as text, so the result stays as it is when the drive later receives more commands
        // or its log is cleared.
        std::vector<std::string> out;
        for (const auto& record : drive.CommandLog()) {
            out.push_back(HexBytes(record.cdb));
        }
        return out;
    }

    platform::TestPlatform tp;
    std::vector<std::string> log;
};

} // namespace kv::device::testing
