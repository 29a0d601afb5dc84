// What a drive reads from the sub-channel: READ SUB-CHANNEL (current
// position, media catalogue number, ISRC), the CD-Text of the lead-in
// (READ TOC format 5) and the formatted Q that READ CD appends to a sector.
#include <algorithm>

#include "sim/disc_structure.h"
#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

using platform::PassThroughRequest;
using platform::Tick;

constexpr std::uint8_t kNoAudioStatus = 0x15;
constexpr std::uint8_t kFormatPosition = 0x01;
constexpr std::uint8_t kFormatCatalogue = 0x02;
constexpr std::uint8_t kFormatIsrc = 0x03;
constexpr std::uint8_t kAdrPosition = 0x10; // ADR 1 in the high nibble, as MMC answers lay it out
// The frame of the Q that carried the MCN or ISRC: any frame of a
// second will do for a host, so the drive says the first.
constexpr std::uint8_t kCodeFrame = 0x00;

void PutAddress(std::uint8_t* p, std::int32_t value, bool msf, bool absolute) {
    if (!msf) {
        PutBe32(p, static_cast<std::uint32_t>(value));
        return;
    }
    // An MSF relative time in a pregap counts down, as the disc's Q says.
    const std::uint32_t frames =
        static_cast<std::uint32_t>(value < 0 ? -value : value) + (absolute ? kMsfOffset : 0);
    p[0] = 0;
    p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(frames / (60 * kSectorsPerSecond), 255));
    p[2] = static_cast<std::uint8_t>(frames / kSectorsPerSecond % 60);
    p[3] = static_cast<std::uint8_t>(frames % kSectorsPerSecond);
}

} // namespace

Reply VirtualDrive::Impl::ReadSubChannel(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    const bool msf = (cdb[1] & 0x02) != 0;
    const bool subQ = (cdb[2] & 0x40) != 0;
    const std::uint8_t format = cdb[3];
    const std::uint32_t allocation = Be16(cdb + 7);
    std::vector<std::uint8_t> data(4);
    data[1] = kNoAudioStatus;
    if (subQ) {
        if (format == kFormatPosition) {
            const std::uint32_t at = std::min(head, disc->leadOut - 1);
            const QPosition q = QPositionAt(*disc, at).value_or(QPosition{0, 0xAA, 1, 0, at});
            std::uint8_t d[12] = {kFormatPosition,
                                  static_cast<std::uint8_t>(kAdrPosition | (q.control & 0x0F)),
                                  static_cast<std::uint8_t>(q.track), static_cast<std::uint8_t>(q.index)};
            PutAddress(d + 4, static_cast<std::int32_t>(q.absolute), msf, true);
            PutAddress(d + 8, q.relative, msf, false);
            data.insert(data.end(), d, d + sizeof d);
        } else if (format == kFormatCatalogue) {
            std::uint8_t d[20] = {kFormatCatalogue};
            if (!disc->mcn.empty()) {
                d[4] = 0x80; // MCVal
                std::copy(disc->mcn.begin(), disc->mcn.end(), d + 5);
            }
            d[19] = kCodeFrame;
            data.insert(data.end(), d, d + sizeof d);
        } else if (format == kFormatIsrc) {
            const Track* track = disc->TrackNumbered(cdb[6]);
            if (track == nullptr) {
                return IllegalRequest(0x24, 0, "no such track");
            }
            std::uint8_t d[20] = {kFormatIsrc,
                                  static_cast<std::uint8_t>(kAdrPosition | (track->control & 0x0F)),
                                  static_cast<std::uint8_t>(track->number)};
            if (!track->isrc.empty()) {
                d[4] = 0x80; // TCVal
                std::copy(track->isrc.begin(), track->isrc.end(), d + 5);
            }
            d[18] = kCodeFrame;
            data.insert(data.end(), d, d + sizeof d);
        } else {
            return IllegalRequest(0x24);
        }
    }
    PutBe16(data.data() + 2, static_cast<std::uint32_t>(data.size() - 4));
    return DataIn(request, data.data(), data.size(), allocation);
}

// READ TOC format 5: the header, then the packs; a disc without CD-Text
// answers the header alone.
Reply VirtualDrive::Impl::ReadCdText(const PassThroughRequest& request) {
    std::vector<std::uint8_t> data(4);
    if (const auto packs = CdTextPacks(*disc)) {
        data.insert(data.end(), packs->begin(), packs->end());
    }
    PutBe16(data.data(), static_cast<std::uint32_t>(data.size() - 2));
    return DataIn(request, data.data(), data.size(), Be16(request.cdb.data() + 7));
}

std::array<std::uint8_t, 16> VirtualDrive::Impl::SectorQ(std::uint32_t lba) const {
    const std::optional<QPosition> q = QPositionAt(*disc, lba);
    return q ? FormattedQ(*q) : std::array<std::uint8_t, 16>{};
}

} // namespace kv::sim
