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

#include "core/refresh.h"
#include "device/audio_read.h"
#include "device/cd_handle.h"
#include "device/device_log.h"
#include "device/device_state.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/scsi_manager.h"
#include "fuzz/scripted_drive.h"
#include "metadata/disc_id.h"
#include "platform/virtual/test_platform.h"

namespace {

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

    auto drive = std::make_shared<kv::fuzz::ScriptedDrive>(in);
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
