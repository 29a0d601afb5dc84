// A table of contents as a drive may answer it: any header, any counts and
// descriptors, and only as many bytes as the drive chose to send (the rest
// of the record stays as the caller cleared it). The track table, the CDDB
// identifier and the cdplayer.ini number stay within the record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/refresh.h"
#include "device/toc_record.h"
#include "metadata/disc_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the fill of the bytes the drive did not send.
    const std::uint8_t fill = data[0];
    ++data;
    --size;
    kv::device::TocRecord toc;
    std::memset(&toc, fill & 1 ? 0xFF : 0x00, sizeof toc);
    std::memcpy(&toc, data, size < sizeof toc ? size : sizeof toc);

    kv::component::TrackTable table;
    const auto kept = kv::component::BuildTrackTable(toc, table);
    if (kept < 0 || kept > static_cast<std::int32_t>(kv::component::kMaxTracks)) {
        __builtin_trap();
    }
    for (std::int32_t i = 0; i < kept; ++i) {
        (void)kv::component::TrackDurationMs(table.entries[static_cast<std::size_t>(i)].sectorCount);
    }
    kv::metadata::DiscIdRecord record;
    if (kv::metadata::DiscIdFromToc(toc, record)) {
        if (record.numTracks < 1 || record.numTracks > kv::metadata::kMaxDiscTracks) {
            __builtin_trap();
        }
        (void)record.TotalSeconds();
    }
    (void)kv::metadata::IniDiscIdFromToc(toc);
    return 0;
}
