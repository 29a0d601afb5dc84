/*
 * Runs the lifecycle and the shared device services of one component object, all working on its
 * single state_ record. Opening loads the SCSI manager, lists the drives, selects drive number 1
 * if there is one, sets defaults here and in the CDDB client, and arms the media timer. Closing
 * stops the timer and gives up the handles before the manager they were opened under. Members come
 * in through EnterMember, which opens a closed driver on demand and may turn the caller away.
 * CheckManager can replace both manager and handle, so the handle has to be read from state_ after
 * that call, not kept from before it.
 */
#include "core/component_core.h"

#include <cstring>

#include "automation/activation.h"
#include "automation/connection.h"
#include "automation/errorinfo.h"
#include "core/cddb_settings.h"
#include "core/errors.h"
#include "core/media_monitor.h"
#include "core/settings.h"
#include "device/cd_handle.h"
#include "device/drive_commands.h"
#include "device/drive_list.h"
#include "device/scsi_manager.h"
#include "interface/vantaro2_ids.h"

namespace kv::component {
namespace {

constexpr std::int32_t kLoadManager = 1;
constexpr std::int32_t kUnloadManager = 0;

using metadata::kDefaultCddbAgentName;
using metadata::kDefaultCddbCgiScript;
using metadata::kDefaultCddbPort;
using metadata::kDefaultCddbServer;
using metadata::kDefaultCddbStoreResults;
using metadata::kDefaultCddbUserEmail;
// Goes only into state_.cddbTimeOut: SetCddbOption has no option number for a timeout, and the
// client's own timeOut is set by every query.
constexpr std::int32_t kDefaultCddbTimeOut = 4000;

} // namespace

// log_ is built on state_, so the level is stored there before the log opens and the first lines
// are written.
ComponentCore::ComponentCore() {
    state_.logLevel = DiagnosticLog::ReadLogLevel();
    log_.OpenLog();
    LogText("Vantaro Constructor");
    LogText("Vantaro Constructor end");
    LogBlank();
}

// DriverClose writes log lines of its own, so it has to run before CloseLog.
ComponentCore::~ComponentCore() {
    LogText("Vantaro Destructor start");
    if (state_.isOpen == 1) {
        DriverClose();
    }
    LogText("Vantaro Destructor end");
    log_.CloseLog();
    state_.isOpen = 0;
    // No later tick may reach this object, whatever its state.
    ForgetInstance(*this);
    // The connection point is not owned here, so it must still be alive at this moment, or have
    // been cleared with SetEventPoint(nullptr).
    if (eventPoint_ != nullptr) {
        eventPoint_->DisconnectAll();
    }
}

// The code is recorded first, so lastError is right even when no error info can be built. NOERRORS
// returns before the thread's error info is touched; whatever was set there earlier stays.
Hresult ComponentCore::ReportError(std::int32_t code) {
    state_.lastError = code;
    if (code == NOERRORS) {
        return automation::S_OK;
    }
    const ErrorEntry& entry = LookupError(code);
    automation::ComPtr<automation::ICreateErrorInfo> create;
    if (automation::Succeeded(automation::CreateErrorInfo(create.Put())) && create) {
        create->SetGUID(IID_IVantaro2);
        // The source is the ProgID the registry names for the class; none
        // when the class is not registered.
        automation::Bstr source;
        if (automation::Succeeded(automation::ProgIDFromCLSID(CLSID_Vantaro2, source.Put())) &&
            source.Get()) {
            create->SetSource(source.Get());
        }
        // SetDescription takes a pointer to writable, NUL-terminated text, which the local copy
        // provides.
        std::u16string description(entry.description);
        create->SetDescription(description.data());
        automation::ComPtr<automation::IErrorInfo> info;
        if (automation::Succeeded(create.As(automation::IID_IErrorInfo, info))) {
            automation::SetErrorInfo(0, info.Get());
        }
    }
    // The code's own HRESULT is returned whether or not the error info above could be created and
    // set.
    return static_cast<Hresult>(entry.hresult);
}

void ComponentCore::OpenIfClosed() {
    if (state_.isOpen == 0) {
        DriverOpen();
    }
}

// The order runs first, then the tests, so the driver is already open when operationInProgress and
// mediaChangePending are looked at. That matters because DriverOpen clears both: a flag left over
// from a closed driver does not turn the member away.
std::optional<Hresult> ComponentCore::EnterMember(const MemberEntry& entry) {
    auto logEntry = [&] {
        if (entry.line.empty()) {
            return;
        }
        // Tests whether a number was given, not its value, so a number of 0 is logged too.
        if (entry.number) {
            LogTextNumber(entry.line, *entry.number);
        } else {
            LogText(entry.line);
        }
    };
    switch (entry.order) {
    // With no drive present DriverOpen records INPDRIVER. This order resets lastError before the
    // open, so the code survives; LogOpenReset and OpenResetLog reset it afterwards and leave
    // NOERRORS.
    case EntryOrder::LogResetOpen:
        logEntry();
        state_.lastError = NOERRORS;
        OpenIfClosed();
        break;
    case EntryOrder::LogOpenReset:
        logEntry();
        OpenIfClosed();
        state_.lastError = NOERRORS;
        break;
    case EntryOrder::OpenResetLog:
        OpenIfClosed();
        state_.lastError = NOERRORS;
        logEntry();
        break;
    // With the driver already open, lastError keeps the outcome of the previous member; only an
    // open made here can change it.
    case EntryOrder::LogOpen:
        logEntry();
        OpenIfClosed();
        break;
    }
    // The sequence of the tests decides the answer when both flags are 1. With busyWhilePending
    // set, QuietBeforePending answers S_OK, while QuietAfterPending is stopped by the pending test
    // and answers BUSY. The quiet answers leave lastError as the switch above left it; BUSY is
    // recorded there.
    const bool inProgress = state_.operationInProgress == 1;
    if (inProgress && entry.inProgress == InProgressTest::BusyBeforePending) {
        return ReportError(BUSY);
    }
    if (inProgress && entry.inProgress == InProgressTest::QuietBeforePending) {
        return automation::S_OK;
    }
    if (entry.busyWhilePending && state_.mediaChangePending == 1) {
        return ReportError(BUSY);
    }
    if (inProgress && entry.inProgress == InProgressTest::BusyAfterPending) {
        return ReportError(BUSY);
    }
    if (inProgress && entry.inProgress == InProgressTest::QuietAfterPending) {
        return automation::S_OK;
    }
    return std::nullopt;
}

// Answers S_OK even when no drive is found; a caller learns of that from lastError, which then
// holds INPDRIVER. The remaining defaults are set in that case too.
Hresult ComponentCore::DriverOpen() {
    // Moved on before any handle or manager is given up, so a grab that compares epochs after an
    // event can tell that its handle is gone.
    ++driverEpoch_;
    // A timer still armed (by a grab that ended after its driver was closed
    // under it) would otherwise be forgotten and outlive a later DriverClose.
    StopMediaTimer();
    if (state_.isOpen == 1) {
        // A second open would leave the drive's handle slot and the loaded
        // manager behind, and the drive could not be opened again; let them
        // go first.
        if (state_.cdHandle != 0) {
            device::CloseCdHandle(state_.cdHandle);
        }
        if (state_.managerLoaded == 1) {
            // Has to come before useExternalAspi is reset to 0 further down, as the unload passes
            // that flag along.
            device::ControlScsiManager(kUnloadManager, state_.useExternalAspi);
        }
    }

    LogText("Driver Open Method Start");
    LogText("Get Heap pointer...");

    LogText("Set internal variables");
    state_.driveIndex = 0;
    state_.driveCount = 0;
    SetText(state_.driveName, "");
    state_.trackIndex = 0;
    state_.trackCount = 0;
    state_.readType = CDRT_ANY;
    state_.driveSpeed = 32;
    state_.cdHandle = 0;
    // LoadScsiManager returns at once unless this is 0, so after a second open nothing would be
    // loaded without the reset.
    state_.managerLoaded = 0;
    state_.mciOpen = 0;
    state_.useExternalAspi = 0;

    LogText("Load SCSI Manager, external ASPI = FALSE");
    LoadScsiManager();
    // Set before a drive is selected, so that an OpenIfClosed reached from there finds the driver
    // open and does not start DriverOpen again.
    state_.isOpen = 1;

    LogText("Get Drive list");
    std::memset(&state_.driveList, 0, sizeof(state_.driveList));
    device::EnumerateCdDrives(state_.driveList);
    state_.driveCount = state_.driveList.count;
    LogTextNumber("Found Drives: ", state_.driveCount);

    state_.noAutoMediaCheck = 0;
    if (state_.driveCount == 0) {
        state_.lastError = INPDRIVER;
    } else {
        state_.lastError = NOERRORS;
        LogText("Set curent Drive num in 1");
        SelectDriveNum(*this, 1);
    }

    LogText("Set CDDB default parameters");
    SetText(state_.cddbServerAddress, kDefaultCddbServer);
    SetText(state_.cddbCgiScript, kDefaultCddbCgiScript);
    // state_ keeps the plain text, while the client's copy is plus-encoded by SetCddbOption:
    // "vantaro@localhost" is held there as "vantaro+localhost", and "KestVantaro 2.01" as
    // "KestVantaro+2.01".
    SetText(state_.cddbUserEmail, kDefaultCddbUserEmail);
    SetText(state_.cddbAgentName, kDefaultCddbAgentName);
    state_.cddbHttpPort = kDefaultCddbPort;
    state_.cddbStoreResults = kDefaultCddbStoreResults;
    state_.cddbTimeOut = kDefaultCddbTimeOut;
    state_.lockTrayDuringGrab = 1;
    metadata::SetCddbOption(metadata::kOptServerName, TextOf(state_.cddbServerAddress), 0);
    metadata::SetCddbOption(metadata::kOptCgiScript, TextOf(state_.cddbCgiScript), 0);
    metadata::SetCddbOption(metadata::kOptUserEmail, TextOf(state_.cddbUserEmail), 0);
    metadata::SetCddbOption(metadata::kOptClientName, TextOf(state_.cddbAgentName), 0);
    // Number options read only the value, so no text is passed; the text options above ignore
    // their 0 in the same way.
    metadata::SetCddbOption(metadata::kOptServerPort, std::nullopt, state_.cddbHttpPort);
    metadata::SetCddbOption(metadata::kOptStoreResults, std::nullopt, state_.cddbStoreResults);

    state_.discInfo.Clear();
    state_.operationInProgress = 0;
    SetActiveInstance(this);
    state_.mediaChangePending = 0;

    LogText("Set default grab Mode Preset in BURST COPY");
    state_.framesPerRead = 26;
    state_.jitterFrames = 0;
    state_.overlapFrames = 0;
    state_.readMode = 0;
    state_.onErrorRetries = 20;
    state_.spinUpTime = 1000;
    state_.driveSpeed = 32;
    state_.grabModePreset = BURST;
    LogText("BURST");
    state_.onErrorAction = CUT;
    state_.safeMode = 1;
    state_.safeModeGrabTime = 900000;
    state_.safeModeCoolDownTime = 60000;
    state_.operationInProgress = 0;

    LogText("Set internal check media timer");
    state_.timerEventId = 1;
    state_.timerId = 0;
    ArmMediaTimer();

    state_.cdHandle = 0;
    state_.isOpen = 1;
    LogText("Driver Open Method End");
    return automation::S_OK;
}

// Closing a closed driver is harmless: it answers S_OK and leaves the epoch alone. Otherwise the
// timer goes first, then the drive is restored while its handle still exists, then the handle is
// released, and the manager is unloaded last.
Hresult ComponentCore::DriverClose() {
    LogText("Driver Close Method start");
    if (state_.isOpen == 0) {
        LogText("Driver was not open.");
        return automation::S_OK;
    }
    ++driverEpoch_;
    // Stays at 1 after the return. The next DriverOpen sets it back to 0, and EnterMember opens
    // the driver before it tests the flag.
    state_.operationInProgress = 1;
    LogText("Vantaro Destructor");
    LogText("Free internal check media timer");
    StopMediaTimer();

    LogText("Restore CD Speed (Set Max Read Speed)...");
    CheckManager();
    // Only a known empty drive skips the speed and unlock steps; a mediaState still at its initial
    // 0 goes through them.
    if (state_.mediaState != kMediaStateNoMedia) {
        CheckManager();
        device::SetCdSpeed(state_.cdHandle, device::kMaxCdSpeed);
        if (state_.lockTrayDuringGrab == 1) {
            LogText("Restore Drive UnLock State...");
            CheckManager();
            device::LockMedium(state_.cdHandle, 0);
        }
    }
    CheckManager();
    ReleaseCdHandle();
    CheckManager();
    UnloadScsiManager();

    state_.isOpen = 0;
    LogText("Driver Close Method end");
    return automation::S_OK;
}

// Only an answer of exactly 1 counts as loaded. A failure reports no error here; it shows as
// managerLoaded 0, which keeps CreateCdHandle and CreateMonitorHandle from opening anything.
void ComponentCore::LoadScsiManager() {
    if (state_.managerLoaded != 0) {
        return;
    }
    LogText("Load SCSI Manager");
    state_.managerLoaded = device::ControlScsiManager(kLoadManager, state_.useExternalAspi) == 1 ? 1 : 0;
}

void ComponentCore::UnloadScsiManager() {
    if (state_.managerLoaded != 1) {
        return;
    }
    LogText("UnloadSCSI Manager");
    device::ControlScsiManager(kUnloadManager, state_.useExternalAspi);
    state_.managerLoaded = 0;
}

namespace {
// The handle request carries the member's read type as the device layer's byte.
static_assert(device::readtype::kAny == CDRT_ANY && device::readtype::kAtapi1 == CDRT_ATAPI1 &&
              device::readtype::kAtapi2 == CDRT_ATAPI2 && device::readtype::kRead6 == CDRT_READ6 &&
              device::readtype::kRead10 == CDRT_READ10 && device::readtype::kReadD8 == CDRT_READ_D8 &&
              device::readtype::kReadD4 == CDRT_READ_D4 && device::readtype::kReadD4_1 == CDRT_READ_D4_1 &&
              device::readtype::kRead10_2 == CDRT_READ10_2);

// An index outside the drive table leaves adapter, target and lun at 0 instead of reading past the
// entries.
device::HandleRequest HandleRequestFor(const ComponentState& state) {
    device::HandleRequest request{};
    request.requestSize = device::kHandleRequestSize;
    request.requestTag = device::kHandleRequestTag;
    if (state.driveIndex >= 0 && state.driveIndex < device::kMaxDrives) {
        const DriveEntry& drive = state.driveList.entries[state.driveIndex];
        request.adapter = drive.adapter;
        request.target = drive.target;
        request.lun = drive.lun;
    }
    request.readType = static_cast<std::uint8_t>(state.readType & 0xFF);
    request.overlapFrames = state.overlapFrames;
    request.jitterFrames = state.jitterFrames;
    return request;
}
} // namespace

// An existing cdHandle is overwritten, not closed, so callers release it first, as ReloadManager
// does. The monitor's handle is given up even when no manager is loaded and no new handle follows.
void ComponentCore::CreateCdHandle() {
    LogText("Create CD Handle");
    ReleaseMonitorHandle();
    if (state_.managerLoaded == 0) {
        return;
    }
    const device::HandleRequest request = HandleRequestFor(state_);
    state_.cdHandle = device::OpenCdHandle(&request);
}

void ComponentCore::ReleaseCdHandle() {
    LogText("Release CD Handle");
    ReleaseMonitorHandle();
    if (state_.cdHandle != 0) {
        device::CloseCdHandle(state_.cdHandle);
    }
    state_.cdHandle = 0;
}

void ComponentCore::CreateMonitorHandle() {
    ReleaseMonitorHandle();
    if (state_.managerLoaded == 0 || state_.cdHandle != 0) {
        return;
    }
    const device::HandleRequest request = HandleRequestFor(state_);
    state_.monitorHandle = device::OpenCdHandle(&request);
}

void ComponentCore::ReleaseMonitorHandle() {
    if (state_.monitorHandle != 0) {
        device::CloseCdHandle(state_.monitorHandle);
    }
    state_.monitorHandle = 0;
}

std::int32_t ComponentCore::ProbeHandle() const {
    return state_.cdHandle != 0 ? state_.cdHandle : state_.monitorHandle;
}

// Counts CD-ROM letters until the count reaches driveIndex + 1. With CD-ROMs at D: and F: and
// driveIndex 1, the count is 1 at D: and 2 at F:, so the answer is "F:".
std::string ComponentCore::CountedDriveLetter() {
    std::string root = "A:\\";
    int counter = 0;
    char letter = 'A';
    for (; letter <= 'Z'; ++letter) {
        root[0] = letter;
        if (platform().devices != nullptr &&
            platform().devices->GetDriveType(root) == platform::DriveType::CdRom) {
            ++counter;
        }
        if (counter == state_.driveIndex + 1) {
            break;
        }
    }
    // When the loop runs out, letter is one past 'Z', which is no drive letter.
    if (letter > 'Z') {
        letter = 'Z';
    }
    return std::string{letter, ':'};
}

std::string ComponentCore::CurrentDriveLetter() {
    // Drives are listed by address, not by letter: counting CD-ROM letters
    // finds another drive's letter where the two orders differ, so on
    // NT-class systems the entry's own letter is used.
    if (device::GetOsClass() >= device::kOsClassNtFirst && state_.driveIndex >= 0 &&
        state_.driveIndex < device::kMaxDrives) {
        const char* root = state_.driveList.entries[state_.driveIndex].rootPath;
        if (root[0] != '\0') {
            return std::string{root[0], ':'};
        }
    }
    return CountedDriveLetter();
}

void ComponentCore::LoadMci() {
    LogText("Load MCI");
    if (state_.mciOpen != 0) {
        return;
    }
    // The element name is filled in even if the open below fails; mciOpen alone tells whether
    // deviceId is valid.
    state_.mciOpenRecord.deviceType = kMciDeviceTypeCdAudio;
    SetText(state_.mciOpenRecord.elementName, CurrentDriveLetter());
    platform::CdAudio* cdAudio = platform().cdAudio;
    if (cdAudio == nullptr) {
        return;
    }
    const platform::CdAudioDevice device = cdAudio->Open(TextOf(state_.mciOpenRecord.elementName));
    if (device != 0) {
        state_.mciOpenRecord.deviceId = device;
        state_.mciOpen = 1;
    }
}

void ComponentCore::UnloadMci() {
    LogText("Unload MCI");
    if (state_.mciOpen == 1 && platform().cdAudio != nullptr) {
        platform().cdAudio->Close(state_.mciOpenRecord.deviceId);
    }
    state_.mciOpenRecord.deviceId = 0;
    state_.mciOpen = 0;
}

// Called before device work. After a reload cdHandle is a new handle, or 0 when the reload failed.
void ComponentCore::CheckManager() {
    if (device::IsManagerUsable() != 1) {
        LogText("Pointers error! ReLoad Manager.");
        ReloadManager();
    }
}

// The handle belongs to the loaded manager, so it is released before the unload and made again
// after the load. UnloadScsiManager also clears managerLoaded, without which LoadScsiManager would
// do nothing.
void ComponentCore::ReloadManager() {
    if (state_.lockTrayDuringGrab == 0) {
        device::LockMedium(state_.cdHandle, 1);
    }
    ReleaseCdHandle();
    UnloadScsiManager();
    platform().clock->Sleep(kManagerReloadPauseMs);
    LoadScsiManager();
    CreateCdHandle();
    // A failed reload is only logged; callers find out by cdHandle being 0.
    if (state_.cdHandle == 0) {
        LogText("Reload Manager Failed!");
    }
    if (state_.lockTrayDuringGrab == 0) {
        device::LockMedium(state_.cdHandle, 0);
    }
}

bool ComponentCore::TestDriveReady() {
    LogText("Test Drive Ready");
    CheckManager();
    // Read after CheckManager, since a reload there closes the earlier handles.
    const std::int32_t handle = ProbeHandle();
    if (handle == 0) {
        return false;
    }
    // With the automatic check off, the drive is not asked: having a handle is enough to count as
    // ready.
    if (state_.noAutoMediaCheck == 1) {
        return true;
    }
    return device::TestUnitReady(handle) == 1;
}

void ComponentCore::ArmMediaTimer() {
    // The namespace is needed: inside the class the bare name finds this member, which takes no
    // argument, and hides the free function.
    component::ArmMediaTimer(*this);
}
void ComponentCore::StopMediaTimer() {
    component::StopMediaTimer(*this);
}

namespace {

// Keeps lastError of the member that fires across its handlers' calls.
class KeepLastError {
public:
    explicit KeepLastError(ComponentState& state) : state_(state), saved_(state.lastError) {}
    // Runs after the event call has returned, so it overwrites whatever the handlers' members
    // recorded. If lastError was NOERRORS and a handler's call ended in BUSY, it is NOERRORS
    // again. The core must still exist at this point, because state_ is a reference into it.
    ~KeepLastError() { state_.lastError = saved_; }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    ComponentState& state_;
    std::int32_t saved_;
};

} // namespace

Hresult ComponentCore::FireGrabBlock(std::int32_t percent) {
    const KeepLastError keep(state_);
    return component::FireGrabBlock(*this, percent);
}
Hresult ComponentCore::FireEndReadTrack(std::int32_t result) {
    const KeepLastError keep(state_);
    return component::FireEndReadTrack(*this, result);
}
Hresult ComponentCore::FireCDDBQueryStatus(std::int32_t status) {
    const KeepLastError keep(state_);
    return component::FireCDDBQueryStatus(*this, status);
}
Hresult ComponentCore::FireGrabRetry() {
    const KeepLastError keep(state_);
    return component::FireGrabRetry(*this);
}
Hresult ComponentCore::FireMediaChange() {
    // Has no KeepLastError, unlike the other events: what the handlers' member calls record in
    // lastError stays there.
    return component::FireMediaChange(*this);
}

} // namespace kv::component
