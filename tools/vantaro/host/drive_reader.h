// The program's own audio reads, for the tools that must see the drive as
// it is (offset find, analyze): READ CD through the platform's pass-through
// on the drive's letter, beside the component and without touching its
// state. Each answer says what the drive said and how long it took.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/probe_blocks.h"
#include "tools/vantaro/host/drive_handle.h"

namespace kv::tools {

struct AudioAnswer {
    bool ok = false;
    std::uint8_t senseKey = 0; // when the drive refused (CHECK CONDITION)
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    std::string why;             // one phrase when not ok
    std::uint32_t elapsedMs = 0; // on the platform's clock
    std::vector<std::uint8_t> bytes;
};

class DriveReader {
public:
    explicit DriveReader(char driveLetter);

    bool IsOpen() const { return device_.IsOpen(); }
    // count sectors from lba in the form asked; a short transfer is a failure.
    AudioAnswer ReadAudio(std::int32_t lba, std::uint32_t count,
                          device::C2Field field = device::C2Field::None);
    // SET CD SPEED in kB/s (0xFFFF: as fast as the drive goes); false when refused.
    bool SetSpeed(std::uint16_t kilobytesPerSecond);

private:
    DriveHandle device_;
};

// The drive positions [first, first + count) of stereo samples (lba * 588
// onwards) as one buffer of 4-byte samples, read with plain READ CD in
// blocks; positions outside [readableFrom, readableTo) sectors are not
// asked for and read as zero. Empty with why set when a sector cannot be
// read after a retry, or when the run is cancelled.
std::vector<std::uint8_t> ReadSamples(DriveReader& reader, std::int64_t first, std::uint64_t count,
                                      std::int32_t readableFrom, std::int32_t readableTo, std::string& why);

} // namespace kv::tools
