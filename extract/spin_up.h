// The spin-up before a track is read: the block at the track's start is read
// over and over, paced to the nominal speed, for spinUpTime ms.
#pragma once
#include <cstdint>

namespace kv::component {
class ComponentCore;
}

namespace kv::extract {

void SpinUp(component::ComponentCore& core, std::uint32_t perReadTime);

} // namespace kv::extract
