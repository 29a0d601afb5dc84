// The host composition: the real Linux backends behind one Platform.
//
// Environment:
//   KV_REGISTRY_FILE  registry store file (else $XDG_CONFIG_HOME or
//                     ~/.config, kestvantaro/registry.txt)
//   KV_WINDOWS_DIR    the "Windows directory" of profile files such as
//                     cdplayer.ini (else ~/.local/share/kestvantaro/windows)
//   KV_MODULE_PATH    colon-separated directories searched first for run-time
//                     modules such as WNASPI32.DLL
//   KV_LOCK_WAIT_MS   how long a store or profile write waits for another
//                     process's lock (default 5000)
//   KV_DRIVES         ';'-separated virtual drive specs, handed to the
//                     factory of SetVirtualDriveFactory; they take the letters
//                     after the /dev/sr* drives
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::platform {

// The host composition, created on first use (Current() returns it while no
// other composition is installed).
Platform& HostPlatform();
// Letters go to /dev/sr0, /dev/sr1, ... from D: upward, in device order.
// Every KV_DRIVES spec the factory refused, as "spec: reason".
std::vector<std::string> HostDriveSpecErrors();

} // namespace kv::platform
