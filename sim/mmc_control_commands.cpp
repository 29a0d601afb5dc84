// Commands that change the drive's state: TEST UNIT READY, START STOP UNIT,
// PREVENT ALLOW MEDIUM REMOVAL, PAUSE/RESUME, SET CD SPEED and MODE SELECT(6).
#include <algorithm>
#include <cstring>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

using platform::PassThroughRequest;
using platform::Tick;

} // namespace

// Turns state-changing commands into updates of the drive's fields: tray and spindle, pause, lock,
// speed, block length and mode pages. Handlers that need a usable medium ask NotReady first and
// return its reply untouched, while locking, speed and mode settings are taken without asking.
// What is stored here shapes later commands: READ(10) picks its sector layout from blockLength,
// and MODE SENSE reports the block length, density, pages and speed back.
Reply VirtualDrive::Impl::TestUnitReady(const PassThroughRequest& request, Tick now) {
    if (personality->standardTurOnly) {
        // Bytes 1 to 5 must all be zero in a CDB of exactly 6 bytes; the opcode in byte 0 is left
        // out of the test. The form is judged before readiness, so a malformed command gets this
        // error even when the drive is not ready.
        const auto* cdb = request.cdb.data();
        if (request.cdbLength != 6 || std::any_of(cdb + 1, cdb + 6, [](std::uint8_t b) { return b != 0; })) {
            return IllegalRequest(0x24, 0, "not the standard TEST UNIT READY");
        }
    }
    return NotReady(now).value_or(Reply{});
}

Reply VirtualDrive::Impl::StartStop(const std::uint8_t* cdb, Tick now) {
    const bool start = (cdb[4] & 0x01) != 0;
    const bool loadEject = (cdb[4] & 0x02) != 0;
    const bool immediate = (cdb[1] & 0x01) != 0;
    Reply reply;
    // Load/eject is decided before the plain start and stop cases, so those only see commands with
    // that bit clear. Neither tray case asks NotReady.
    if (loadEject && !start) {
        if (!OpenTray()) {
            return IllegalRequest(0x53, 0x02);
        }
        paused = false;
        reply.note = "tray opened";
        return reply;
    }
    if (loadEject && start) {
        if (CloseTray(now)) {
            reply.note = "tray closed";
        }
        return reply;
    }
    if (start) {
        if (auto busy = NotReady(now)) {
            return *busy;
        }
        // Only a stopped disc costs spin-up time. With the immediate bit the command returns at no
        // cost, yet the disc counts as spinning from here on.
        if (!spinning && !immediate) {
            reply.costUs = SpinUpUs();
        }
        spinning = true;
        return reply;
    }
    SpinDown();
    return reply;
}

Reply VirtualDrive::Impl::PreventAllow(const std::uint8_t* cdb) {
    locked = (cdb[4] & 0x01) != 0;
    return {};
}

Reply VirtualDrive::Impl::PauseResume(const std::uint8_t* cdb, Tick now) {
    if (auto busy = NotReady(now)) {
        return *busy;
    }
    if (personality->pauseFails) {
        return Check(0x05, 0x2C, 0x00);
    }
    // Bit 0 of byte 8 is Resume, so a clear bit pauses. A personality that fails this command has
    // returned above with paused unchanged.
    paused = (cdb[8] & 0x01) == 0;
    return {};
}

Reply VirtualDrive::Impl::SetCdSpeed(const std::uint8_t* cdb) {
    // The speed as asked is kept beside the clamped one that MODE SENSE reports.
    requestedSpeed = Be16(cdb + 2);
    speed = ClampSpeed(requestedSpeed);
    return {};
}

Reply VirtualDrive::Impl::ModeSelect(const PassThroughRequest& request) {
    const std::uint8_t* cdb = request.cdb.data();
    const std::uint32_t listLength = cdb[4];
    // The parameter list is taken whatever direction the request names, as
    // the ATAPI drives this stands in for do with an unspecified direction.
    const std::uint32_t available = request.data != nullptr ? request.dataLength : 0;
    // An empty list is valid and changes nothing. Otherwise the 4-byte header must be there, since
    // list[3] is read next.
    if (listLength == 0) {
        return {};
    }
    if (available < listLength || listLength < 4) {
        return IllegalRequest(0x1A, 0, "parameter list shorter than its length");
    }
    const auto* list = static_cast<const std::uint8_t*>(request.data);
    const std::uint32_t descriptorLength = list[3];
    if (descriptorLength != 0 && descriptorLength != 8) {
        return IllegalRequest(0x26);
    }
    if (4 + descriptorLength > listLength) {
        return IllegalRequest(0x1A);
    }
    std::uint32_t newBlock = blockLength;
    std::uint8_t newDensity = density;
    if (descriptorLength == 8) {
        newDensity = list[4];
        // The descriptor starts at byte 4 and its block length sits in its bytes 5 to 7, hence
        // list + 9. 2352 is accepted only from a personality that has READ(10) among its read
        // commands.
        newBlock = Be24(list + 9);
        const bool rawAudio = newBlock == kSectorBytes && (personality->readCommands & kRead10) != 0;
        if (newBlock != 2048 && newBlock != 2336 && !rawAudio) {
            return IllegalRequest(0x26, 0, "block length refused");
        }
    }
    // Nothing changes unless the whole list is accepted.
    auto newPage01 = page01;
    auto newPage23 = page23;
    std::uint32_t offset = 4 + descriptorLength;
    // Each page is a code, a length and that many bytes, so with an 8-byte descriptor and a 6-byte
    // page the offset goes from 12 to 20. A single leftover byte cannot hold a page header and
    // ends the loop.
    while (offset + 2 <= listLength) {
        const std::uint8_t code = list[offset] & 0x3F;
        const std::uint32_t length = list[offset + 1];
        if (offset + 2 + length > listLength) {
            return IllegalRequest(0x26, 0, "mode page runs past the list");
        }
        if (code == 0x01 || code == 0x23) {
            auto& page = code == 0x01 ? newPage01 : newPage23;
            // Cleared first, so a page sent shorter than the stored one leaves zeros behind it; a
            // longer one is cut to the array.
            page.fill(0);
            std::memcpy(page.data(), list + offset, std::min<std::size_t>(page.size(), 2 + length));
        } else if (code != 0x00) {
            return IllegalRequest(0x26, 0, "mode page not supported");
        }
        offset += 2 + length;
    }
    Reply reply;
    if (newBlock != blockLength) {
        reply.note = "block length " + std::to_string(newBlock);
    }
    blockLength = newBlock;
    density = newDensity;
    page01 = newPage01;
    page23 = newPage23;
    reply.claimed = listLength;
    reply.transferred = listLength;
    return reply;
}

} // namespace kv::sim
