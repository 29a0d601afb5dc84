/*
 * Keeps the process-wide table of open drives and maps each handle to its slot. Opening validates
 * the request, refuses an address already open, confirms a CD drive, then claims the first free
 * slot and stores the read routine for its read type. Later calls find the record through
 * FindHandle, or through CheckHandle where a bad handle must be recorded as an error. Closing runs
 * the stored restore routine before it frees the slot.
 */
#include "device/cd_handle.h"

#include <array>

#include "device/aspi.h"
#include "device/audio_read.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/manager_state.h"
#include "device/ntspti.h"

namespace kv::device {
namespace {

// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
std::array<CdHandleRecord, kHandleSlots>& Table() {
    // Value-initialised, so every slot starts with inUse 0, which is what marks it free.
    static std::array<CdHandleRecord, kHandleSlots> table{};
    return table;
}

} // namespace

namespace detail {
// Frees every slot without running restore routines, so no drive is sent anything; handles given
// out before fail FindHandle until their slot is opened again.
void ResetHandleTable() {
    Table() = {};
}
} // namespace detail

ReadRoutine ReadRoutineFor(std::uint8_t readType) {
    switch (readType) {
    case readtype::kAtapi1:
    case readtype::kAtapi2:
        return &ReadCDAudioLBA_ATAPI;
    case readtype::kRead6:
    case readtype::kRead10:
    case readtype::kRead10_2:
        return &ReadCDAudioLBA_READ10;
    case readtype::kReadD8:
        return &ReadCDAudioLBA_D8;
    case readtype::kReadD4:
    case readtype::kReadD4_1:
        return &ReadCDAudioLBA_D4;
    default:
        return &ReadCDAudioLBA_ANY;
    }
}

CdHandleRecord* FindHandle(CdHandle handle) {
    // The range check comes before the subtraction: handle 1 maps to slot 0 and 16 to slot 15,
    // while 0 or 17 would index outside the table.
    if (handle < 1 || handle > kHandleSlots) {
        return nullptr;
    }
    CdHandleRecord& record = Table()[static_cast<std::size_t>(handle - 1)];
    return record.inUse != 0 ? &record : nullptr;
}

CdHandleRecord* CheckHandle(CdHandle handle) {
    CdHandleRecord* record = FindHandle(handle);
    if (record == nullptr) {
        SetDeviceLastError(deverr::kBadHandle);
    }
    return record;
}

CdHandle OpenCdHandle(const HandleRequest* request) {
    if (request == nullptr) {
        SetDeviceLastError(deverr::kNoRequest);
        return kNoHandle;
    }
    if (request->requestTag != kHandleRequestTag || request->requestSize < kHandleRequestSize) {
        SetDeviceLastError(deverr::kMalformedRequest);
        return kNoHandle;
    }
    auto& table = Table();
    // The whole table is searched before a slot is claimed, because a duplicate may sit behind a
    // free slot.
    for (const auto& slot : table) {
        if (slot.inUse != 0 && slot.adapter == request->adapter && slot.target == request->target &&
            slot.lun == request->lun) {
            SetDeviceLastError(deverr::kDriveAlreadyOpen);
            return kNoHandle;
        }
    }
    std::uint8_t deviceType = DTYPE_UNKNOWN;
    if (GetDeviceType(request->adapter, request->target, request->lun, deviceType) != 1 ||
        deviceType != DTYPE_CDROM) {
        // An earlier code still recorded says more than "not a CD drive".
        if (DeviceLastError() == deverr::kNone) {
            SetDeviceLastError(deverr::kNotCdRom);
        }
        return kNoHandle;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        CdHandleRecord& slot = table[i];
        if (slot.inUse != 0) {
            continue;
        }
        // Starting from an empty record also sets readPrepared and tocMsf to 0, so nothing carries
        // over from an earlier user of the slot.
        slot = CdHandleRecord{};
        slot.adapter = request->adapter;
        slot.target = request->target;
        slot.lun = request->lun;
        slot.inUse = 1;
        // An unknown type such as 9 is stored as kAny, so the first read detects one instead of
        // failing the open.
        const bool known = request->readType >= readtype::kAtapi1 && request->readType <= readtype::kRead10_2;
        slot.readType = known ? request->readType : readtype::kAny;
        slot.readRoutine = ReadRoutineFor(slot.readType);
        slot.restoreRoutine = nullptr;
        slot.overlapFrames = request->overlapFrames;
        slot.jitterFrames = request->jitterFrames;
        if (PassThroughHasDrives()) {
            OpenSlotDevice(slot.adapter, slot.target, slot.lun);
        }
        return static_cast<CdHandle>(i + 1);
    }
    SetDeviceLastError(deverr::kHandleTableFull);
    return kNoHandle;
}

std::int32_t CloseCdHandle(CdHandle handle) {
    CdHandleRecord* record = FindHandle(handle);
    if (record == nullptr) {
        return 0;
    }
    // The routine receives only the handle, so it must run while the record is still in the table.
    // Its result is ignored: the slot is freed and 1 returned even if the restore fails.
    if (record->restoreRoutine != nullptr) {
        record->restoreRoutine(handle);
    }
    *record = CdHandleRecord{};
    return 1;
}

std::int32_t SetHandleParameter(CdHandle handle, std::uint8_t code, std::int32_t value) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return 0;
    }
    // Only the speed code goes to the drive; the others just change the record. An unknown code
    // returns 0 without recording an error, unlike a bad handle.
    switch (code) {
    case kParamSpeed:
        return SetCdSpeed(handle, value) == kResultOk ? 1 : 0;
    case kParamTocMsf:
        record->tocMsf = value;
        return 1;
    case kParamJitterFrames:
        record->jitterFrames = value;
        return 1;
    case kParamOverlapFrames:
        record->overlapFrames = value;
        return 1;
    default:
        return 0;
    }
}

} // namespace kv::device
