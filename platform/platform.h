// One current Platform per process, composed of the services below. Hosts get
// the Linux composition by default; tests install their own.
#pragma once

#include "platform/cd_audio.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "platform/timers.h"
#include "platform/version.h"

namespace kv::platform {

struct Platform {
    Clock* clock = nullptr;
    ThreadTimers* timers = nullptr;
    Events* events = nullptr;
    VersionInfo* version = nullptr;
    Devices* devices = nullptr;
    CdAudio* cdAudio = nullptr;
    Libraries* libraries = nullptr;
    Registry* registry = nullptr;
    Profiles* profiles = nullptr;
    Files* files = nullptr;
    Sockets* sockets = nullptr;
};

// The current platform; the Linux host composition until one is installed.
Platform& Current();
// Installs a composition (not owned); nullptr restores the host one.
void Install(Platform* platform);
// The installed composition, nullptr while the host one serves.
Platform* Installed();

} // namespace kv::platform
