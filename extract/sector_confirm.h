// Reading a track sector by sector where a synchronised block's tail was not
// found again: the tail, or what follows it, was read differently each time,
// so no block of it can be trusted. A sector then counts as read only when
// two reads of it, each aligned on the last sector the stream delivered,
// agree byte for byte.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/component_core.h"
#include "device/read_block.h"

namespace kv::extract::detail {

using SectorBytes = std::array<std::uint8_t, device::kFrameBytes>;

// The last sector of the stream that is known: later reads align on it.
struct Anchor {
    std::uint32_t sector = 0;
    std::vector<std::uint8_t> bytes; // one sector; empty: none
};

// Further back than this, an anchor aligns nothing (the read would grow with
// every sector that failed) and the sector is read plainly.
inline constexpr std::uint32_t kMaxAnchorGap = 32;

// Reads sector s twice, each time after flush() and aligned on anchor (a
// synchronised read whose tail is the anchor's one sector; a plain read
// without an anchor, a silent one or one too far back). The sector's bytes
// when both reads succeeded and agree.
std::optional<SectorBytes> ReadSectorTwice(component::ComponentCore& core, std::uint32_t s,
                                           const Anchor& anchor, std::uint32_t endSector,
                                           const std::function<void()>& flush);

} // namespace kv::extract::detail
