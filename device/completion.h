// The completion protocol every SCSI command request of the device layer
// goes through: event, send, wait at most 4000 ms when pending, status.
//
// A request still pending when the wait ends is reported as failed, but its
// memory is never freed under the manager. The request block, its event and
// a data buffer of the request's own live in one heap record; the caller's
// buffer is copied in before sending and out after completion, so the caller
// may free it as soon as the call returns. A timed-out record is asked to
// stop (SC_ABORT_SRB) and moves to a process-wide list, from which it is
// released once the manager sets its event or, when the manager accepted the
// abort, once the ASPI library is unloaded. A request the manager neither
// completes nor withdraws stays until the process ends: a bounded cost,
// paid only for requests that timed out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/cd_handle.h"
#include "device/command_blocks.h"

namespace kv::device {

inline constexpr std::uint32_t kRequestWaitMs = 4000;

struct ScsiRequest {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t flags = 0; // direction and residual flags; SRB_EVENT_NOTIFY is always added
    CommandBlock cdb;
    std::uint8_t* buffer = nullptr;
    std::uint32_t bufferLength = 0;
    // The READ CD routine's step lines ("SendASPI32Command", ...).
    bool logSteps = false;
    // When not 0, the command fails unless the drive moved at least this many
    // bytes: the request then asks the manager for the residual count.
    std::uint32_t requiredBytes = 0;
    // The drive's answer lands in zeroed bytes rather than a copy of the
    // caller's buffer, so that bytes a short answer does not deliver read as
    // zero.
    bool zeroedBuffer = false;
    // When set, receives the request's SENSE_LEN sense bytes.
    std::uint8_t* sense = nullptr;
};

// One command to the drive of a handle's record, with the buffer it moves
// (none by default).
ScsiRequest RequestFor(const CdHandleRecord& record, std::uint8_t flags, const CommandBlock& cdb,
                       std::uint8_t* buffer = nullptr, std::uint32_t bufferLength = 0);

// Sends and waits; the request's final SRB_Status (SS_PENDING when abandoned
// after the wait; SS_ERR when the manager completed a command that the drive
// ended with a status other than GOOD or CONDITION MET, or that moved fewer
// than requiredBytes). Records nothing.
std::uint8_t SendScsiRequest(const ScsiRequest& request);
// 1 when it completed with SS_COMP; otherwise records -4 and the status, 4.
std::int32_t ExecuteScsiRequest(const ScsiRequest& request);

// Requests given up on and still not completed by their manager.
std::size_t AbandonedRequestCount();

} // namespace kv::device
