/*
 * Works as a SCSI manager on top of the platform's device calls. InitPassThrough probes the
 * letters the system reports as CD-ROM and fills one static table, and requests then find their
 * drive there by adapter, target and LUN, so a request made before the scan finds none. A slot's
 * device is opened on first need and stays open until the table is cleared or the medium changes.
 * A command that fails on a changed medium or an invalid handle has its slot probed again and is
 * sent a second time, never a third.
 */
#include "device/ntspti.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <string>

#include "device/aspi.h"
#include "device/command_blocks.h"
#include "device/manager_state.h"
#include "platform/platform.h"
#include "platform/scsi_opcodes.h"

namespace kv::device {
namespace {

using kv::platform::DataDirection;
using kv::platform::DeviceAccess;
using kv::platform::DeviceHandle;
using kv::platform::kInvalidDevice;
using kv::platform::PassThroughRequest;
using kv::platform::PassThroughResult;

constexpr int kFirstLetter = 2; // C:
constexpr int kLetters = 26;
constexpr std::uint32_t kProbeTimeoutSeconds = 2;
constexpr std::uint32_t kCommandTimeoutSeconds = 5;
// What the pass-through manager reports as target status when the system
// refused the request.
constexpr std::uint8_t kTargetStatusOnFailure = 4;

struct PassThroughState {
    DriveLetterTable table{};
    // Says that a scan has run, not that it found a drive: InitPassThrough sets it even for an
    // empty result.
    bool ready = false;
    // Set once a scan finds a drive and kept through ShutdownPassThrough and later scans; only
    // ResetPassThrough clears it.
    bool hasDrives = false;
};

// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
PassThroughState& State() {
    static PassThroughState state;
    return state;
}

kv::platform::Devices& Devices() {
    return *kv::platform::Current().devices;
}

char Letter(int index) {
    return static_cast<char>('A' + index);
}

// Clears the table, closing the devices it still holds open: an unload for
// the external library leaves them, and the table is the only record of them.
void ClearTable() {
    auto& table = State().table;
    for (auto& slot : table.slots) {
        // The present test matters on the first call: slots never filled hold a zero device, which
        // must not be closed.
        if (slot.present != 0 && slot.device != kInvalidDevice) {
            Devices().Close(slot.device);
        }
    }
    table = DriveLetterTable{};
    // Every slot gets kInvalidDevice explicitly, because the later opens test for that value
    // before they open a device.
    for (auto& slot : table.slots) {
        slot.device = kInvalidDevice;
    }
}

// Tries one access mode and then the other, and returns kInvalidDevice when both fail. NT with a
// major version above 4 starts with read-write; NT 4, other families and a failed version query
// start with read-only. The order decides which mode wins on a drive that would accept both.
DeviceHandle OpenDriveDevice(int letterIndex) {
    kv::platform::OsVersion os;
    auto* version = kv::platform::Current().version;
    const bool queried =
        version != nullptr && (version->QueryVersion(true, os) || version->QueryVersion(false, os));
    const bool readWrite = queried && os.family == kv::platform::PlatformFamily::NT && os.major > 4;
    const char path[] = {'\\', '\\', '.', '\\', Letter(letterIndex), ':', '\0'};
    std::uint32_t error = 0;
    const DeviceHandle device =
        Devices().Open(path, readWrite ? DeviceAccess::ReadWrite : DeviceAccess::ReadOnly, error);
    if (device != kInvalidDevice) {
        return device;
    }
    return Devices().Open(path, readWrite ? DeviceAccess::ReadOnly : DeviceAccess::ReadWrite, error);
}

// Fills a slot from an INQUIRY and the drive's SCSI address, using a device of its own that it
// closes again. If the open or the INQUIRY fails, the slot stays as it was: absent during a scan,
// where the table was just cleared, but still present with its old data when a failed command led
// here. A failed address query does mark the slot absent.
void ProbeDriveLetter(int letterIndex, DriveLetterSlot& slot) {
    const DeviceHandle device = OpenDriveDevice(letterIndex);
    if (device == kInvalidDevice) {
        return;
    }
    std::array<std::uint8_t, 100> inquiry{};
    PassThroughRequest request;
    const CommandBlock cdb = BuildInquiry(100);
    request.cdb = cdb.bytes;
    request.cdbLength = cdb.length;
    request.direction = DataDirection::In;
    request.data = inquiry.data();
    request.dataLength = static_cast<std::uint32_t>(inquiry.size());
    request.timeoutSeconds = kProbeTimeoutSeconds;
    const PassThroughResult result = Devices().PassThrough(device, request);
    if (!result.osSuccess) {
        Devices().Close(device);
        return;
    }
    // A short answer leaves the rest of the zeroed buffer as it was.
    std::memcpy(slot.inquiryData, inquiry.data(), sizeof slot.inquiryData);

    kv::platform::ScsiAddress address;
    std::uint32_t error = 0;
    if (!Devices().GetScsiAddress(device, address, error)) {
        slot.present = 0;
    } else {
        slot.adapter = address.portNumber;
        slot.target = address.targetId;
        slot.lun = address.lun;
        slot.letterIndex = static_cast<std::uint8_t>(letterIndex);
        slot.present = 1;
        // The probe's device is not handed over; the slot starts without one, and OpenSlotDevice
        // or the first command opens it.
        slot.device = kInvalidDevice;
    }
    Devices().Close(device);
}

// Ports in use, port 0 always counted.
std::uint8_t CountAdapters() {
    // The result fits its byte: the scan fills at most 24 slots (C: to Z:), so with port 0 there
    // are at most 25 ports. Two drives that both sit on port 1 give 2.
    std::bitset<256> seen;
    seen.set(0);
    for (const auto& slot : State().table.slots) {
        if (slot.present != 0) {
            seen.set(slot.adapter);
        }
    }
    return static_cast<std::uint8_t>(seen.count());
}

// Returns the table index, which is also the letter index, or -1. If two present slots share an
// address, the lower letter wins.
int FindDriveSlot(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    const auto& slots = State().table.slots;
    for (int i = kFirstLetter; i < kLetters; ++i) {
        const auto& slot = slots[i];
        if (slot.present != 0 && slot.adapter == adapter && slot.target == target && slot.lun == lun) {
            return i;
        }
    }
    return -1;
}

std::uint8_t PassThroughHaInquiry(SRB_HAInquiry& srb) {
    const std::uint8_t count = State().table.adapterCount;
    srb.HA_Count = count;
    if (srb.SRB_HaId >= count) {
        srb.SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    srb.HA_SCSI_ID = 7;
    // Copies the 16 characters without the terminating zero; the field is not a C string.
    std::memcpy(srb.HA_ManagerId, kPassThroughManagerId, sizeof srb.HA_ManagerId);
    std::memcpy(srb.HA_Identifier, "SCSI Adapter    ", sizeof srb.HA_Identifier);
    // Index 13 is the first of the padding blanks after "SCSI Adapter ", so adapter 1 reads "SCSI
    // Adapter 1".
    srb.HA_Identifier[13] = static_cast<std::uint8_t>('0' + srb.SRB_HaId);
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    srb.HA_Unique[3] = 8;
    const std::uint32_t maxTransfer = 65536;
    // Stored low byte first: 65536 becomes 00 00 01 00 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) {
        srb.HA_Unique[4 + i] = static_cast<std::uint8_t>(maxTransfer >> (8 * i));
    }
    srb.SRB_Status = SS_COMP;
    return SS_COMP;
}

std::uint8_t PassThroughGetDeviceType(SRB_GDEVBlock& srb) {
    const bool found = FindDriveSlot(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun) >= 0;
    srb.SRB_Status = found ? SS_COMP : SS_NO_DEVICE;
    srb.SRB_DeviceType = found ? DTYPE_CDROM : DTYPE_UNKNOWN;
    return srb.SRB_Status;
}

// Runs one command to its end before returning, so the block then holds its final status. The
// retry flag is false on the outside call and true on the one repeat made from here, which bounds
// the recursion.
std::uint8_t PassThroughExecScsiCommand(SRB_ExecSCSICmd& srb, bool retry) {
    const int index = FindDriveSlot(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (index < 0) {
        srb.SRB_Status = SS_ERR;
        return SS_ERR;
    }
    DriveLetterSlot& slot = State().table.slots[index];
    if (srb.CDBByte[0] == platform::opcode::kInquiry) {
        // Answered from the scan's data, bounded by the request's buffer.
        std::uint32_t copied = 0;
        if (srb.SRB_BufPointer != nullptr) {
            copied = std::min<std::uint32_t>(srb.SRB_BufLen, sizeof slot.inquiryData);
            std::memcpy(srb.SRB_BufPointer, slot.inquiryData, copied);
        }
        // The length field turns into the count not delivered: a 96-byte buffer receives 36 bytes
        // and reports 60. With a null buffer nothing is copied and the whole length remains.
        if ((srb.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) != 0) {
            srb.SRB_BufLen -= copied;
        }
        srb.SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (slot.device == kInvalidDevice) {
        slot.device = OpenDriveDevice(index);
    }
    PassThroughRequest request;
    // Clipped to the request's own array, since the length comes from the caller's block and
    // drives the copy below.
    request.cdbLength = std::min<std::uint8_t>(srb.SRB_CDBLen, static_cast<std::uint8_t>(request.cdb.size()));
    std::memcpy(request.cdb.data(), srb.CDBByte, request.cdbLength);
    // The input flag is tested first, so a block with both direction flags set is sent as a read.
    request.direction = (srb.SRB_Flags & SRB_DIR_IN) != 0    ? DataDirection::In
                        : (srb.SRB_Flags & SRB_DIR_OUT) != 0 ? DataDirection::Out
                                                             : DataDirection::None;
    request.data = srb.SRB_BufPointer;
    request.dataLength = srb.SRB_BufLen;
    request.timeoutSeconds = kCommandTimeoutSeconds;
    const PassThroughResult result = Devices().PassThrough(slot.device, request);
    if (result.osSuccess) {
        // The request completes whatever the drive answered, CHECK CONDITION
        // and BUSY too; the drive's status and sense go into the block as an ASPI
        // manager reports them, so that the completion protocol can tell a
        // refused command from a good one.
        srb.SRB_TargStat = result.scsiStatus;
        // A short transfer is reported as an ASPI manager does: an underrun
        // in the host status and, when asked for, the bytes the drive did
        // not move in place of the length.
        const std::uint32_t residual = std::min(result.residual, srb.SRB_BufLen);
        if (residual != 0) {
            srb.SRB_HaStat = HASTAT_DO_DU;
        }
        if ((srb.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) != 0) {
            srb.SRB_BufLen = residual;
        }
        // Bounded three ways: by the room the caller declares, by what the drive returned and by
        // the size of the array in the block.
        std::memcpy(srb.SenseArea, result.sense.data(),
                    std::min<std::size_t>({srb.SRB_SenseLen, result.senseLength, sizeof srb.SenseArea}));
        srb.SRB_Status = SS_COMP;
        return SS_COMP;
    }
    // The failure is written before the retry decision, so the early returns below leave a
    // complete answer. The length, flags and command bytes are still unchanged, which lets the
    // repeat build the same request from the block.
    srb.SRB_Status = SS_ERR;
    srb.SRB_TargStat = kTargetStatusOnFailure;
    if (retry) {
        return SS_ERR;
    }
    // Only a changed medium or an invalid handle leads to a repeat; other system errors are
    // returned at once.
    if (result.systemError == kv::platform::syserr::kMediaChanged) {
        if (slot.device != kInvalidDevice) {
            Devices().Close(slot.device);
        }
        slot.device = kInvalidDevice;
    } else if (result.systemError != kv::platform::syserr::kInvalidHandle) {
        return SS_ERR;
    }
    // Refreshes the cached INQUIRY data and the address. The repeat looks the slot up afresh, so
    // if the probe marked it absent and no other slot has that address, the answer is SS_ERR.
    ProbeDriveLetter(index, slot);
    return PassThroughExecScsiCommand(srb, true);
}

} // namespace

namespace detail {
void ClearPassThroughReady() {
    State().ready = false;
}

void ResetPassThrough() {
    ShutdownPassThrough();
    State().hasDrives = false;
}
} // namespace detail

std::int32_t InitPassThrough() {
    auto& state = State();
    // Zero here means "already scanned", yet LoadManager reads zero as "no drives" and turns to
    // the ASPI library. That is why a load calls ClearPassThroughReady first.
    if (state.ready) {
        return 0;
    }
    ClearTable();
    std::int32_t found = 0;
    for (int index = kFirstLetter; index < kLetters; ++index) {
        const char root[] = {Letter(index), ':', '\\', '\0'};
        // The drive type is asked first, so that letters of other drive types are never opened or
        // sent an INQUIRY.
        if (Devices().GetDriveType(root) != kv::platform::DriveType::CdRom) {
            continue;
        }
        DriveLetterSlot& slot = state.table.slots[index];
        ProbeDriveLetter(index, slot);
        if (slot.present != 0) {
            ++found;
        }
    }
    // Counted after the loop, as it reads the finished slots.
    state.table.adapterCount = CountAdapters();
    state.ready = true;
    if (found > 0) {
        state.hasDrives = true;
    }
    return found;
}

void ShutdownPassThrough() {
    auto& state = State();
    ClearTable();
    state.ready = false;
}

std::uint32_t PassThroughAdapterInfo() {
    const std::uint8_t count = State().table.adapterCount;
    // A finished scan counts at least port 0, so zero means that the table was never filled or has
    // been cleared since.
    if (count == 0) {
        return std::uint32_t{SS_NO_ADAPTERS} << 8;
    }
    // Status in bits 8 to 15, adapter count in the low byte.
    return std::uint32_t{SS_COMP} << 8 | count;
}

std::uint32_t PassThroughSendCommand(void* request) {
    if (request == nullptr) {
        return SS_ERR;
    }
    auto* header = static_cast<SRB_Header*>(request);
    // The command code in the common header tells which block type the untyped pointer refers to;
    // a wrong code would make a handler read the wrong layout.
    switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
        return PassThroughHaInquiry(*static_cast<SRB_HAInquiry*>(request));
    case SC_GET_DEV_TYPE:
        return PassThroughGetDeviceType(*static_cast<SRB_GDEVBlock*>(request));
    case SC_EXEC_SCSI_CMD:
        return PassThroughExecScsiCommand(*static_cast<SRB_ExecSCSICmd*>(request), false);
    default:
        header->SRB_Status = SS_ERR;
        return SS_ERR;
    }
}

// Opens the drive's device ahead of the first command. A failed open leaves kInvalidDevice in the
// slot, so the next command tries again.
void OpenSlotDevice(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    const int index = FindDriveSlot(adapter, target, lun);
    if (index < 0) {
        return;
    }
    DriveLetterSlot& slot = State().table.slots[index];
    if (slot.device == kInvalidDevice) {
        slot.device = OpenDriveDevice(index);
    }
}

std::uint8_t GetDriveLetterIndex(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    const int index = FindDriveSlot(adapter, target, lun);
    // Zero cannot be mistaken for a drive, because the scan begins at index 2 (C:).
    return index < 0 ? 0 : State().table.slots[index].letterIndex;
}

const DriveLetterTable& PassThroughTable() {
    return State().table;
}
bool PassThroughReady() {
    return State().ready;
}
bool PassThroughHasDrives() {
    return State().hasDrives;
}

} // namespace kv::device
