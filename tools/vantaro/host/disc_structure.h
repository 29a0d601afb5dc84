// What the disc holds beyond its TOC, asked of the drive by its letter with
// the device layer's disc-structure blocks through the platform's
// pass-through, as the program reads its own TOC: the sessions and each
// track's INDEX 00 and later indexes. The component's state is never touched.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/command_blocks.h"
#include "device/index_search.h"
#include "device/structure_answers.h"
#include "device/toc_record.h"
#include "tools/vantaro/host/drive_handle.h"
#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools {

// One open device; every answer bounded by the bytes that arrived.
class DriveStructure {
public:
    explicit DriveStructure(char driveLetter);

    bool IsOpen() const { return device_.IsOpen(); }
    // The whole TOC record (format 0, LBA); the bytes that arrived, 0 on failure.
    std::size_t ReadToc(device::TocRecord& record);
    device::Decoded<device::SessionInfo> ReadSessions();
    device::Decoded<device::FormattedQ> ReadSectorQ(std::uint32_t lba);
    device::QSource QSource();
    device::Decoded<std::string> ReadCatalogueNumber();
    device::Decoded<std::string> ReadIsrc(int track);
    device::Decoded<device::CdText> ReadCdText();

private:
    device::Decoded<std::vector<std::uint8_t>> Ask(const device::CommandBlock& block, std::uint32_t length,
                                                   const char* what);
    DriveHandle device_;
    bool qAfterAudio_ = false; // the drive refused the Q alone once: ask the other form from then on
};

// The TOC with each track's pregap and later indexes as the drive's Q says,
// each audio track's ISRC and the disc's catalogue number. errors gets one
// line for each track whose search stopped and each code that could not be
// read.
rip::RipToc ReadDiscTocWithIndexes(char driveLetter, std::vector<std::string>& errors);

// The same findings added to a TOC the program already has (by track number).
void AddDiscStructure(char driveLetter, rip::RipToc& toc, std::vector<std::string>& errors);

// The search's findings placed on the tracks of toc, by track number.
void ApplyIndexes(rip::RipToc& toc, std::span<const device::TrackIndexes> found);

// Each line on stderr, saying what it is missing from.
void PrintStructureErrors(const std::vector<std::string>& errors);

} // namespace kv::tools
