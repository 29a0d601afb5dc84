// Disc refresh and the track table: RefreshCD re-creates the drive
// connection, reads the table of contents and keeps the disc's audio tracks;
// the track members answer from that table; Eject opens the tray.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "device/toc_record.h"

namespace kv::component {

class ComponentCore;
using Hresult = std::int32_t; // as in component_core.h

inline constexpr std::size_t kMaxTracks = 99;

struct TrackEntry {
    std::uint32_t firstSector = 0;
    std::int32_t sectorCount = 0;
    std::uint8_t discTrackNumber = 0;
};

// The disc's audio tracks in disc order; data tracks are left out, so entry 0
// is the track the host calls 1. ComponentState's trackCount says how many
// entries are in use.
struct TrackTable {
    std::array<TrackEntry, kMaxTracks> entries{};

    void Clear() { *this = TrackTable{}; }
};

// Fills the table from a TOC in LBA form. The drive's track numbers are
// outside input: the walk never goes past the record's descriptors nor keeps
// more than 99 tracks. Returns the number of audio tracks kept.
std::int32_t BuildTrackTable(const device::TocRecord& toc, TrackTable& table);

// Milliseconds of a track, rounded to nearest with halves up.
std::int32_t TrackDurationMs(std::int32_t sectorCount);

Hresult RefreshCD(ComponentCore& core);
Hresult GetTrackNum(ComponentCore& core, std::int32_t& value);
Hresult PutTrackNum(ComponentCore& core, std::int32_t value);
Hresult GetTrackCount(ComponentCore& core, std::int32_t& value);
Hresult GetTrackDuration(ComponentCore& core, std::int32_t& value);
Hresult GetTrackSamples(ComponentCore& core, std::int32_t& value);
Hresult Eject(ComponentCore& core);

} // namespace kv::component
