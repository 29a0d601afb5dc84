// The disc's table of contents as the Python layer lists it: every track,
// data tracks too, with start and length. The component's track table keeps
// audio tracks only, so the module asks the drive itself, by its letter, with
// one READ TOC through the platform's pass-through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/toc_record.h"

namespace kv::python {

struct TocTrack {
    int number = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0; // sectors, up to the next track or the lead-out
    bool data = false;
};

// The tracks of the record, or why it cannot be trusted (error set): fewer
// bytes than a header and two entries, a data length past what came, entries
// out of order, or no lead-out after the last track.
std::vector<TocTrack> TracksOfToc(const device::TocRecord& record, std::size_t bytesReturned,
                                  std::string& error);

// The tracks of the disc in the drive at letter; empty with error set when
// the drive cannot be opened, refuses the command or answers a damaged table.
// damaged tells the last case apart.
std::vector<TocTrack> ReadTocTracks(char letter, std::string& error, bool& damaged);

} // namespace kv::python
