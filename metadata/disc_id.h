// The two numbers that name a disc for the metadata lookup: the CDDB disc
// identifier (key of the CDDB protocol) and the cdplayer.ini disc number (name
// of the disc's section in the local store). Both come from a table of
// contents with MSF addresses, read afresh for every computation.
#pragma once
#include <array>
#include <cstdint>

#include "device/cd_handle.h"
#include "device/toc_record.h"

namespace kv::metadata {

// Results of the client and the store, as in the device layer.
inline constexpr int kStatusOk = 1;     // SS_COMP
inline constexpr int kStatusFailed = 4; // SS_ERR

inline constexpr int kMaxDiscTracks = 99;

// 103 signed 32-bit slots: discId, numTracks, numTracks offsets, then
// totalSeconds directly after the last offset; the rest stays zero.
struct DiscIdRecord {
    std::int32_t discId = 0;
    std::int32_t numTracks = 0;
    // trackOffsets[0..numTracks-1], then totalSeconds at [numTracks].
    std::array<std::int32_t, 101> slots{};

    std::int32_t TrackOffset(int track) const { return slots[static_cast<std::size_t>(track)]; }
    std::int32_t TotalSeconds() const { return slots[static_cast<std::size_t>(numTracks)]; }
};
static_assert(sizeof(DiscIdRecord) == 103 * 4);

// Where a computation gets its table of contents: each call reads it again
// with MSF addresses (0, minute, second, frame per entry).
class MsfTocSource {
public:
    virtual ~MsfTocSource() = default;
    virtual bool ReadMsfToc(device::TocRecord& toc) = 0;
};

// The disc in a drive: sets the handle's tocMsf to 1 (it stays set) and
// reads the table of contents through the device layer.
class CdHandleToc : public MsfTocSource {
public:
    explicit CdHandleToc(device::CdHandle handle) : handle_(handle) {}
    bool ReadMsfToc(device::TocRecord& toc) override;

private:
    device::CdHandle handle_;
};

// Pure computations over a table of contents with MSF addresses. A count of
// tracks outside 1..99 (a corrupt answer) fails: it would index past the
// descriptors the record holds.
bool DiscIdFromToc(const device::TocRecord& toc, DiscIdRecord& record);
std::uint32_t IniDiscIdFromToc(const device::TocRecord& toc);

// Reads the table of contents and computes; the record is zeroed first and
// stays zero when the read fails. Answers kStatusOk or kStatusFailed.
int ComputeDiscId(MsfTocSource& source, DiscIdRecord& record);
// 0 when the table of contents can't be read.
std::uint32_t ComputeIniDiscId(MsfTocSource& source);
int ComputeDiscId(device::CdHandle handle, DiscIdRecord& record);
std::uint32_t ComputeIniDiscId(device::CdHandle handle);

// Sum of the decimal digits (0 for 0).
int DigitSum(int value);

} // namespace kv::metadata
