// The table of contents as the toc command shows it: every track, data
// tracks too, with start and length. The component's track table keeps audio
// tracks only, so the command asks the drive itself, by its letter, with one
// READ TOC through the platform's pass-through.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "device/toc_record.h"

namespace kv::tools {

struct TocTrack {
    int number = 0;
    std::int32_t start = 0;
    std::int32_t length = 0;
    bool data = false;
    bool preEmphasis = false;
};

struct DiscToc {
    std::vector<TocTrack> tracks;
};

// Empty when the drive cannot be asked.
DiscToc ReadDiscToc(char driveLetter);

// The tracks of a READ TOC response; bounded by the record and by the data
// length the drive reported.
DiscToc ParseToc(const device::TocRecord& record, std::size_t bytesReturned);

// What TEST UNIT READY says of a drive.
enum class DriveReadiness { Ready, BecomingReady, NoMedium, NotReady, Unknown };

DriveReadiness ProbeDrive(char driveLetter);

// The drive's top read speed as a factor of 176 kB/s, from its capabilities
// page (MODE SENSE 0x2A); empty when the drive does not tell.
std::optional<int> TopSpeed(char driveLetter);

} // namespace kv::tools
