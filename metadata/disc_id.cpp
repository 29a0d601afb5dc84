/*
 * Turns a table of contents into the two numbers that name a disc. The compute functions read the
 * table through a source and hand it to the pure functions, which work on the minute, second and
 * frame of its entries; the handle overloads only wrap the drive in a CdHandleToc first. Failure
 * shows as kStatusFailed for the CDDB identifier and as 0 for the cdplayer.ini number.
 */
#include "metadata/disc_id.h"

#include "device/drive_commands.h"
#include "platform/cd_sector.h"

namespace kv::metadata {
namespace {

// Computed in int, so a last track below the first gives a count under 1, which both callers
// reject.
int TrackCount(const device::TocRecord& toc) {
    return int{toc.lastTrack} - int{toc.firstTrack} + 1;
}

int Seconds(const device::TocEntry& entry) {
    return int{entry.Minute()} * 60 + int{entry.Second()};
}

} // namespace

int DigitSum(int value) {
    int sum = 0;
    for (int rest = value < 0 ? -value : value; rest > 0; rest /= 10) {
        sum += rest % 10;
    }
    return sum;
}

bool DiscIdFromToc(const device::TocRecord& toc, DiscIdRecord& record) {
    record = DiscIdRecord{};
    const int numTracks = TrackCount(toc);
    if (numTracks < 1 || numTracks > kMaxDiscTracks) {
        return false;
    }
    record.numTracks = numTracks;
    int sum = 0;
    for (int k = 0; k < numTracks; ++k) {
        const device::TocEntry& entry = toc.entries[static_cast<std::size_t>(k)];
        record.slots[static_cast<std::size_t>(k)] =
            Seconds(entry) * platform::kSectorsPerSecond + int{entry.Frame()};
        sum += DigitSum(Seconds(entry));
    }
    // The entry after the last track is the lead-out. Frames are dropped before subtracting: 40:00
    // less 0:02 gives 2398.
    const int totalSeconds =
        Seconds(toc.entries[static_cast<std::size_t>(numTracks)]) - Seconds(toc.entries[0]);
    record.slots[static_cast<std::size_t>(numTracks)] = totalSeconds;
    // The modulus is 255, and totalSeconds is not masked: the bits combine as
    // the protocol's reference code combines them.
    const std::uint32_t id = static_cast<std::uint32_t>(sum % 255) << 24 |
                             static_cast<std::uint32_t>(totalSeconds) << 8 |
                             static_cast<std::uint32_t>(numTracks);
    // A digit sum of 100, 2400 seconds and 10 tracks are 64, 960 and 0A in hex and give 6409600A.
    // A top byte of 128 or more makes the signed value negative; the bits stay the same.
    record.discId = static_cast<std::int32_t>(id);
    return true;
}

std::uint32_t IniDiscIdFromToc(const device::TocRecord& toc) {
    const int numTracks = TrackCount(toc);
    if (numTracks < 1 || numTracks > kMaxDiscTracks) {
        return 0;
    }
    // Audio tracks at 0:02.00 and 3:20.15 add 512 and 201743: the sum 202255 names section 3160F.
    std::uint32_t sum = 0;
    for (int k = 0; k < numTracks; ++k) {
        const device::TocEntry& entry = toc.entries[static_cast<std::size_t>(k)];
        if (entry.IsData()) {
            continue; // data tracks name no section
        }
        sum += entry.Lba(); // 0 M S F read big-endian: M*65536 + S*256 + F
    }
    return sum;
}

int ComputeDiscId(MsfTocSource& source, DiscIdRecord& record) {
    record = DiscIdRecord{};
    device::TocRecord toc{};
    if (!source.ReadMsfToc(toc)) {
        return kStatusFailed;
    }
    return DiscIdFromToc(toc, record) ? kStatusOk : kStatusFailed;
}

std::uint32_t ComputeIniDiscId(MsfTocSource& source) {
    device::TocRecord toc{};
    if (!source.ReadMsfToc(toc)) {
        return 0;
    }
    return IniDiscIdFromToc(toc);
}

bool CdHandleToc::ReadMsfToc(device::TocRecord& toc) {
    // Comes before the read, because both computations need MSF entries.
    device::SetHandleParameter(handle_, device::kParamTocMsf, 1);
    return device::ReadToc(handle_, toc) == 1;
}

int ComputeDiscId(device::CdHandle handle, DiscIdRecord& record) {
    CdHandleToc toc(handle);
    return ComputeDiscId(toc, record);
}

std::uint32_t ComputeIniDiscId(device::CdHandle handle) {
    CdHandleToc toc(handle);
    return ComputeIniDiscId(toc);
}

} // namespace kv::metadata
