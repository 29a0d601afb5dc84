// Drive commands on an open handle other than the audio reads. Each answers 1
// or 4; a bad handle records -7, a failed request -4 and its status.
#pragma once
#include <cstdint>

#include "device/cd_handle.h"
#include "device/toc_record.h"

namespace kv::device {

// GetDiscType results (numbered as the type library's CDDiskType).
inline constexpr std::int32_t kDiscUnrecognized = 0;
inline constexpr std::int32_t kDiscRedBook = 1;
inline constexpr std::int32_t kDiscYellowBook = 2;
inline constexpr std::int32_t kDiscOrangeBook = 3;
inline constexpr std::int32_t kDiscBlueBook = 5;

// The maximum read speed DriverClose restores: 255 x 176 + 5 kB/s.
inline constexpr std::int32_t kMaxCdSpeed = 44885;

// READ TOC format 0, LBA or MSF addresses as the handle's tocMsf says.
std::int32_t ReadToc(CdHandle handle, TocRecord& toc);
// SET CD SPEED, read and write speed alike (low 16 bits used).
std::int32_t SetCdSpeed(CdHandle handle, std::int32_t kilobytesPerSecond);
// PREVENT ALLOW MEDIUM REMOVAL: nonzero locks the tray.
std::int32_t LockMedium(CdHandle handle, std::int32_t lock);
// PAUSE/RESUME: nonzero pauses.
std::int32_t PauseAudio(CdHandle handle, std::int32_t pause);
// START STOP UNIT, immediate. Eject is (1, 0).
std::int32_t StartStopUnit(CdHandle handle, std::int32_t loadEject, std::int32_t start);
// The SRB status of the last of two TEST UNIT READY attempts (1 = ready;
// 0 after a time-out); when the drive refused both as ILLEGAL REQUEST, that
// of a third, standard 6-byte one. 4 for a bad handle. Records nothing else.
std::int32_t TestUnitReady(CdHandle handle);
// Classifies the disc from READ TRACK INFORMATION of the count tracks
// numbered from firstTrack (at most 99): 0, 1, 2, 3 or 5; 0 for a bad handle.
std::int32_t GetDiscType(CdHandle handle, std::int32_t trackCount, std::int32_t firstTrack = 1);

} // namespace kv::device
