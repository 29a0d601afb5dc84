// Track streaming: OpenTrack prepares the drive and reads ahead, ReadTrack
// hands out stereo samples, SeekTrack moves the read position, CloseTrack
// releases everything. The component's members forward to these.
#pragma once
#include <cstdint>
#include <vector>

#include "core/component_core.h"

namespace kv::extract {

using component::Hresult;

Hresult OpenTrack(component::ComponentCore& core, std::int32_t trackNum);
// samples receives 2 x n values (left, right alternating), n <= nSamples; it
// is empty whenever the member hands out nothing. The automation member makes
// the array of 16-bit integers (lower bound 0) from it.
Hresult ReadTrack(component::ComponentCore& core, std::int32_t nSamples, std::vector<std::int16_t>& samples);
// origin is a FileSeekConstants value; currentSamples is written only when
// the origin is one of them.
Hresult SeekTrack(component::ComponentCore& core, std::int32_t nSamples, std::int32_t origin,
                  std::int32_t& currentSamples);
Hresult CloseTrack(component::ComponentCore& core);

// The GrabModePreset put: a new preset takes effect through a new CD handle.
Hresult PutGrabModePreset(component::ComponentCore& core, std::int32_t value);

} // namespace kv::extract
