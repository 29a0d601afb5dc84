#include "device/completion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "device/aspi.h"
#include "device/device_log.h"
#include "device/device_state.h"
#include "device/manager_state.h"
#include "device/scsi_manager.h"
#include "platform/platform.h"

namespace kv::device {
namespace {

// Everything a manager may still write to after the caller has gone: the
// request block, its event and the data buffer the block points at.
struct RequestRecord {
    SRB_ExecSCSICmd srb{};
    std::shared_ptr<kv::platform::Event> event;
    std::vector<std::uint8_t> data;
    bool withdrawn = false; // the manager accepted SC_ABORT_SRB for it
};

// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
std::vector<std::unique_ptr<RequestRecord>>& Abandoned() {
    static std::vector<std::unique_ptr<RequestRecord>> records;
    return records;
}

// Setting the event is the manager's last act on a request, so a record whose
// event is set can go.
void ReleaseCompleted() {
    auto& records = Abandoned();
    std::erase_if(records,
                  [](const std::unique_ptr<RequestRecord>& record) { return record->event->IsSet(); });
}

bool Withdraw(SRB_ExecSCSICmd& srb) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = srb.SRB_HaId;
    abort.SRB_ToAbort = &srb;
    return SendASPI32Command(&abort) == SS_COMP;
}

} // namespace

namespace detail {
void ResetAbandonedRequests() {
    Abandoned().clear();
}

void ReleaseWithdrawnRequests() {
    ReleaseCompleted();
    std::erase_if(Abandoned(),
                  [](const std::unique_ptr<RequestRecord>& record) { return record->withdrawn; });
}
} // namespace detail

std::size_t AbandonedRequestCount() {
    ReleaseCompleted();
    return Abandoned().size();
}

ScsiRequest RequestFor(const CdHandleRecord& record, std::uint8_t flags, const CommandBlock& cdb,
                       std::uint8_t* buffer, std::uint32_t bufferLength) {
    ScsiRequest request;
    request.adapter = record.adapter;
    request.target = record.target;
    request.lun = record.lun;
    request.flags = flags;
    request.cdb = cdb;
    request.buffer = buffer;
    request.bufferLength = bufferLength;
    return request;
}

namespace {

// Points the block at the buffer the manager works in and fills it in.
void FillBlock(const ScsiRequest& request, RequestRecord& record, bool completesAtOnce) {
    std::uint8_t* buffer = nullptr;
    std::uint32_t bufferLength = 0;
    if (request.buffer != nullptr && request.bufferLength > 0) {
        if (completesAtOnce) {
            buffer = request.buffer;
            if (request.zeroedBuffer) {
                std::memset(buffer, 0, request.bufferLength);
            }
        } else if (request.zeroedBuffer) {
            record.data.assign(request.bufferLength, 0);
            buffer = record.data.data();
        } else {
            // Copied in whatever the direction: a read that delivers nothing
            // must leave the caller's fill pattern as it was.
            record.data.assign(request.buffer, request.buffer + request.bufferLength);
            buffer = record.data.data();
        }
        bufferLength = static_cast<std::uint32_t>(request.bufferLength);
    }

    SRB_ExecSCSICmd& srb = record.srb;
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = request.adapter;
    srb.SRB_Target = request.target;
    srb.SRB_Lun = request.lun;
    const std::uint8_t residualFlag = request.requiredBytes != 0 ? SRB_ENABLE_RESIDUAL_COUNT : 0;
    srb.SRB_Flags = static_cast<std::uint8_t>(request.flags | residualFlag | SRB_EVENT_NOTIFY);
    srb.SRB_BufLen = bufferLength;
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = request.cdb.length;
    srb.SRB_PostProc = record.event.get();
    std::memcpy(srb.CDBByte, request.cdb.bytes.data(),
                std::min<std::size_t>(request.cdb.length, sizeof srb.CDBByte));
}

std::uint8_t Submit(const ScsiRequest& request, SRB_ExecSCSICmd& srb) {
    if (request.logSteps) {
        WriteDeviceLogLine("SendASPI32Command");
    }
    const auto returned = static_cast<std::uint8_t>(SendASPI32Command(&srb));
    if (request.logSteps) {
        WriteDeviceLogLine("Check returned state");
    }
    return returned;
}

// Whether the manager leaves the residual in SRB_BufLen when asked. The
// built-in manager always does; a library says so per adapter in bit 1 of
// HA_Unique[2]. One that does not leaves SRB_BufLen as it was, so an
// underrun there (every short last block has one) tells no count: the
// drive's GOOD for the frames its command asked for stands.
bool AdapterCountsResidual(std::uint8_t adapter) {
    if (CurrentManager() == ActiveManager::PassThrough) {
        return true;
    }
    constexpr std::uint8_t kResidualSupported = 0x02;
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = adapter;
    SendASPI32Command(&inquiry);
    return inquiry.SRB_Status == SS_COMP && (inquiry.HA_Unique[2] & kResidualSupported) != 0;
}

// The request's outcome from its completed block, and its answers copied out.
std::uint8_t Finish(const ScsiRequest& request, const RequestRecord& record) {
    const SRB_ExecSCSICmd& srb = record.srb;
    // A command the drive ended with any status but GOOD or CONDITION MET
    // failed, even where the manager completed the request (the pass-through
    // manager does): taken as success, a BUSY or empty drive would read as
    // ready and an unreadable sector as good audio. So did a command that
    // moved less than its caller needs: the rest of the buffer is stale.
    std::uint8_t status = srb.SRB_Status;
    if (status == SS_COMP && srb.SRB_TargStat != STATUS_GOOD && srb.SRB_TargStat != STATUS_CONDMET) {
        status = SS_ERR;
    }
    if (status == SS_COMP && request.requiredBytes != 0 && srb.SRB_HaStat == HASTAT_DO_DU &&
        AdapterCountsResidual(request.adapter)) {
        // A manager reports an underrun in the host status and, asked for
        // it, leaves the bytes not moved in SRB_BufLen; more than were asked
        // for reads as none moved. Without an underrun everything moved.
        const std::uint32_t asked = request.buffer != nullptr ? request.bufferLength : 0;
        const std::uint32_t moved = asked - std::min(srb.SRB_BufLen, asked);
        if (moved < request.requiredBytes) {
            status = SS_ERR;
        }
    }
    if (request.sense != nullptr) {
        std::memcpy(request.sense, srb.SenseArea, SENSE_LEN);
    }
    if ((request.flags & SRB_DIR_IN) != 0 && !record.data.empty()) {
        std::memcpy(request.buffer, record.data.data(), record.data.size());
    }
    return status;
}

} // namespace

std::uint8_t SendScsiRequest(const ScsiRequest& request) {
    ReleaseCompleted();
    // The built-in manager completes every request before it returns and
    // never signals: the request lives here and works in the caller's buffer.
    if (CurrentManager() == ActiveManager::PassThrough) {
        RequestRecord record;
        FillBlock(request, record, true);
        Submit(request, record.srb);
        return Finish(request, record);
    }
    // Any other manager may leave a request pending past our wait: it gets a
    // record that lives as long as the request, with an event to signal.
    auto record = std::make_unique<RequestRecord>();
    record->event = kv::platform::Current().events->CreateEvent();
    if (record->event == nullptr) {
        return SS_ERR;
    }
    FillBlock(request, *record, false);
    record->event->Reset();
    if (Submit(request, record->srb) == SS_PENDING) {
        if (request.logSteps) {
            WriteDeviceLogLine("Wait for single object");
        }
        record->event->Wait(kRequestWaitMs);
        if (!record->event->IsSet()) {
            // Still running: asked to stop, and kept alive until the manager
            // signals (an ASPI manager posts aborted requests too), so that a
            // late completion writes into live memory.
            record->withdrawn = Withdraw(record->srb);
            Abandoned().push_back(std::move(record));
            return SS_PENDING;
        }
    }
    return Finish(request, *record);
}

std::int32_t ExecuteScsiRequest(const ScsiRequest& request) {
    const std::uint8_t status = SendScsiRequest(request);
    if (status == SS_COMP) {
        return kResultOk;
    }
    RecordRequestFailure(status);
    return kResultFailed;
}

} // namespace kv::device
