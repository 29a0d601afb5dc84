/*
 * Chooses a SCSI manager and routes requests to it through two function pointers in one static
 * record. ControlScsiManager drives the change: a load tries the built-in pass-through manager
 * where the system and the caller allow it, then the ASPI library, and installs stubs if that
 * fails too. An unload of the library empties the pointers, and the two public entry functions
 * then answer as if no manager existed. Loads and unloads must alternate, since a repeated one is
 * refused.
 */
#include "device/scsi_manager.h"

#include "device/device_log.h"
#include "device/device_state.h"
#include "device/manager_state.h"
#include "device/ntspti.h"
#include "platform/platform.h"

namespace kv::device {

namespace detail {
// Unlocked: the process-wide entry lock guards it (see device/manager_state.h).
ManagerState& Manager() {
    static ManagerState state;
    return state;
}
} // namespace detail

using detail::Manager;
using kv::platform::OsVersion;
using kv::platform::PlatformFamily;

std::int32_t GetOsClass() {
    auto* version = kv::platform::Current().version;
    OsVersion os;
    // The second form of the query is tried only if the first fails; when neither answers, the
    // class is 0 and the system does not count as NT.
    if (version == nullptr || (!version->QueryVersion(true, os) && !version->QueryVersion(false, os))) {
        return 0;
    }
    switch (os.family) {
    case PlatformFamily::Windows9x: {
        if (os.major != 4) {
            return 0;
        }
        // The letter is the second character, after a blank, as in " C". The size test covers an
        // empty or one-character string.
        const char second = os.servicePack.size() > 1 ? os.servicePack[1] : '\0';
        if (os.minor == 0) {
            return second == 'C' ? 1 : 0;
        }
        if (os.minor == 10) {
            return second == 'A' ? 2 : 0;
        }
        return os.minor == 90 ? 3 : 0;
    }
    case PlatformFamily::NT:
        if (os.major <= 4) {
            return 4;
        }
        if (os.major == 5 && os.minor == 0) {
            return 5;
        }
        // 5.1 and every later NT version offer SCSI pass-through on drive
        // letters; leaving them out would refuse the built-in manager on
        // every current system.
        return 6;
    default:
        return 0;
    }
}

bool IsNtClass() {
    return GetOsClass() >= kOsClassNtFirst;
}

std::uint32_t NoManagerAdapterInfo() {
    return std::uint32_t{SS_NO_ASPI} << 8;
}

std::uint32_t NoManagerSendCommand(void* srb) {
    if (srb != nullptr) {
        // The status goes into the block as well as the return value, so a caller that looks only
        // at the block sees the refusal too.
        static_cast<SRB_Header*>(srb)->SRB_Status = SS_NO_ASPI;
    }
    return SS_NO_ASPI;
}

namespace {

// With stubs installed HasSendCommandEntry is true, unlike after a library unload, where the
// pointers are empty.
void InstallStubs() {
    auto& manager = Manager();
    manager.getSupportInfo = &NoManagerAdapterInfo;
    manager.sendCommand = &NoManagerSendCommand;
    manager.kind = ActiveManager::Stubs;
}

// Changes the manager record only when both symbols are found; otherwise the library is freed
// again and the stubs go in. With both symbols missing, the error names the support-info entry.
bool LoadAspiLibrary() {
    auto& manager = Manager();
    auto* libraries = kv::platform::Current().libraries;
    const kv::platform::LibraryHandle library = libraries->Load(kAspiLibraryName);
    if (library == 0) {
        SetDeviceLastError(deverr::kLibraryNotFound);
        InstallStubs();
        return false;
    }
    void* supportInfo = libraries->Symbol(library, kGetSupportInfoSymbol);
    void* sendCommand = libraries->Symbol(library, kSendCommandSymbol);
    if (supportInfo == nullptr || sendCommand == nullptr) {
        SetDeviceLastError(supportInfo == nullptr ? deverr::kNoSupportInfoEntry
                                                  : deverr::kNoSendCommandEntry);
        libraries->Free(library);
        InstallStubs();
        return false;
    }
    manager.library = library;
    manager.getSupportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(supportInfo);
    manager.sendCommand = reinterpret_cast<SendASPI32CommandFn>(sendCommand);
    manager.kind = ActiveManager::AspiLibrary;
    manager.managerUsable = 1;
    return true;
}

} // namespace

bool LoadManager(std::int32_t useExternalAspi) {
    auto& manager = Manager();
    // The order of the tests matters: drives are scanned only on an NT-class system and when the
    // external library was not asked for. A scan that finds nothing falls through to the library.
    if (useExternalAspi == 0 && IsNtClass() && InitPassThrough() > 0) {
        manager.getSupportInfo = &PassThroughAdapterInfo;
        manager.sendCommand = &PassThroughSendCommand;
        manager.kind = ActiveManager::PassThrough;
        manager.managerUsable = 1;
        return true;
    }
    return LoadAspiLibrary();
}

void UnloadManager(std::int32_t useExternalAspi) {
    auto& manager = Manager();
    manager.managerUsable = 0;
    if (IsNtClass() && useExternalAspi == 0) {
        ShutdownPassThrough();
    }
    // Tested apart from the flag, because a load with flag 0 may have ended up with the library
    // when no drive was found.
    if (manager.library != 0) {
        // Neither the library's entry points nor the stubs: the audio reads
        // notice the empty entry and ask for a reload.
        manager.getSupportInfo = nullptr;
        manager.sendCommand = nullptr;
        manager.kind = ActiveManager::None;
        // The pointers are emptied before this call so that none leads into unloaded code. The
        // withdrawn requests are released only after it, while the library can no longer write to
        // them.
        kv::platform::Current().libraries->Free(manager.library);
        manager.library = 0;
        detail::ReleaseWithdrawnRequests();
    }
}

std::int32_t ControlScsiManager(std::int32_t mode, std::int32_t useExternalAspi) {
    // The attached writer ends each line with CR LF.
    WriteDeviceLogLine("Extended Log Start");
    auto& manager = Manager();
    switch (mode) {
    case 0:
        if (manager.managerActive == 0) {
            return 0;
        }
        UnloadManager(useExternalAspi);
        manager.managerActive = 0;
        manager.managerUsable = 0;
        return 1;
    case 1:
        if (manager.managerActive == 1) {
            return 0;
        }
        manager.managerUsable = 0;
        // A load that found no drives and no library leaves the scan marked as done. Without this
        // line, the next attempt would get 0 from InitPassThrough and miss a drive connected
        // since.
        detail::ClearPassThroughReady();
        // After a failure the manager stays inactive, so mode 1 can be tried again; the stubs
        // answer requests until then.
        if (!LoadManager(useExternalAspi)) {
            return 0;
        }
        manager.managerActive = 1;
        return 1;
    case 2:
    case 3:
        return 1;
    default:
        return 0;
    }
}

std::int32_t IsManagerUsable() {
    return IsNtClass() ? 1 : Manager().managerUsable;
}

std::uint32_t GetASPI32SupportInfo() {
    auto* entry = Manager().getSupportInfo;
    return entry != nullptr ? entry() : NoManagerAdapterInfo();
}

std::uint32_t SendASPI32Command(void* srb) {
    auto* entry = Manager().sendCommand;
    // An empty entry (library unloaded) answers as if no manager were there
    // instead of calling through nothing.
    return entry != nullptr ? entry(srb) : NoManagerSendCommand(srb);
}

bool HasSendCommandEntry() {
    return Manager().sendCommand != nullptr;
}

ActiveManager CurrentManager() {
    return Manager().kind;
}
bool ManagerActive() {
    return Manager().managerActive != 0;
}
void SetManagerUsable(bool usable) {
    Manager().managerUsable = usable ? 1 : 0;
}

} // namespace kv::device
