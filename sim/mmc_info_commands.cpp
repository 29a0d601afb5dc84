// Commands that report: INQUIRY, REQUEST SENSE, READ TOC, READ TRACK
// INFORMATION and MODE SENSE(6).
#include <algorithm>
#include <cstring>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

using platform::PassThroughRequest;
using platform::Tick;

} // namespace

// Builds the answers to queries about the drive and its disc. A handler takes its fields from the
// CDB, fills a fixed array or a growing vector, and hands it to DataIn with the host's allocation
// length. ReadToc and ReadTrackInformation ask NotReady before they touch the disc; the others
// answer without asking. Two of them change state: RequestSense uses up the saved sense, and
// ReadToc counts its calls so that early ones can be made to fail. ModeSense gives back what
// ModeSelect stored.
Reply VirtualDrive::Impl::Inquiry(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    if ((cdb[1] & 0x01) != 0) {
        return IllegalRequest(0x24); // no vital product data pages
    }
    std::array<std::uint8_t, 36> data{};
    data[0] = 0x05; // CD-ROM device
    data[1] = 0x80; // removable medium
    data[2] = 0x00;
    data[3] = 0x02; // response data format
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    data[4] = static_cast<std::uint8_t>(data.size() - 5);
    PutPadded(data.data() + 8, 8, personality->vendor);
    PutPadded(data.data() + 16, 16, personality->product);
    PutPadded(data.data() + 32, 4, personality->revision);
    return DataIn(request, data.data(), data.size(), Be16(cdb + 3));
}

// The sense of the last CHECK CONDITION, once; "no sense" after that.
Reply VirtualDrive::Impl::RequestSense(const PassThroughRequest& request) {
    std::array<std::uint8_t, kSenseBytes> data = FixedSense(Reply{});
    if (lastSenseValid) {
        data = lastSense;
        // Cleared before the transfer, so even a request with a small allocation length uses the
        // sense up.
        lastSenseValid = false;
    }
    return DataIn(request, data.data(), data.size(), request.cdb[4]);
}

// Picks the first match in the order of disc->tracks, or null when no track belongs to the
// session. The pointer leads into that vector and is good only while it stays unchanged.
const Track* VirtualDrive::Impl::FirstTrackOfSession(int session) const {
    const auto first = std::find_if(disc->tracks.begin(), disc->tracks.end(),
                                    [session](const Track& t) { return t.session == session; });
    return first != disc->tracks.end() ? &*first : nullptr;
}

Reply VirtualDrive::Impl::ReadToc(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    const bool msf = (cdb[1] & 0x02) != 0;
    const std::uint8_t format = cdb[2] & 0x0F;
    const std::uint32_t allocation = Be16(cdb + 7);
    // CD-Text leaves here, before the counter below, so neither it nor a refused format uses up
    // one of the planned TOC failures.
    if (format == 5) {
        return ReadCdText(request);
    }
    if (format > 1) {
        return IllegalRequest(0x24);
    }
    ++tocReads;
    // With failToc at 2, counts 1 and 2 fail with a medium error and count 3 goes through. A retry
    // therefore gets the table once enough attempts have been made.
    if (tocReads <= faults.failToc) {
        return Check(0x03, 0x57, 0x00);
    }
    const auto putAddress = [msf](std::uint8_t* p, std::uint32_t lba) {
        if (msf) {
            const MsfAddress m = LbaToMsf(lba);
            p[0] = 0;
            p[1] = m.minute;
            p[2] = m.second;
            p[3] = m.frame;
        } else {
            PutBe32(p, lba);
        }
    };
    std::vector<std::uint8_t> data(4);
    const auto descriptor = [&](std::uint8_t control, std::uint8_t number, std::uint32_t lba) {
        // The high nibble 1 is the ADR field and the low nibble the track's control bits, so a
        // data track with control 4 gives 0x14.
        std::uint8_t d[8] = {0, static_cast<std::uint8_t>(0x10 | (control & 0x0F)), number, 0, 0, 0, 0, 0};
        putAddress(d + 4, lba);
        data.insert(data.end(), d, d + 8);
    };
    if (format == 1) {
        // Session information: the first track of the last session.
        const int last = disc->SessionCount();
        const Track* first = FirstTrackOfSession(last);
        data[2] = 1;
        data[3] = static_cast<std::uint8_t>(last);
        descriptor(first->control, static_cast<std::uint8_t>(first->number), first->start);
    } else {
        const std::uint8_t startTrack = cdb[6];
        data[2] = static_cast<std::uint8_t>(disc->FirstTrack());
        data[3] = static_cast<std::uint8_t>(disc->LastTrack());
        // 0xAA asks for the lead-out alone and must be let past this check, being above any track
        // number. A start of 0 lists the whole disc.
        if (startTrack != 0xAA && startTrack > disc->LastTrack()) {
            return IllegalRequest(0x24);
        }
        for (const Track& track : disc->tracks) {
            if (startTrack != 0xAA && track.number >= startTrack) {
                descriptor(track.control, static_cast<std::uint8_t>(track.number), track.start);
            }
        }
        // The lead-out closes the list whatever the start track, and takes its control bits from
        // the last track.
        descriptor(disc->tracks.back().control, 0xAA, disc->leadOut);
    }
    // The length leaves out its own two bytes. Ten tracks and the lead-out make 4 + 11 * 8 = 92
    // bytes, so 90 is stored. It has to wait until the last descriptor is in.
    PutBe16(data.data(), static_cast<std::uint32_t>(data.size() - 2));
    // A cut answer keeps the data length of the whole table, as a drive that
    // stops short of it would.
    const std::size_t cut = format == 0 && faults.tocBytes > 0 ? std::size_t(faults.tocBytes) : data.size();
    return DataIn(request, data.data(), std::min(data.size(), cut), allocation);
}

Reply VirtualDrive::Impl::ReadTrackInformation(const PassThroughRequest& request, Tick now) {
    const std::uint8_t* cdb = request.cdb.data();
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    const std::uint32_t value = Be32(cdb + 2);
    const Track* track = nullptr;
    switch (cdb[1] & 0x03) {
    case 0: // by address
        track = disc->TrackAt(value);
        break;
    case 1: // by track number
        track = disc->TrackNumbered(static_cast<int>(value));
        break;
    case 2: // by session: its first track
        track = FirstTrackOfSession(static_cast<int>(value));
        break;
    default:
        break;
    }
    // Catches the address type 3 as well as an address, track number or session that matches
    // nothing.
    if (track == nullptr) {
        return IllegalRequest(0x24);
    }
    std::array<std::uint8_t, 36> data{};
    PutBe16(data.data(), static_cast<std::uint32_t>(data.size() - 2));
    data[2] = static_cast<std::uint8_t>(track->number);
    data[3] = static_cast<std::uint8_t>(track->session);
    // The copy flag from the control bits is shifted up by three to sit above the track mode,
    // which keeps the low nibble.
    data[5] = static_cast<std::uint8_t>((track->trackMode & 0x0F) |
                                        ((track->control & kControlCopyPermitted) << 3));
    data[6] = static_cast<std::uint8_t>(track->dataMode & 0x0F);
    PutBe32(data.data() + 8, track->start);
    PutBe32(data.data() + 24, track->length);
    // The last address is inclusive, hence one less than End().
    PutBe32(data.data() + 28, track->End() - 1);
    return DataIn(request, data.data(), data.size(), Be16(cdb + 7));
}

Reply VirtualDrive::Impl::ModeSense(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    const bool noDescriptor = (cdb[1] & 0x08) != 0;
    const std::uint8_t code = cdb[2] & 0x3F;
    // The 4-byte header comes first; its length in byte 0 is filled in at the end, and byte 3
    // stays 0 when the host asked for no block descriptor.
    std::vector<std::uint8_t> data(4);
    if (!noDescriptor) {
        data[3] = 8;
        std::uint8_t d[8] = {density, 0, 0, 0, 0, 0, 0, 0};
        // Offset 5 here is byte 9 of the whole answer, the same place ModeSelect reads the block
        // length from, so a host can send back what it was given.
        PutBe24(d + 5, blockLength);
        data.insert(data.end(), d, d + 8);
    }
    // 0x3F returns pages 0x01 and 0x23 together; page 0x2A is given only when asked for by its own
    // code.
    if (code == 0x01 || code == 0x3F) {
        data.insert(data.end(), page01.begin(), page01.end());
    }
    if (code == 0x23 || code == 0x3F) {
        data.insert(data.end(), page23.begin(), page23.end());
    }
    if (code == 0x2A) {
        // Capabilities: CD-DA read and its accurate stream, the read speeds.
        std::uint8_t page2A[20] = {0x2A, 0x12};
        page2A[5] = 0x03;
        page2A[8] = static_cast<std::uint8_t>(personality->maxSpeedKBps >> 8);
        page2A[9] = static_cast<std::uint8_t>(personality->maxSpeedKBps);
        // A speed of 0 means none is set, so the highest possible request is clamped in its place.
        // The result goes out high byte first, like the maximum above.
        const std::uint32_t current = ClampSpeed(speed == 0 ? 0xFFFF : speed);
        page2A[14] = static_cast<std::uint8_t>(current >> 8);
        page2A[15] = static_cast<std::uint8_t>(current);
        data.insert(data.end(), page2A, page2A + sizeof page2A);
    }
    // Code 0x00 is accepted and yields just the header and any descriptor.
    if (code != 0x01 && code != 0x23 && code != 0x2A && code != 0x3F && code != 0x00) {
        return IllegalRequest(0x24);
    }
    // Counts what follows this byte: header, descriptor and page 0x2A make 4 + 8 + 20 = 32 bytes,
    // so 31 is stored.
    data[0] = static_cast<std::uint8_t>(data.size() - 1);
    return DataIn(request, data.data(), data.size(), cdb[4]);
}

} // namespace kv::sim
