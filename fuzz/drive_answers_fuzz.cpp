// A drive whose every answer the input scripts: OS failures, CHECK
// CONDITION with any sense, any number of data bytes and any residual, for
// every command the device layer sends (INQUIRY at the scan, READ TOC, READ
// TRACK INFORMATION, TEST UNIT READY, MODE SELECT, the audio reads), under
// the built-in manager or the ASPI library module. The texts, tables and
// blocks the layer hands up stay within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "component/refresh.h"
#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/device_log.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/scsi_manager.h"
#include "fuzz/fuzz_support.h"
#include "metadata/disc_id.h"
#include "platform/virtual/test_platform.h"

namespace {

class ScriptedDrive : public kv::platform::DriveBackend {
public:
    explicit ScriptedDrive(kv::fuzz::InputReader& script) : script_(script) {}
    kv::platform::ScsiAddress Address() const override { return {}; }
    std::uint32_t Open(kv::platform::DeviceAccess) override { return kv::platform::syserr::kSuccess; }

    // Each answer: a control byte, then sense, a byte count, the bytes and a
    // residual as the control byte asks. A used-up script answers GOOD with
    // no data, so that no loop can wait on the input.
    kv::platform::PassThroughResult Execute(const kv::platform::PassThroughRequest& request) override {
        kv::platform::PassThroughResult result;
        const std::uint8_t control = script_.Byte();
        if ((control & 0x07) == 0x07) {
            static constexpr std::uint32_t kErrors[] = {
                kv::platform::syserr::kNotReady,           kv::platform::syserr::kSemTimeout,
                kv::platform::syserr::kMediaChanged,       kv::platform::syserr::kIoDevice,
                kv::platform::syserr::kDeviceNotConnected, kv::platform::syserr::kInvalidParameter};
            result.systemError = kErrors[script_.Byte() % std::size(kErrors)];
            return result;
        }
        result.osSuccess = true;
        if ((control & 0x08) != 0) {
            result.scsiStatus = kv::platform::kScsiStatusCheckCondition;
            result.senseLength = static_cast<std::uint8_t>(script_.Byte() % (result.sense.size() + 1));
            const auto sense = script_.Bytes(result.senseLength);
            std::memcpy(result.sense.data(), sense.data(), sense.size());
        } else if ((control & 0x30) == 0x30) {
            result.scsiStatus = script_.Byte(); // BUSY, RESERVATION CONFLICT, nonsense
        }
        std::size_t sent = 0;
        if (request.direction == kv::platform::DataDirection::In && request.data != nullptr) {
            const std::size_t want = (control & 0x40) != 0 ? request.dataLength : script_.U16();
            const auto bytes = script_.Bytes(want < request.dataLength ? want : request.dataLength);
            std::memcpy(request.data, bytes.data(), bytes.size());
            sent = bytes.size();
        }
        result.residual =
            (control & 0x80) != 0 ? script_.U32() : request.dataLength - static_cast<std::uint32_t>(sent);
        return result;
    }

    std::optional<kv::platform::Msf> TrackLength(int) override {
        if (script_.Flag()) {
            return std::nullopt;
        }
        return kv::platform::Msf{script_.Byte(), script_.Byte(), script_.Byte()};
    }

private:
    kv::fuzz::InputReader& script_;
};

bool Terminated(const char* text, std::size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* tp = new kv::platform::TestPlatform;
    static const bool quiet = [] {
        kv::device::SetDeviceLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    kv::fuzz::InputReader in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::uint8_t readType = (mode & 0x7F) % 10;
    // The ASPI library module translates the same answers on its own path.
    const std::int32_t useExternalAspi = (mode & 0x80) != 0 ? 1 : 0;
    const std::int32_t trackCount = in.Byte();
    const std::int32_t frames = in.Byte() % 28 + 1;
    const std::int32_t startFrame = static_cast<std::int32_t>(in.U32() & 0x00FFFFFF);

    auto drive = std::make_shared<ScriptedDrive>(in);
    const char letter = tp->devices().Attach(drive);
    if (kv::device::ControlScsiManager(1, useExternalAspi) == 1) {
        kv::device::DriveList list{};
        kv::device::EnumerateCdDrives(list);
        if (list.count > kv::device::kMaxDrives) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < list.count; ++i) {
            const auto& entry = list.entries[i];
            if (!Terminated(entry.name, sizeof entry.name) ||
                !Terminated(entry.vendor, sizeof entry.vendor) ||
                !Terminated(entry.product, sizeof entry.product) ||
                !Terminated(entry.revision, sizeof entry.revision) ||
                !Terminated(entry.rootPath, sizeof entry.rootPath)) {
                __builtin_trap();
            }
        }

        kv::device::HandleRequest request{};
        request.requestSize = kv::device::kHandleRequestSize;
        request.requestTag = kv::device::kHandleRequestTag;
        request.readType = readType;
        if (list.count > 0) {
            request.adapter = list.entries[0].adapter;
            request.target = list.entries[0].target;
            request.lun = list.entries[0].lun;
        }
        const kv::device::CdHandle handle = kv::device::OpenCdHandle(&request);
        if (handle != kv::device::kNoHandle) {
            kv::device::TocRecord toc{};
            if (kv::device::ReadToc(handle, toc) == 1) {
                kv::component::TrackTable table;
                kv::component::BuildTrackTable(toc, table);
            }
            kv::metadata::DiscIdRecord record;
            kv::metadata::ComputeDiscId(handle, record);
            kv::metadata::ComputeIniDiscId(handle);
            kv::device::GetDiscType(handle, trackCount);
            kv::device::TestUnitReady(handle);
            kv::device::SetCdSpeed(handle, 176 * 8);

            auto block = kv::device::AllocateReadBlock(frames);
            block->startFrame = startFrame;
            block->numFrames = frames;
            if (kv::device::ReadCDAudioLBA(handle, *block) == 1) {
                if (block->bytesRead < 0 || block->dataOffset < 0 ||
                    static_cast<std::int64_t>(block->dataOffset) + block->bytesRead > block->bufferSize) {
                    __builtin_trap(); // the audio handed up lies within the block
                }
            }
            kv::device::CloseCdHandle(handle);
        }
        kv::device::ControlScsiManager(0, useExternalAspi);
    }
    kv::device::ResetDeviceLayer();
    tp->devices().Detach(letter);
    return 0;
}
