/*
 * Asks an optical drive, named by its letter, three things through the platform's SCSI
 * pass-through: its table of contents, its readiness and its top read speed. Each query opens the
 * device read-only, sends its command and closes the device before returning, so no handle or
 * other state passes from one call to the next. ParseToc is kept apart from the device access and
 * works on a record and a byte count alone. A query that fails yields an empty or unknown answer,
 * without the cause.
 */
#include "tools/vantaro/host/toc_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "device/command_blocks.h"
#include "platform/platform.h"

namespace kv::tools {

// The reported length does not count its own two bytes, hence the + 2. The smallest of three sizes
// wins, so neither a short transfer nor an overlong reported length leads to reading entries that
// were not received. With two tracks and a lead-out, 4 + 3 * 8 = 28 bytes arrive, giving three
// entries and two tracks.
rip::RipToc ParseToc(const device::TocRecord& record, std::size_t bytesReturned) {
    rip::RipToc toc;
    const std::size_t reported = std::size_t{record.DataLength()} + 2;
    const std::size_t available = std::min({bytesReturned, reported, sizeof(device::TocRecord)});
    if (available < 4) {
        return toc;
    }
    const std::size_t entries = std::min((available - 4) / sizeof(device::TocEntry), device::kMaxTocEntries);
    // Each track needs the entry after it for its end, so the last entry never becomes a track.
    // Writing i + 1 < entries also holds for zero entries, where entries - 1 would wrap.
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        const auto& entry = record.entries[i];
        const auto& next = record.entries[i + 1];
        if (entry.trackNumber == device::kLeadOutTrack) {
            break;
        }
        const auto start = static_cast<std::int32_t>(entry.Lba());
        const auto end = static_cast<std::int32_t>(next.Lba());
        rip::RipTrack track;
        track.number = entry.trackNumber;
        track.start = start;
        // An entry that starts before its predecessor gives length 0 instead of a negative one.
        track.length = std::max(end - start, 0);
        track.audio = !entry.IsData();
        track.preEmphasis = entry.HasPreEmphasis();
        // These two control bits describe audio, so a data track reports false for both whatever
        // its bits are.
        track.copyPermitted = !entry.IsData() && (entry.Control() & 0x02) != 0;
        track.fourChannel = !entry.IsData() && (entry.Control() & 0x08) != 0;
        toc.tracks.push_back(std::move(track));
        // Overwritten on each pass, so the last track kept decides it. The length is read back
        // from the vector because track has been moved from.
        toc.leadOut = start + toc.tracks.back().length;
    }
    return toc;
}

rip::RipToc ReadDiscToc(char driveLetter) {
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
    // Closed before the result is judged, so the failure return below needs no cleanup of its own.
    devices.Close(device);
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood) {
        return {};
    }
    // The residual is what the drive did not send; capping it at the record size keeps the
    // subtraction from wrapping. A residual of 776 leaves 28 of the 804 bytes.
    return ParseToc(record, sizeof record - std::min<std::size_t>(result.residual, sizeof record));
}

DriveReadiness ProbeDrive(char driveLetter) {
    if (driveLetter == 0) {
        return DriveReadiness::Unknown;
    }
    auto& devices = *platform::Current().devices;
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + driveLetter + ":";
    const auto device = devices.Open(path, platform::DeviceAccess::ReadOnly, error);
    if (device == platform::kInvalidDevice) {
        return DriveReadiness::Unknown;
    }
    DriveReadiness answer = DriveReadiness::Unknown;
    // A unit attention (a disc just came) is answered once; ask again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::PassThroughRequest request;
        request.cdbLength = 6; // TEST UNIT READY: all zeros
        const auto result = devices.PassThrough(device, request);
        if (!result.osSuccess) {
            break;
        }
        if (result.scsiStatus == platform::kScsiStatusGood) {
            answer = DriveReadiness::Ready;
            break;
        }
        // In fixed-format sense data the key is the low half of byte 2, and the additional code
        // and its qualifier are bytes 12 and 13. Bytes the drive did not return count as 0.
        const std::uint8_t key = result.senseLength > 2 ? result.sense[2] & 0x0F : 0;
        const std::uint8_t asc = result.senseLength > 12 ? result.sense[12] : 0;
        const std::uint8_t ascq = result.senseLength > 13 ? result.sense[13] : 0;
        // If the second attempt meets a unit attention too, the loop runs out and the answer stays
        // Unknown.
        if (key == 0x06) {
            continue;
        }
        // Only key 2, not ready, is told apart further: 3A means no medium, 04/01 means becoming
        // ready, and other codes such as 04/02 give NotReady.
        answer = key != 0x02                   ? DriveReadiness::Unknown
                 : asc == 0x3A                 ? DriveReadiness::NoMedium
                 : asc == 0x04 && ascq == 0x01 ? DriveReadiness::BecomingReady
                                               : DriveReadiness::NotReady;
        break;
    }
    devices.Close(device);
    return answer;
}

std::optional<int> TopSpeed(char driveLetter) {
    if (driveLetter == 0) {
        return std::nullopt;
    }
    auto& devices = *platform::Current().devices;
    std::uint32_t error = 0;
    const std::string path = std::string("\\\\.\\") + driveLetter + ":";
    const auto device = devices.Open(path, platform::DeviceAccess::ReadOnly, error);
    if (device == platform::kInvalidDevice) {
        return std::nullopt;
    }
    std::uint8_t data[255] = {};
    platform::PassThroughRequest request;
    // The allocation length is a single byte in this six-byte command, so 255 is the largest
    // buffer it can ask for.
    request.cdb = {0x1A, 0x08, 0x2A, 0x00, sizeof data, 0x00}; // no block descriptors
    request.cdbLength = 6;
    request.direction = platform::DataDirection::In;
    request.data = data;
    request.dataLength = sizeof data;
    const auto result = devices.PassThrough(device, request);
    devices.Close(device);
    const std::size_t received = sizeof data - std::min<std::size_t>(result.residual, sizeof data);
    // Header (4 bytes, block descriptor length in byte 3), then the page.
    const std::size_t page = 4 + std::size_t{data[3]};
    // The length test must come before the read of data[page]: byte 3 could put page as far as
    // 259, beyond the buffer.
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood || received < page + 10 ||
        (data[page] & 0x3F) != 0x2A) {
        return std::nullopt;
    }
    // The speed is a big-endian 16-bit value. Bytes 0x21 0x00 are 8448 kB/s, and 8448 / 176 = 48.
    // A value below 176 would divide to 0, so it counts as not told.
    const int kbps = data[page + 8] << 8 | data[page + 9];
    return kbps >= 176 ? std::optional<int>(kbps / 176) : std::nullopt;
}

} // namespace kv::tools
