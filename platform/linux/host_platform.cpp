/*
 * Builds the host's services once, on first use, and decides which Platform callers get. Current
 * returns an installed platform if there is one and otherwise falls back to HostPlatform, which
 * creates the Host and then applies the KV_DRIVES specs. The specs need both the Host and a drive
 * factory, which can arrive in either order, so HostPlatform and SetVirtualDriveFactory both try
 * to apply them. g_mutex guards the factory, the flags and the error list, and is released before
 * a factory runs.
 */
#include "platform/linux/host_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/linux/device_table.h"
#include "platform/linux/files.h"
#include "platform/linux/host_services.h"
#include "platform/linux/libraries.h"
#include "platform/linux/profiles.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/sg_drive.h"
#include "platform/linux/sockets.h"
#include "platform/linux/sr_scan.h"

namespace kv::platform {
namespace {

struct Host {
    RealClock clock;
    HostTimers timers;
    HostEvents events;
    HostVersion version;
    DeviceTable devices;
    // Members are built in the order they are declared: cdAudio keeps a reference to devices, and
    // platform points at the members above it.
    DriveCdAudio cdAudio{devices};
    ModuleLibraries libraries;
    RegistryStore registry{RegistryStore::DefaultFile()};
    IniProfiles profiles{IniProfiles::DefaultWindowsDirectory()};
    PosixFiles files;
    PosixSockets sockets;
    Platform platform{&clock,     &timers,   &events,   &version, &devices, &cdAudio,
                      &libraries, &registry, &profiles, &files,   &sockets};

    Host() {
        // Scanned drives are attached in the constructor, before specs can be applied, which is
        // why they get the first letters.
        for (const ScannedDrive& drive : ScanCdDrives()) {
            devices.Attach(std::make_shared<SgDrive>(drive.devicePath, drive.address));
        }
    }
};

std::mutex g_mutex;
VirtualDriveFactory g_factory;
bool g_hostCreated = false;
bool g_specsApplied = false;
std::atomic<bool> g_specsPending{true}; // false once nothing is left to apply
std::vector<std::string> g_specErrors;
std::atomic<Platform*> g_installed{nullptr};

Host& TheHost() {
    static Host* host = [] {
        auto* created = new Host(); // lives to the end of the process
        // This lock is taken during the first call, so TheHost must not be called with g_mutex
        // held. The flag is set only once the constructor has finished.
        std::lock_guard lock(g_mutex);
        g_hostCreated = true;
        return created;
    }();
    return *host;
}

// Runs once, when both the host table and a factory exist. The factory runs
// without the lock: it may well ask for Current() itself.
void ApplyDriveSpecs() {
    // A quick way out without the mutex, since Current comes through here on each call while
    // nothing is installed.
    if (!g_specsPending.load(std::memory_order_acquire)) {
        return;
    }
    VirtualDriveFactory factory;
    {
        std::lock_guard lock(g_mutex);
        if (g_specsApplied || !g_factory || !g_hostCreated) {
            return;
        }
        // Marked as applied before the factory runs: a factory that calls Current comes back into
        // this function and must return at once instead of starting over.
        g_specsApplied = true;
        g_specsPending.store(false, std::memory_order_release);
        factory = g_factory;
    }
    const char* specs = std::getenv("KV_DRIVES");
    std::string_view rest = specs != nullptr ? specs : "";
    Host& host = TheHost();
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        // Without a semicolon substr takes everything that is left. " a ;; b" gives the specs "a"
        // and "b"; blank parts are skipped.
        std::string_view part = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        const auto first = part.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
        const std::string spec(part);
        std::string error;
        // An error stays in place if the factory returns no drive, with "refused" filling in for
        // an empty text. A drive that was made but finds every letter from D to Z taken is dropped
        // and reported too.
        if (auto drive = factory(spec, host.devices, error)) {
            if (host.devices.Attach(std::move(drive)) != 0) {
                continue;
            }
            error = "no drive letter left";
        }
        if (error.empty()) {
            error = "refused";
        }
        std::fprintf(stderr, "KV_DRIVES: %s: %s\n", spec.c_str(), error.c_str());
        std::lock_guard lock(g_mutex);
        g_specErrors.push_back(spec + ": " + error);
    }
}

} // namespace

Platform& HostPlatform() {
    Host& host = TheHost();
    ApplyDriveSpecs();
    return host.platform;
}

std::vector<std::string> HostDriveSpecErrors() {
    std::lock_guard lock(g_mutex);
    // Returns a copy made under the lock. The list is empty until the specs have been applied, and
    // this call does not trigger that.
    return g_specErrors;
}

void SetVirtualDriveFactory(VirtualDriveFactory factory) {
    {
        std::lock_guard lock(g_mutex);
        g_factory = std::move(factory);
    }
    // If the Host does not exist yet, this does nothing and the next HostPlatform call applies the
    // specs. A factory set after they were applied is stored but not run on them.
    ApplyDriveSpecs();
}

Platform& Current() {
    if (Platform* installed = g_installed.load(std::memory_order_acquire)) {
        return *installed;
    }
    return HostPlatform();
}

void Install(Platform* platform) {
    // Stores the bare pointer without taking ownership, so the platform must outlive its use. Null
    // makes Current fall back to the host again.
    g_installed.store(platform, std::memory_order_release);
}

Platform* Installed() {
    return g_installed.load(std::memory_order_acquire);
}

} // namespace kv::platform
