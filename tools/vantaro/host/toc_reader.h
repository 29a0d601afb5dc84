// The table of contents as the toc command shows it: every track, data
// tracks too, with start and length. The component's track table keeps audio
// tracks only, so the command asks the drive itself, by its letter, with one
// READ TOC through the platform's pass-through.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "device/toc_record.h"
#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools {

// Empty when the drive cannot be asked.
rip::RipToc ReadDiscToc(char driveLetter);

// The tracks of a READ TOC response; bounded by the record and by the data
// length the drive reported. The lead-out is where the last track ends.
rip::RipToc ParseToc(const device::TocRecord& record, std::size_t bytesReturned);

// What TEST UNIT READY says of a drive.
enum class DriveReadiness { Ready, BecomingReady, NoMedium, NotReady, Unknown };

DriveReadiness ProbeDrive(char driveLetter);

// The drive's top read speed as a factor of 176 kB/s, from its capabilities
// page (MODE SENSE 0x2A); empty when the drive does not tell.
std::optional<int> TopSpeed(char driveLetter);

} // namespace kv::tools
