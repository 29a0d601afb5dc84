// The component's log, as a host chooses it. The component reads its level
// from the registry value "Log" when an object is created ("No", "Normal",
// "Extended"; with none, or "No", every log line costs it a 10 ms pause), and
// writes "vantaro.log" into the current directory. A host may set the level,
// and lead that file name to a path of its choosing: both take effect for
// objects created afterwards.
#pragma once
#include <optional>
#include <string>

namespace kv::python {

// The registry value, or nothing when it is not set.
std::optional<std::string> ReadLogLevel();
// False when the registry store could not be written.
bool WriteLogLevel(const std::string& level);
// Leads the component's "vantaro.log" to path (empty: back to vantaro.log in
// the current directory). Every other file name passes through.
void LeadLogTo(const std::string& path);

} // namespace kv::python
