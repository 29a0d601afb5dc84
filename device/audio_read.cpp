#include "device/audio_read.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device/aspi.h"
#include "device/audio_scans.h"
#include "device/command_blocks.h"
#include "device/completion.h"
#include "device/device_log.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/scsi_manager.h"

namespace kv::device {
namespace {

constexpr int kTestReadsPerType = 3;

// Read types in the order the detection tries them (READ(6) is not tried).
constexpr std::uint8_t kDetectionOrder[] = {readtype::kAtapi2,  readtype::kAtapi1, readtype::kRead10_2,
                                            readtype::kRead10,  readtype::kReadD8, readtype::kReadD4,
                                            readtype::kReadD4_1};

std::int64_t FrameBytes(const ReadBlock& block) {
    return std::int64_t{block.numFrames} * kFrameBytes;
}

// The frames asked for must fit the block; a negative count fits nothing.
bool BlockHoldsFrames(const ReadBlock& block) {
    return block.numFrames >= 0 && FrameBytes(block) <= std::int64_t{block.bufferSize};
}

// Sends MODE SELECT(6) with byte 1 and the declared parameter list length
// given, and the whole of list as its data.
template <std::size_t N>
std::int32_t SendModeSelect(const CdHandleRecord& record, std::uint8_t byte1, std::uint8_t declaredLength,
                            std::array<std::uint8_t, N> list, std::uint8_t flags = 0) {
    return ExecuteScsiRequest(RequestFor(record, flags, BuildModeSelect6(byte1, declaredLength), list.data(),
                                         static_cast<std::uint32_t>(list.size())));
}

// The handle's record when the handle is good and the block can hold the
// frames it asks for; nullptr (with the error recorded) otherwise.
CdHandleRecord* CheckHandleAndBlock(CdHandle handle, const ReadBlock& block) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return nullptr;
    }
    if (!BlockHoldsFrames(block)) {
        SetDeviceLastError(deverr::kBufferTooSmall);
        return nullptr;
    }
    return record;
}

// The checks every command read starts with; nullptr means the read fails.
CdHandleRecord* BeginRead(const char* checkText, CdHandle handle, const ReadBlock& block) {
    WriteDeviceLogLine(checkText);
    if (!HasSendCommandEntry()) {
        WriteDeviceLogLine("Pointer error!");
        SetManagerUsable(false);
        return nullptr;
    }
    SetManagerUsable(true);
    WriteDeviceLogLine("Success");
    return CheckHandleAndBlock(handle, block);
}

// Reads into the block (length bytes at most); when the command succeeds
// and moved every frame asked for, they count as delivered.
std::int32_t SendRead(const CdHandleRecord& record, const CommandBlock& cdb, ReadBlock& block,
                      std::uint32_t length, bool logSteps = false) {
    ScsiRequest request = RequestFor(record, SRB_DIR_IN, cdb, block.data(), length);
    request.logSteps = logSteps;
    // Fewer bytes than the frames asked for leave stale bytes in the block:
    // a failed read, never audio.
    request.requiredBytes = static_cast<std::uint32_t>(FrameBytes(block));
    const std::int32_t result = ExecuteScsiRequest(request);
    if (result == kResultOk) {
        block.bytesRead = static_cast<std::int32_t>(FrameBytes(block));
        block.dataOffset = 0;
        block.status = 1;
    }
    return result;
}

std::uint32_t BufferLength(const ReadBlock& block) {
    return static_cast<std::uint32_t>(block.bufferSize);
}

} // namespace

std::int32_t ReadCDAudioLBA(CdHandle handle, ReadBlock& block) {
    WriteDeviceLogLine("ReadCDAudioLBA");
    if (handle >= 1 && handle <= kHandleSlots) {
        WriteDeviceLogLine("Check Handles");
        CdHandleRecord* record = FindHandle(handle);
        if (record != nullptr) {
            WriteDeviceLogLine("Success");
            return record->readRoutine(handle, block);
        }
    }
    SetDeviceLastError(deverr::kBadHandle);
    return kResultFailed;
}

std::int32_t ReadCDAudioLBA_ATAPI(CdHandle handle, ReadBlock& block) {
    CdHandleRecord* record = BeginRead("ReadCDAudioLBA_ATAPI. Check Pointer...", handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    return SendRead(*record, BuildReadCd(block.startFrame, block.numFrames, TrailerByte(record->readType)),
                    block, BufferLength(block), /*logSteps=*/true);
}

std::int32_t ReadCDAudioLBA_D4(CdHandle handle, ReadBlock& block) {
    CdHandleRecord* record = BeginRead("ReadCDAudioLBA_D4. Check Pointer...", handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    if (record->readPrepared == 0) {
        // Drives that need neither still read; results are not consulted.
        PauseAudio(handle, 1);
        if (record->readType == readtype::kReadD4_1) {
            PrepareReadD4_1(handle);
        }
        record->readPrepared = 1;
    }
    return SendRead(*record, BuildReadD4(block.startFrame, block.numFrames), block, BufferLength(block));
}

std::int32_t ReadCDAudioLBA_D8(CdHandle handle, ReadBlock& block) {
    CdHandleRecord* record = BeginRead("ReadCDAudioLBA_D8. Check Pointer...", handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    if (record->readPrepared == 0) {
        PauseAudio(handle, 1);
        record->readPrepared = 1;
    }
    // This command transfers exactly the frames asked for.
    const auto length = static_cast<std::uint32_t>(FrameBytes(block));
    return SendRead(*record, BuildReadD8(block.startFrame, block.numFrames), block, length);
}

std::int32_t ReadCDAudioLBA_READ10(CdHandle handle, ReadBlock& block) {
    CdHandleRecord* record = BeginRead("ReadCDAudioLBA_READ10. Check Pointer...", handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    if (record->readPrepared == 0) {
        const std::int32_t prepared =
            record->readType == readtype::kRead10_2 ? PrepareRead10_2(handle) : PrepareRead10(handle);
        if (prepared != kResultOk) {
            return kResultFailed;
        }
        record->readPrepared = 1;
    }
    return SendRead(*record, BuildRead10(record->lun, block.startFrame, block.numFrames), block,
                    BufferLength(block));
}

std::int32_t ReadCDAudioLBA_ANY(CdHandle handle, ReadBlock& block) {
    WriteDeviceLogLine("ReadCDAudioLBA_ANY");
    CdHandleRecord* record = CheckHandleAndBlock(handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    std::int32_t result = kResultFailed;
    for (const std::uint8_t type : kDetectionOrder) {
        // A READ(10) type's restore is dropped unrun when moving on.
        record->readType = type;
        record->readRoutine = ReadRoutineFor(type);
        record->restoreRoutine = nullptr;
        record->readPrepared = 0;
        for (int attempt = 0; attempt < kTestReadsPerType; ++attempt) {
            result = TestReadCDAudio(handle, block);
            if (result == kResultOk) {
                return kResultOk;
            }
        }
    }
    record->readType = readtype::kAny;
    record->readRoutine = &ReadCDAudioLBA_ANY;
    return result;
}

std::int32_t TestReadCDAudio(CdHandle handle, ReadBlock& block) {
    WriteDeviceLogLine("Test read CD Audio");
    CdHandleRecord* record = CheckHandleAndBlock(handle, block);
    if (record == nullptr) {
        return kResultFailed;
    }
    std::memset(block.data(), kFillByte, static_cast<std::size_t>(FrameBytes(block)));
    const std::int32_t result = record->readRoutine(handle, block);
    if (result != kResultOk) {
        return result;
    }
    // Scan what the read says it delivered, never beyond the buffer.
    const std::int64_t begin = std::clamp<std::int64_t>(block.dataOffset, 0, block.bufferSize);
    const std::int64_t end =
        std::clamp<std::int64_t>(begin + std::max(block.bytesRead, 0), begin, block.bufferSize);
    return HasFillRun(block.data(), begin, end) ? kResultFailed : kResultOk;
}

std::int32_t PrepareRead10(CdHandle handle) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    const std::int32_t result = SendModeSelect(*record, 0x00, 0x0C, Read10ModeList());
    if (result == kResultOk) {
        record->restoreRoutine = &RestoreBlockLength;
    }
    return result;
}

std::int32_t PrepareRead10_2(CdHandle handle) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    if (SendModeSelect(*record, 0x10, 0x14, Read10_2FirstModeList()) != kResultOk ||
        SendModeSelect(*record, 0x10, 0x14, Read10_2SecondModeList()) != kResultOk) {
        return kResultFailed;
    }
    record->restoreRoutine = &RestoreBlockLength;
    return kResultOk;
}

std::int32_t PrepareReadD4_1(CdHandle handle) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    // The block declares 8 parameter bytes while the buffer holds 12.
    return SendModeSelect(*record, 0x10, 0x08, ReadD4_1ModeList());
}

std::int32_t RestoreBlockLength(CdHandle handle) {
    CdHandleRecord* record = CheckHandle(handle);
    if (record == nullptr) {
        return kResultFailed;
    }
    record->readPrepared = 0;
    return SendModeSelect(*record, 0x00, 0x0C, RestoreModeList(), SRB_ENABLE_RESIDUAL_COUNT);
}

} // namespace kv::device
