// The component's settings for a rip: the preset, then the options that
// override it, and the program's own error action.
#pragma once
#include "interface/vantaro2.h"
#include "tools/vantaro/host/options.h"

namespace kv::tools {

// Refuses --speed beyond the drive's top speed (with the line said);
// true when the speed may be asked for.
bool SpeedWithinDrive(component::IVantaro2& v, const Options& options);

// False when the component refuses a setting (the line said).
bool ApplyRipSettings(component::IVantaro2& v, const Options& options);

} // namespace kv::tools
