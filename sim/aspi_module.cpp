// The external ASPI library module: the platform's drives as ASPI host
// adapters and targets (see aspi_module.h for the exports and modes).
#include "sim/aspi_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/aspi.h"
#include "platform/platform.h"
#include "sim/sector_bytes.h"

namespace kv::sim {
namespace {

using namespace platform::aspi;

// What a finished command writes into its request block.
struct Completion {
    std::uint8_t status = SS_COMP;
    std::uint8_t haStat = 0;
    std::uint8_t targStat = 0;
    std::uint32_t bufLen = 0;
    bool residualCounts = true; // bufLen replaces SRB_BufLen when the request asks
    std::uint8_t senseLength = 0;
    std::array<std::uint8_t, 16> sense{};
};

// The module's own state: one per process, like the library it stands for.
struct ModuleState {
    // Guards every other field here. It is not recursive and State() takes it too, so call State()
    // before locking.
    std::mutex mutex;
    bool configured = false;
    std::int32_t mode = 0;                         // 0 synchronous, > 0 pending ms, < 0 never
    std::int32_t count = -1;                       // requests the mode still applies to; < 0 all
    std::optional<std::uint8_t> targetsPerAdapter; // unset: enough for every attached target, at least 8
    bool residualCounts = true; // HA_Unique[2] bit 1, and SRB_ENABLE_RESIDUAL_COUNT honoured
    // Pending requests by address; the flag turns false when withdrawn.
    std::map<void*, std::shared_ptr<bool>> pending;
};

// The first call reads KV_ASPI_ASYNC. The setters come through here before they write, so their
// values win over the environment. Text that does not begin with a number gives mode 0, as does a
// negative number; only "never" sets a negative mode here.
ModuleState& State() {
    static ModuleState state;
    std::lock_guard lock(state.mutex);
    if (!state.configured) {
        state.configured = true;
        if (const char* text = std::getenv("KV_ASPI_ASYNC")) {
            const std::string value(text);
            if (value == "never") {
                state.mode = -1;
            } else {
                state.mode = std::max(0, std::atoi(text));
            }
        }
    }
    return state;
}

struct Drive {
    std::shared_ptr<platform::DriveBackend> backend;
    platform::ScsiAddress address;
};

std::vector<Drive> Drives() {
    std::vector<Drive> drives;
    platform::Devices* devices = platform::Current().devices;
    if (devices == nullptr) {
        return drives;
    }
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (auto backend = devices->DriveAt(letter)) {
            drives.push_back(Drive{backend, backend->Address()});
        }
    }
    return drives;
}

// The highest port number plus one, not the number of drives: ports 0 and 2 give 3 adapters, and
// adapter 1 then exists with no devices.
std::uint8_t AdapterCount(const std::vector<Drive>& drives) {
    int count = 0;
    for (const Drive& drive : drives) {
        count = std::max(count, drive.address.portNumber + 1);
    }
    return static_cast<std::uint8_t>(count);
}

const Drive* Find(const std::vector<Drive>& drives, std::uint8_t ha, std::uint8_t target, std::uint8_t lun) {
    for (const Drive& drive : drives) {
        if (drive.address.portNumber == ha && drive.address.targetId == target && drive.address.lun == lun) {
            return &drive;
        }
    }
    return nullptr;
}

std::uint32_t HostAdapterInquiry(SRB_HAInquiry& srb) {
    const auto drives = Drives();
    const std::uint8_t count = AdapterCount(drives);
    // Filled in before the check, so a request for a wrong adapter still learns the count.
    srb.HA_Count = count;
    if (srb.SRB_HaId >= count) {
        srb.SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    srb.HA_SCSI_ID = 7;
    PutPadded(srb.HA_ManagerId, sizeof srb.HA_ManagerId, "KV ASPI MANAGER");
    PutPadded(srb.HA_Identifier, sizeof srb.HA_Identifier, "VIRTUAL HA " + std::to_string(srb.SRB_HaId));
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    // The highest target id plus one over all adapters, with a floor of 8: id 3 gives 8, id 9
    // gives 10. A value set through KvAspiSetTargetsPerAdapter replaces it.
    int targets = 8;
    for (const Drive& drive : drives) {
        targets = std::max(targets, drive.address.targetId + 1);
    }
    {
        ModuleState& state = State();
        std::lock_guard lock(state.mutex);
        srb.HA_Unique[2] = state.residualCounts ? 0x02 : 0x00; // residual byte counts supported
        srb.HA_Unique[3] =
            state.targetsPerAdapter.value_or(static_cast<std::uint8_t>(std::min(targets, 255)));
    }
    const std::uint32_t maxTransfer = 65536;
    std::memcpy(srb.HA_Unique + 4, &maxTransfer, 4);
    srb.SRB_Status = SS_COMP;
    return SS_COMP;
}

std::uint32_t DeviceType(SRB_GDEVBlock& srb) {
    const auto drives = Drives();
    if (srb.SRB_HaId >= AdapterCount(drives)) {
        srb.SRB_DeviceType = DTYPE_UNKNOWN;
        srb.SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    if (Find(drives, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun) != nullptr) {
        srb.SRB_DeviceType = DTYPE_CDROM;
        srb.SRB_Status = SS_COMP;
        return SS_COMP;
    }
    srb.SRB_DeviceType = DTYPE_UNKNOWN;
    srb.SRB_Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
}

// Writes a finished command back into the caller's block. SRB_Status follows the other fields so
// that a caller polling it finds them filled in, and the event comes last so that a woken waiter
// sees the final status.
void Apply(SRB_ExecSCSICmd& srb, const Completion& done) {
    srb.SRB_HaStat = done.haStat;
    srb.SRB_TargStat = done.targStat;
    // When 2048 bytes were asked for and 2000 moved, SRB_BufLen becomes 48.
    if ((srb.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) != 0 && done.residualCounts) {
        srb.SRB_BufLen = done.bufLen;
    }
    if (done.senseLength > 0) {
        const std::size_t n =
            std::min<std::size_t>({done.senseLength, srb.SRB_SenseLen, sizeof srb.SenseArea});
        std::memcpy(srb.SenseArea, done.sense.data(), n);
    }
    srb.SRB_Status = done.status;
    if ((srb.SRB_Flags & SRB_EVENT_NOTIFY) != 0 && srb.SRB_PostProc != nullptr) {
        srb.SRB_PostProc->Set();
    }
}

// Validates the request, runs it on the drive and only then decides how to report the result:
// through Apply now, through Apply from a clock callback, or not at all. Requests refused by the
// checks return at once and use up none of the mode's count.
std::uint32_t ExecuteCommand(SRB_ExecSCSICmd& srb) {
    const auto drives = Drives();
    if (srb.SRB_HaId >= AdapterCount(drives)) {
        srb.SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    const Drive* drive = Find(drives, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (drive == nullptr) {
        srb.SRB_Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
    }
    if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte) {
        srb.SRB_Status = SS_INVALID_SRB;
        return SS_INVALID_SRB;
    }
    platform::PassThroughRequest request;
    std::memcpy(request.cdb.data(), srb.CDBByte, srb.SRB_CDBLen);
    request.cdbLength = srb.SRB_CDBLen;
    // Both direction bits together match neither case and, like no bits, mean no data.
    const std::uint8_t direction = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    request.direction = direction == SRB_DIR_IN    ? platform::DataDirection::In
                        : direction == SRB_DIR_OUT ? platform::DataDirection::Out
                                                   : platform::DataDirection::None;
    request.data = srb.SRB_BufPointer;
    request.dataLength = srb.SRB_BufPointer != nullptr ? srb.SRB_BufLen : 0;
    request.timeoutSeconds = 0; // ASPI requests carry no time-out of their own
    srb.SRB_Status = SS_PENDING;
    const platform::PassThroughResult result = drive->backend->Execute(request);

    Completion done;
    done.bufLen = result.residual;
    // Tested apart from the SCSI status, so a CHECK CONDITION that moved less data reports the
    // underrun too.
    if (result.osSuccess && result.residual != 0) {
        done.haStat = kHaStatDataUnderrun;
    }
    if (!result.osSuccess) {
        done.status = SS_ERR;
        done.haStat = kHaStatSelectionTimeout;
    } else if (result.scsiStatus != platform::kScsiStatusGood) {
        done.status = SS_ERR;
        done.targStat = result.scsiStatus;
        done.senseLength = std::min<std::uint8_t>(result.senseLength, 16);
        std::copy_n(result.sense.begin(), done.senseLength, done.sense.begin());
    }

    ModuleState& state = State();
    std::int32_t mode = 0;
    {
        std::lock_guard lock(state.mutex);
        done.residualCounts = state.residualCounts;
        // A count of 2 gives the mode to two requests; at 0 the local mode stays 0 and the request
        // completes synchronously. A negative count is never reduced.
        if (state.count != 0) {
            mode = state.mode;
            if (state.count > 0) {
                --state.count;
            }
        }
    }
    platform::Clock* const clock = platform::Current().clock;
    if (mode > 0 && clock != nullptr && clock->IsVirtual()) {
        // The map and the callback share this flag, so an abort can disarm a callback that is
        // already scheduled.
        auto live = std::make_shared<bool>(true);
        {
            std::lock_guard lock(state.mutex);
            state.pending[&srb] = live;
        }
        SRB_ExecSCSICmd* target = &srb;
        // done and live are captured by value because this call returns before the callback is
        // due. The request block is held by address only, so the caller must keep it alive until
        // it completes or is aborted.
        clock->ScheduleAfter(static_cast<std::uint32_t>(mode), [target, live, done] {
            ModuleState& s = State();
            {
                std::lock_guard lock(s.mutex);
                if (!*live) {
                    return;
                }
                *live = false;
                s.pending.erase(target);
            }
            // Runs after the lock is released, so the event is not set with the mutex held.
            Apply(*target, done);
        });
        return SS_PENDING;
    }
    if (mode < 0) {
        // The drive has already been given the command; only the report is withheld.
        return SS_PENDING; // never completes
    }
    Apply(srb, done);
    return srb.SRB_Status;
}

// Withdraws a report, not the command, which has already run. The callback takes the same mutex:
// if it got there first the entry is gone and the abort fails; otherwise it finds the flag false
// and writes nothing.
std::uint32_t AbortRequest(SRB_Abort& srb) {
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    const auto it = state.pending.find(srb.SRB_ToAbort);
    if (it == state.pending.end() || !*it->second) {
        srb.SRB_Status = kSsAbortFail;
        return kSsAbortFail;
    }
    *it->second = false;
    state.pending.erase(it);
    static_cast<SRB_ExecSCSICmd*>(srb.SRB_ToAbort)->SRB_Status = kSsAborted;
    srb.SRB_Status = SS_COMP;
    return SS_COMP;
}

} // namespace
} // namespace kv::sim

extern "C" {

__attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    const std::uint8_t count = kv::sim::AdapterCount(kv::sim::Drives());
    if (count == 0) {
        return std::uint32_t{kv::platform::aspi::SS_NO_ADAPTERS} << 8;
    }
    return std::uint32_t{kv::platform::aspi::SS_COMP} << 8 | count;
}

// Reads only the common header to pick the block type, so the caller must pass a block as large as
// its SRB_Cmd implies.
__attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* srb) {
    using namespace kv::sim;
    if (srb == nullptr) {
        return SS_INVALID_SRB;
    }
    auto* header = static_cast<SRB_Header*>(srb);
    switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
        return HostAdapterInquiry(*static_cast<SRB_HAInquiry*>(srb));
    case SC_GET_DEV_TYPE:
        return DeviceType(*static_cast<SRB_GDEVBlock*>(srb));
    case SC_EXEC_SCSI_CMD:
        return ExecuteCommand(*static_cast<SRB_ExecSCSICmd*>(srb));
    case kScAbortSrb:
        return AbortRequest(*static_cast<SRB_Abort*>(srb));
    default:
        header->SRB_Status = SS_INVALID_CMD;
        return SS_INVALID_CMD;
    }
}

// Affects requests that have yet to pick their mode; those already scheduled keep their time. A
// count of 0 turns the mode off.
__attribute__((visibility("default"))) void KvAspiSetCompletion(std::int32_t mode, std::int32_t count) {
    kv::sim::ModuleState& state = kv::sim::State();
    std::lock_guard lock(state.mutex);
    state.mode = mode;
    state.count = count;
}

// Each request copies this setting once its command has run, so a pending one keeps the value it
// was given.
__attribute__((visibility("default"))) void KvAspiSetResidualCounts(std::int32_t supported) {
    kv::sim::ModuleState& state = kv::sim::State();
    std::lock_guard lock(state.mutex);
    state.residualCounts = supported != 0;
}

// Once set, the value is reported as given, 0 included, and nothing here returns it to unset.
__attribute__((visibility("default"))) void KvAspiSetTargetsPerAdapter(std::uint8_t targets) {
    kv::sim::ModuleState& state = kv::sim::State();
    std::lock_guard lock(state.mutex);
    state.targetsPerAdapter = targets;
}

} // extern "C"
