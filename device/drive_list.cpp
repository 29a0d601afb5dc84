/*
 * Finds CD drives by asking the active manager about every address in turn, and reads their
 * identification with INQUIRY. EnumerateCdDrives takes the adapter count from GetHostAdapterCount,
 * probes each target and LUN with a device type request, and has InquireDrive complete the entry
 * of each CD drive found. The manager must therefore be in place before the list is built.
 */
#include "device/drive_list.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "device/aspi.h"
#include "device/completion.h"
#include "device/device_state.h"
#include "device/ntspti.h"
#include "device/scsi_manager.h"

namespace kv::device {
namespace {

constexpr std::uint8_t kInquiryLength = 100;

template <std::size_t N> void CopyText(char (&to)[N], const std::uint8_t* from, std::size_t length) {
    static_assert(N > 0);
    // Leaves room for the terminator: 8 vendor bytes fit a char[9] whole, and a longer source
    // would be cut to N - 1.
    const std::size_t n = length < N - 1 ? length : N - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

std::int32_t GetHostAdapterCount() {
    const std::uint32_t info = GetASPI32SupportInfo();
    // The manager packs its status in bits 8 to 15 and the adapter count in bits 0 to 7, so 0x0102
    // means SS_COMP with two adapters.
    const auto status = static_cast<std::uint8_t>(info >> 8);
    if (status == SS_COMP || status == SS_NO_ADAPTERS) {
        return static_cast<std::int32_t>(info & 0xFF);
    }
    RecordRequestFailure(status);
    // A negative count also makes the adapter loop in EnumerateCdDrives run zero times, leaving an
    // empty list.
    return -1;
}

std::int32_t GetDeviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                           std::uint8_t& deviceType) {
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    if (SendASPI32Command(&srb) == SS_COMP) {
        deviceType = srb.SRB_DeviceType;
        return 1;
    }
    deviceType = DTYPE_UNKNOWN;
    return 0;
}

std::int32_t InquireDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, DriveEntry& entry) {
    // All changes go to a copy that is stored back only after the INQUIRY succeeds, which is how a
    // failure leaves the caller's entry unchanged.
    DriveEntry work = entry;
    std::memset(work.vendor, 0, sizeof work.vendor);
    std::memset(work.product, 0, sizeof work.product);
    std::memset(work.revision, 0, sizeof work.revision);
    std::memset(work.rootPath, 0, sizeof work.rootPath);

    std::array<std::uint8_t, kInquiryLength> data{};
    ScsiRequest request;
    request.adapter = adapter;
    request.target = target;
    request.lun = lun;
    request.flags = SRB_DIR_IN;
    request.cdb = BuildInquiry(kInquiryLength);
    request.buffer = data.data();
    request.bufferLength = kInquiryLength;
    if (ExecuteScsiRequest(request) != kResultOk) {
        return kResultFailed;
    }
    // Bytes a short answer did not deliver stay zero, ending the texts early.
    CopyText(work.vendor, data.data() + 8, 8);
    CopyText(work.product, data.data() + 16, 16);
    CopyText(work.revision, data.data() + 32, 4);

    if (IsNtClass()) {
        // Letters A and B are never scanned, so index 0 means no letter.
        const std::uint8_t letter = GetDriveLetterIndex(adapter, target, lun);
        if (letter != 0 && letter < 26) {
            // Letter index 3, for example, gives "D:\".
            std::snprintf(work.rootPath, sizeof work.rootPath, "%c:\\", static_cast<char>('A' + letter));
        }
    }
    // The longest result is 46 characters: texts of 8, 16 and 4, up to 11 for the address, and 7
    // of punctuation. It fits name with its terminator.
    std::snprintf(work.name, sizeof work.name, "%s, %s v%s (%d:%d:%d)", work.vendor, work.product,
                  work.revision, adapter, target, lun);
    entry = work;
    return kResultOk;
}

std::int32_t EnumerateCdDrives(DriveList& list) {
    // Saved first because the memset covers the whole structure, this byte included.
    const std::uint8_t reserved = list.reserved;
    std::memset(&list, 0, sizeof list);
    list.reserved = reserved;

    const std::int32_t adapters = GetHostAdapterCount();
    for (std::int32_t adapter = 0; adapter < adapters; ++adapter) {
        SRB_HAInquiry inquiry{};
        inquiry.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<std::uint8_t>(adapter);
        SendASPI32Command(&inquiry);
        if (inquiry.SRB_Status != SS_COMP) {
            continue;
        }
        // Byte 3 of HA_Unique is the number of targets the adapter supports; an adapter that
        // leaves it 0 is scanned for 8.
        const int targets = inquiry.HA_Unique[3] == 0 ? 8 : inquiry.HA_Unique[3];
        for (int target = 0; target < targets; ++target) {
            for (int lun = 0; lun < 8; ++lun) {
                SRB_GDEVBlock device{};
                device.SRB_Cmd = SC_GET_DEV_TYPE;
                device.SRB_HaId = static_cast<std::uint8_t>(adapter);
                device.SRB_Target = static_cast<std::uint8_t>(target);
                device.SRB_Lun = static_cast<std::uint8_t>(lun);
                SendASPI32Command(&device);
                if (device.SRB_Status != SS_COMP || device.SRB_DeviceType != DTYPE_CDROM) {
                    continue;
                }
                // The list holds eight drives; further ones are not listed.
                if (list.count >= kMaxDrives) {
                    return 1;
                }
                DriveEntry& entry = list.entries[list.count];
                entry.adapter = static_cast<std::uint8_t>(adapter);
                entry.target = static_cast<std::uint8_t>(target);
                entry.lun = static_cast<std::uint8_t>(lun);
                std::memset(entry.name, 0, sizeof entry.name);
                // The result is not needed: a drive that fails INQUIRY is still listed by its
                // address, with the texts left empty by the initial memset.
                InquireDrive(entry.adapter, entry.target, entry.lun, entry);
                ++list.count;
            }
        }
    }
    return 1;
}

} // namespace kv::device
