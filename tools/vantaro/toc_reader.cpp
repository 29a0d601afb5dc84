/*
 * Reads a disc's table of contents through a SCSI pass-through request and turns it into a list of
 * tracks with start, length and data flag. ReadDiscToc fetches the raw record and ParseToc decodes
 * as much of it as really arrived. A failure at any step gives an empty list, without a reason.
 */
#include "tools/vantaro/toc_reader.h"

#include <algorithm>
#include <string>

#include "device/command_blocks.h"
#include "platform/platform.h"

namespace kv::tools {

DiscToc ParseToc(const device::TocRecord& record, std::size_t bytesReturned) {
    DiscToc toc;
    // The length field does not count its own two bytes. Three tracks and a lead-out report 34, so
    // 36 bytes, less the 4 of the header, make 4 entries.
    const std::size_t reported = std::size_t{record.DataLength()} + 2;
    const std::size_t available = std::min({bytesReturned, reported, sizeof(device::TocRecord)});
    if (available < 4) {
        return toc;
    }
    const std::size_t entries = std::min((available - 4) / sizeof(device::TocEntry), device::kMaxTocEntries);
    // The last entry only supplies an end; i + 1 also keeps zero entries from wrapping.
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        const auto& entry = record.entries[i];
        const auto& next = record.entries[i + 1];
        if (entry.trackNumber == device::kLeadOutTrack) {
            break;
        }
        const auto start = static_cast<std::int32_t>(entry.Lba());
        const auto end = static_cast<std::int32_t>(next.Lba());
        // A next entry that starts earlier gives length 0, not a negative one.
        toc.tracks.push_back({entry.trackNumber, start, std::max(end - start, 0), entry.IsData()});
    }
    return toc;
}

DiscToc ReadDiscToc(char driveLetter) {
    if (driveLetter == 0) {
        return {};
    }
    auto& devices = *platform::Current().devices;
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + driveLetter + ":";
    const auto device = devices.Open(path, platform::DeviceAccess::ReadOnly, error);
    if (device == platform::kInvalidDevice) {
        return {};
    }
    device::TocRecord record{};
    platform::PassThroughRequest request;
    // The whole 804-byte record, in LBA form.
    const device::CommandBlock cdb = device::BuildReadToc(/*msf=*/false);
    request.cdb = cdb.bytes;
    request.cdbLength = cdb.length;
    request.direction = platform::DataDirection::In;
    request.data = &record;
    request.dataLength = sizeof record;
    const auto result = devices.PassThrough(device, request);
    devices.Close(device);
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood) {
        return {};
    }
    // Clamped so that an oversized residual yields 0 bytes instead of wrapping.
    return ParseToc(record, sizeof record - std::min<std::size_t>(result.residual, sizeof record));
}

} // namespace kv::tools
