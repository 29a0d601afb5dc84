// What a rip takes from the per-drive settings: the drive's stored read
// offset when --offset is not given, and what `analyze` found, for the
// log and the JSON. A settings file that cannot be used gives one line and
// the rip goes on as if there were none.
#pragma once
#include <optional>
#include <string>

#include "interface/vantaro2.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/drive_analysis.h"

namespace kv::tools {

struct DriveSettingsInUse {
    std::string offsetSource; // "option", "stored" or "default"
    std::string offsetNote;   // the log's words: "stored for VENDOR PRODUCT REV", "--offset", ...
    std::optional<rip::DriveFeatures> features;
};

// Sets options.readOffset from the drive's settings unless --offset was
// given, and says so on stderr when a stored offset is used or overridden.
DriveSettingsInUse UseDriveSettings(component::IVantaro2& v, Options& options);

} // namespace kv::tools
