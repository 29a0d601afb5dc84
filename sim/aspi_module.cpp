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

#include "platform/platform.h"
#include "sim/sector_bytes.h"

namespace kv::sim {
namespace {

constexpr std::uint8_t kHaInquiry = 0x00;
constexpr std::uint8_t kGetDevType = 0x01;
constexpr std::uint8_t kExecScsiCmd = 0x02;
constexpr std::uint8_t kPending = 0x00;
constexpr std::uint8_t kComp = 0x01;
constexpr std::uint8_t kErr = 0x04;
constexpr std::uint8_t kInvalidCmd = 0x80;
constexpr std::uint8_t kInvalidHa = 0x81;
constexpr std::uint8_t kNoDevice = 0x82;
constexpr std::uint8_t kInvalidSrb = 0xE0;
constexpr std::uint8_t kNoAdapters = 0xE8;
constexpr std::uint8_t kResidualFlag = 0x04;
constexpr std::uint8_t kDirIn = 0x08;
constexpr std::uint8_t kDirOut = 0x10;
constexpr std::uint8_t kEventNotify = 0x40;
constexpr std::uint8_t kCdRom = 5;
constexpr std::uint8_t kUnknownType = 0x1F;

// The published request blocks, packed to bytes with native pointers.
#pragma pack(push, 1)
struct Header {
    std::uint8_t cmd, status, haId, flags;
    std::uint32_t reserved;
};
struct HaInquiry {
    Header h;
    std::uint8_t count, scsiId;
    std::uint8_t managerId[16], identifier[16], unique[16];
    std::uint16_t reserved1;
};
struct GetDevType {
    Header h;
    std::uint8_t target, lun, deviceType, reserved1;
};
struct ExecScsiCmd {
    Header h;
    std::uint8_t target, lun;
    std::uint16_t reserved1;
    std::uint32_t bufLen;
    std::uint8_t* bufPointer;
    std::uint8_t senseLen, cdbLen, haStat, targStat;
    platform::Event* postProc;
    std::uint8_t reserved2[20];
    std::uint8_t cdb[16];
    std::uint8_t senseArea[16];
};
struct Abort {
    Header h;
    void* toAbort;
};
#pragma pack(pop)
static_assert(sizeof(HaInquiry) == 60);
static_assert(sizeof(GetDevType) == 12);
static_assert(sizeof(ExecScsiCmd) == 72 + 2 * sizeof(void*));
static_assert(offsetof(ExecScsiCmd, postProc) == 20 + sizeof(void*));
static_assert(offsetof(ExecScsiCmd, cdb) == 40 + 2 * sizeof(void*));

// What a finished command writes into its request block.
struct Completion {
    std::uint8_t status = kComp;
    std::uint8_t haStat = 0;
    std::uint8_t targStat = 0;
    std::uint32_t bufLen = 0;
    std::uint8_t senseLength = 0;
    std::array<std::uint8_t, 16> sense{};
};

// The module's own state: one per process, like the library it stands for.
struct ModuleState {
    std::mutex mutex;
    bool configured = false;
    std::int32_t mode = 0;                         // 0 synchronous, > 0 pending ms, < 0 never
    std::int32_t count = -1;                       // requests the mode still applies to; < 0 all
    std::optional<std::uint8_t> targetsPerAdapter; // unset: enough for every attached target, at least 8
    // Pending requests by address; the flag turns false when withdrawn.
    std::map<void*, std::shared_ptr<bool>> pending;
};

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

std::uint32_t HostAdapterInquiry(HaInquiry& srb) {
    const auto drives = Drives();
    const std::uint8_t count = AdapterCount(drives);
    srb.count = count;
    if (srb.h.haId >= count) {
        srb.h.status = kInvalidHa;
        return kInvalidHa;
    }
    srb.scsiId = 7;
    PutPadded(srb.managerId, sizeof srb.managerId, "KV ASPI MANAGER");
    PutPadded(srb.identifier, sizeof srb.identifier, "VIRTUAL HA " + std::to_string(srb.h.haId));
    std::memset(srb.unique, 0, sizeof srb.unique);
    srb.unique[2] = 0x02; // residual byte counts supported
    int targets = 8;
    for (const Drive& drive : drives) {
        targets = std::max(targets, drive.address.targetId + 1);
    }
    {
        ModuleState& state = State();
        std::lock_guard lock(state.mutex);
        srb.unique[3] = state.targetsPerAdapter.value_or(static_cast<std::uint8_t>(std::min(targets, 255)));
    }
    const std::uint32_t maxTransfer = 65536;
    std::memcpy(srb.unique + 4, &maxTransfer, 4);
    srb.h.status = kComp;
    return kComp;
}

std::uint32_t DeviceType(GetDevType& srb) {
    const auto drives = Drives();
    if (srb.h.haId >= AdapterCount(drives)) {
        srb.deviceType = kUnknownType;
        srb.h.status = kInvalidHa;
        return kInvalidHa;
    }
    if (Find(drives, srb.h.haId, srb.target, srb.lun) != nullptr) {
        srb.deviceType = kCdRom;
        srb.h.status = kComp;
        return kComp;
    }
    srb.deviceType = kUnknownType;
    srb.h.status = kNoDevice;
    return kNoDevice;
}

void Apply(ExecScsiCmd& srb, const Completion& done) {
    srb.haStat = done.haStat;
    srb.targStat = done.targStat;
    if ((srb.h.flags & kResidualFlag) != 0) {
        srb.bufLen = done.bufLen;
    }
    if (done.senseLength > 0) {
        const std::size_t n = std::min<std::size_t>({done.senseLength, srb.senseLen, sizeof srb.senseArea});
        std::memcpy(srb.senseArea, done.sense.data(), n);
    }
    srb.h.status = done.status;
    if ((srb.h.flags & kEventNotify) != 0 && srb.postProc != nullptr) {
        srb.postProc->Set();
    }
}

std::uint32_t ExecuteCommand(ExecScsiCmd& srb) {
    const auto drives = Drives();
    if (srb.h.haId >= AdapterCount(drives)) {
        srb.h.status = kInvalidHa;
        return kInvalidHa;
    }
    const Drive* drive = Find(drives, srb.h.haId, srb.target, srb.lun);
    if (drive == nullptr) {
        srb.h.status = kNoDevice;
        return kNoDevice;
    }
    if (srb.cdbLen == 0 || srb.cdbLen > sizeof srb.cdb) {
        srb.h.status = kInvalidSrb;
        return kInvalidSrb;
    }
    platform::PassThroughRequest request;
    std::memcpy(request.cdb.data(), srb.cdb, srb.cdbLen);
    request.cdbLength = srb.cdbLen;
    const std::uint8_t direction = srb.h.flags & (kDirIn | kDirOut);
    request.direction = direction == kDirIn    ? platform::DataDirection::In
                        : direction == kDirOut ? platform::DataDirection::Out
                                               : platform::DataDirection::None;
    request.data = srb.bufPointer;
    request.dataLength = srb.bufPointer != nullptr ? srb.bufLen : 0;
    request.timeoutSeconds = 0; // ASPI requests carry no time-out of their own
    srb.h.status = kPending;
    const platform::PassThroughResult result = drive->backend->Execute(request);

    Completion done;
    done.bufLen = result.residual;
    if (result.osSuccess && result.residual != 0) {
        done.haStat = kHaStatDataUnderrun;
    }
    if (!result.osSuccess) {
        done.status = kErr;
        done.haStat = kHaStatSelectionTimeout;
    } else if (result.scsiStatus != platform::kScsiStatusGood) {
        done.status = kErr;
        done.targStat = result.scsiStatus;
        done.senseLength = std::min<std::uint8_t>(result.senseLength, 16);
        std::copy_n(result.sense.begin(), done.senseLength, done.sense.begin());
    }

    ModuleState& state = State();
    std::int32_t mode = 0;
    {
        std::lock_guard lock(state.mutex);
        if (state.count != 0) {
            mode = state.mode;
            if (state.count > 0) {
                --state.count;
            }
        }
    }
    platform::Clock* const clock = platform::Current().clock;
    if (mode > 0 && clock != nullptr && clock->IsVirtual()) {
        auto live = std::make_shared<bool>(true);
        {
            std::lock_guard lock(state.mutex);
            state.pending[&srb] = live;
        }
        ExecScsiCmd* target = &srb;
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
            Apply(*target, done);
        });
        return kPending;
    }
    if (mode < 0) {
        return kPending; // never completes
    }
    Apply(srb, done);
    return srb.h.status;
}

std::uint32_t AbortRequest(Abort& srb) {
    ModuleState& state = State();
    std::lock_guard lock(state.mutex);
    const auto it = state.pending.find(srb.toAbort);
    if (it == state.pending.end() || !*it->second) {
        srb.h.status = kSsAbortFail;
        return kSsAbortFail;
    }
    *it->second = false;
    state.pending.erase(it);
    static_cast<ExecScsiCmd*>(srb.toAbort)->h.status = kSsAborted;
    srb.h.status = kComp;
    return kComp;
}

} // namespace
} // namespace kv::sim

extern "C" {

__attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    const std::uint8_t count = kv::sim::AdapterCount(kv::sim::Drives());
    if (count == 0) {
        return std::uint32_t{kv::sim::kNoAdapters} << 8;
    }
    return std::uint32_t{kv::sim::kComp} << 8 | count;
}

__attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* srb) {
    using namespace kv::sim;
    if (srb == nullptr) {
        return kInvalidSrb;
    }
    auto* header = static_cast<Header*>(srb);
    switch (header->cmd) {
    case kHaInquiry:
        return HostAdapterInquiry(*static_cast<HaInquiry*>(srb));
    case kGetDevType:
        return DeviceType(*static_cast<GetDevType*>(srb));
    case kExecScsiCmd:
        return ExecuteCommand(*static_cast<ExecScsiCmd*>(srb));
    case kScAbortSrb:
        return AbortRequest(*static_cast<Abort*>(srb));
    default:
        header->status = kInvalidCmd;
        return kInvalidCmd;
    }
}

__attribute__((visibility("default"))) void KvAspiSetCompletion(std::int32_t mode, std::int32_t count) {
    kv::sim::ModuleState& state = kv::sim::State();
    std::lock_guard lock(state.mutex);
    state.mode = mode;
    state.count = count;
}

__attribute__((visibility("default"))) void KvAspiSetTargetsPerAdapter(std::uint8_t targets) {
    kv::sim::ModuleState& state = kv::sim::State();
    std::lock_guard lock(state.mutex);
    state.targetsPerAdapter = targets;
}

} // extern "C"
