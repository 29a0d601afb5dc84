// The two status members: Status (a track open or a grab running) and
// LastErrorNum (the code the previous member left).
#pragma once
#include <cstdint>

namespace kv::component {

class ComponentCore;
using Hresult = std::int32_t;

// Runs the entry guard (reset, implicit open, BUSY while a media change is
// pending) and logs nothing.
Hresult GetStatus(ComponentCore& core, std::int32_t& value);
// Logs nothing, opens nothing, resets nothing, never fails.
std::int32_t GetLastErrorNum(const ComponentCore& core);

} // namespace kv::component
