/*
 * Builds a complete set of platform services around one virtual clock and makes it the current
 * platform for as long as the object lives. The services sit together in one heap-allocated State,
 * so the pointers handed to Install stay valid until the destructor has put the previous
 * composition back. The accessors return references into that State and must not be used after it
 * is gone. Nested instances have to be destroyed innermost first, since each restores the one it
 * found.
 */
#include "platform/virtual/test_platform.h"

#include <cstdlib>
#include <string>

#include "platform/linux/device_table.h"
#include "platform/linux/files.h"
#include "platform/linux/libraries.h"
#include "platform/linux/profiles.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/sockets.h"
#include "platform/virtual/virtual_services.h"

namespace kv::platform {
namespace {

std::filesystem::path MakeTempDirectory() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / "kv-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string; on failure the empty path
    // tells the destructor that there is nothing to remove.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

} // namespace

// Members are built from top to bottom and destroyed in reverse, so directory, clock and devices
// must stay above the members constructed from them.
struct TestPlatform::State {
    std::filesystem::path directory = MakeTempDirectory();
    VirtualClock clock;
    VirtualTimers timers{clock};
    VirtualEvents events{clock};
    ScriptedVersion version;
    DeviceTable devices;
    DriveCdAudio cdAudio{devices};
    ModuleLibraries libraries;
    RegistryStore registry;
    IniProfiles profiles{directory};
    PosixFiles files{[dir = directory] { return dir; }};
    PosixSockets sockets;
    // Positional: the order has to match the fields of Platform.
    Platform platform{&clock,     &timers,   &events,   &version, &devices, &cdAudio,
                      &libraries, &registry, &profiles, &files,   &sockets};
    Platform* previous = nullptr;
};

TestPlatform::TestPlatform() : state_(std::make_unique<State>()) {
    // The composition that was current, or nullptr for the host one, which
    // Install(nullptr) brings back without building it.
    state_->previous = Installed();
    Install(&state_->platform);
}

TestPlatform::~TestPlatform() {
    // Comes first, while the State still exists, so the current platform does not point at
    // destroyed services.
    Install(state_->previous);
    std::error_code error;
    if (!state_->directory.empty()) {
        // The error_code form ignores a failed removal instead of throwing from the destructor.
        std::filesystem::remove_all(state_->directory, error);
    }
}

Platform& TestPlatform::platform() {
    return state_->platform;
}
VirtualClock& TestPlatform::clock() {
    return state_->clock;
}
ThreadTimers& TestPlatform::timers() {
    return state_->timers;
}
Devices& TestPlatform::devices() {
    return state_->devices;
}
Registry& TestPlatform::registry() {
    return state_->registry;
}
Libraries& TestPlatform::libraries() {
    return state_->libraries;
}
Events& TestPlatform::events() {
    return state_->events;
}
Profiles& TestPlatform::profiles() {
    return state_->profiles;
}
Files& TestPlatform::files() {
    return state_->files;
}
CdAudio& TestPlatform::cdAudio() {
    return state_->cdAudio;
}
Sockets& TestPlatform::sockets() {
    return state_->sockets;
}

void TestPlatform::SetVersion(const OsVersion& version) {
    state_->version.Set(version);
}
void TestPlatform::FailVersionQuery(bool extended, bool basic) {
    state_->version.Fail(extended, basic);
}
void TestPlatform::RefuseTimers(int count) {
    state_->timers.RefuseTimers(count);
}
const std::filesystem::path& TestPlatform::directory() const {
    return state_->directory;
}

} // namespace kv::platform
