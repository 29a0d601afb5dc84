/*
 * Reads a disc's table of contents with one command and checks it before listing its tracks.
 * ReadTocTracks opens the drive, sends READ TOC, works out how many bytes came and hands the
 * record to TracksOfToc, which also works alone on stored bytes. Both report failure by an empty
 * vector with error set.
 */
#include "toc_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/command_blocks.h"
#include "device/index_search.h"
#include "platform/platform.h"

namespace kv::python {
namespace {

constexpr std::size_t kHeaderBytes = 4;

// Shows the system error when the request itself failed, else the SCSI status with sense key, ASC
// and ASCQ: status 02, sense 02/3A/00 for a drive with no disc.
std::string SenseText(const platform::PassThroughResult& result) {
    if (!result.osSuccess) {
        return "system error " + std::to_string(result.systemError);
    }
    // Sense bytes past the reported length read as 0.
    const auto at = [&](std::size_t i) { return result.senseLength > i ? result.sense[i] : 0; };
    char text[48];
    std::snprintf(text, sizeof text, "status %02X, sense %02X/%02X/%02X", result.scsiStatus, at(2) & 0x0F,
                  at(12), at(13));
    return text;
}

} // namespace

std::vector<TocTrack> TracksOfToc(const device::TocRecord& record, std::size_t bytesReturned,
                                  std::string& error) {
    constexpr std::size_t kSmallest = kHeaderBytes + 2 * sizeof(device::TocEntry); // a track and the lead-out
    const std::size_t received = std::min(bytesReturned, sizeof(device::TocRecord));
    // The length field leaves out its own two bytes. With 8-byte entries, 12 tracks and a lead-out
    // declare 106, so the table takes 108: 4 + 13 * 8.
    const std::size_t declared = std::size_t{record.DataLength()} + 2;
    if (received < kSmallest || declared > received) {
        error = "the drive answered " + std::to_string(received) + " bytes of a table of " +
                std::to_string(declared);
        return {};
    }
    if (declared < kSmallest || (declared - kHeaderBytes) % sizeof(device::TocEntry) != 0) {
        error = "a table of " + std::to_string(declared) +
                " bytes holds no whole entries of a track and the lead-out";
        return {};
    }
    // Nothing past what the drive declared and sent is read.
    device::TocRecord bounded{};
    // declared is at most received, which is capped at the record's size, so the copy stays inside
    // both records.
    std::memcpy(&bounded, &record, declared);
    const std::size_t entries = (declared - kHeaderBytes) / sizeof(device::TocEntry);
    const auto spans = device::SpansFromToc(bounded, std::nullopt);
    // The count is compared first, so the index that follows is the last declared entry: 13
    // entries must give 12 spans and the lead-out at index 12.
    if (spans.size() + 1 != entries || bounded.entries[spans.size()].trackNumber != device::kLeadOutTrack) {
        error = "its " + std::to_string(entries) + " entries are out of order or end without a lead-out";
        return {};
    }
    std::vector<TocTrack> tracks;
    for (const auto& span : spans) {
        tracks.push_back({span.number, span.start, span.end - span.start, !span.audio});
    }
    return tracks;
}

std::vector<TocTrack> ReadTocTracks(char letter, std::string& error, bool& damaged) {
    damaged = false;
    auto& devices = *platform::Current().devices;
    std::uint32_t systemError = 0;
    const std::string drive = std::string(1, letter) + ":";
    const auto device = devices.Open("\\\\.\\" + drive, platform::DeviceAccess::ReadOnly, systemError);
    if (device == platform::kInvalidDevice) {
        error = "drive " + drive + " cannot be opened (system error " + std::to_string(systemError) + ")";
        return {};
    }
    device::TocRecord record{};
    const device::CommandBlock cdb = device::BuildReadToc(/*msf=*/false);
    platform::PassThroughRequest request;
    request.cdb = cdb.bytes;
    request.cdbLength = cdb.length;
    request.direction = platform::DataDirection::In;
    request.data = &record;
    request.dataLength = sizeof record;
    const auto result = devices.PassThrough(device, request);
    // Closed before the result is judged, so no return below leaves the device open.
    devices.Close(device);
    if (!result.osSuccess || result.scsiStatus != platform::kScsiStatusGood) {
        error = "drive " + drive + " refused READ TOC (" + SenseText(result) + ")";
        return {};
    }
    // Capping the residual keeps the unsigned subtraction from wrapping.
    const std::size_t received = sizeof record - std::min<std::size_t>(result.residual, sizeof record);
    auto tracks = TracksOfToc(record, received, error);
    if (tracks.empty()) {
        damaged = true;
        error = "the table of contents of drive " + drive + " is damaged: " + error;
    }
    return tracks;
}

} // namespace kv::python
