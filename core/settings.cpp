/*
 * Reads and changes a component's drive and grab settings, which live in the ComponentState behind
 * core.state(). A member first hands EnterMember a MemberEntry saying what to log, whether the
 * reset or the implicit open goes first, and which in-progress test applies; a refusal is returned
 * before the setting is read or changed. Getters then answer from the state, while puts round,
 * limit, check or simply store the value. The puts for the read type and the SCSI manager also
 * replace the CD handle. SelectDriveNum passes no guard but shares ApplyDriveNum with PutDriveNum,
 * so both follow the same rules.
 */
#include "core/settings.h"

#include "automation/types.h"
#include "core/component_core.h"
#include "core/fixed_text.h"
#include "device/scsi_manager.h"

namespace kv::component {
namespace {

// Automation's true is -1, all bits set, not the 1 that the state fields hold.
constexpr std::int16_t kVariantTrue = -1;
constexpr std::int16_t kVariantFalse = 0;

// A multiple of 4, so ClampDriveSpeed leaves this top speed unchanged.
constexpr std::int32_t kMaxDriveSpeed = 64;
constexpr std::int32_t kMaxSpinUpTime = 600000;
constexpr std::int32_t kRetryLimit = 255; // retries go from 0 to 254

// Only a stored 1 reads as true; every other flag value answers 0.
std::int16_t AsVariantBool(std::int32_t flag) {
    return flag == 1 ? kVariantTrue : kVariantFalse;
}
// The test is for -1 exactly: a caller passing 1 as true gets 0 stored, the same as false.
std::int32_t FromVariantBool(std::int16_t value) {
    return value == kVariantTrue ? 1 : 0;
}

// A getter whose reset comes before the implicit open, so that the INPDRIVER
// an open without drives records stays visible afterwards.
MemberEntry ResetFirstGet(std::string_view line) {
    return MemberEntry{line, std::nullopt, EntryOrder::LogResetOpen, true, InProgressTest::None};
}
// With the open ahead of the reset, an error recorded by the implicit open doesn't outlast the
// entry.
MemberEntry OpenFirstGet(std::string_view line) {
    return MemberEntry{line, std::nullopt, EntryOrder::LogOpenReset, true, InProgressTest::None};
}
// The value travels in the entry so that it can be logged with the line, before the member has
// limited or rejected it.
MemberEntry Put(std::string_view line, std::int32_t value, InProgressTest inProgress) {
    return MemberEntry{line, value, EntryOrder::LogOpenReset, true, inProgress};
}
// The safe-mode members log nothing at all.
MemberEntry Silent(EntryOrder order, InProgressTest inProgress) {
    return MemberEntry{{}, std::nullopt, order, true, inProgress};
}

// Logged members end with their own line and a blank one.
Hresult End(ComponentCore& core, std::string_view line) {
    core.LogText(line);
    core.LogBlank();
    return automation::S_OK;
}

// Decides noAutoMediaCheck afresh from the current drive name, so moving to another drive clears a
// 1 left by an HP writer. The whole name must match, spacing and revision included. With
// alsoThe7500 false, a 7500 counts as an ordinary drive and the flag goes back to 0.
void CheckHpWriter(ComponentCore& core, bool alsoThe7500) {
    const std::string_view name = TextOf(core.state().driveName);
    if (name == kHpWriter8100Name || (alsoThe7500 && name == kHpWriter7500Name)) {
        core.state().noAutoMediaCheck = 1;
        core.LogText("No automatical check for media change on this drive!");
    } else {
        core.state().noAutoMediaCheck = 0;
    }
}

// Turns a drive number counted from 1 into driveIndex, counted from 0, and brings the name and the
// media check flag into line with it. Out-of-range numbers are moved to the nearest drive, not
// refused: with 2 drives, 5 becomes 2 and is stored as index 1, and -3 becomes 1, index 0.
void ApplyDriveNum(ComponentCore& core, std::int32_t value) {
    ComponentState& s = core.state();
    if (value > s.driveCount) {
        value = s.driveCount;
    }
    // Must follow the upper limit: with driveCount 0 that one yields 0, and this raises it to 1,
    // so the index is 0 and not -1.
    if (value < 1) {
        value = 1;
    }
    s.driveIndex = value - 1;
    core.LogTextNumber("Drive Num Set in:", s.driveIndex);
    SetText(s.driveName, TextOf(s.driveList.entries[s.driveIndex].name));
    // Has to come after SetText, because it compares the name just stored.
    CheckHpWriter(core, false);
    End(core, "PutDriveNum Property End.");
}

} // namespace

// Rounds down to a speed of 1, 2, 4 or a multiple of 4. It sets no upper bound, so the caller must
// cap the value first.
std::int32_t ClampDriveSpeed(std::int32_t value) {
    if (value <= 1) {
        return 1;
    }
    // Clearing the lowest bit turns 3 into 2 and keeps 2 and 4.
    if (value <= 4) {
        return value & ~1;
    }
    // Clearing the two lowest bits gives a multiple of 4: 7 becomes 4, 10 becomes 8, 64 stays 64.
    return value & ~3;
}

// Picks the disc kind from the type code and, for codes other than 4, the track count as well.
// Code 2 with 0 tracks gives YELLOWBOOK, with 12 tracks BLUEBOOK. The log text is chosen together
// with the value so that the two can't disagree.
CdTypeAnswer MapCdType(std::int32_t discTypeCode, std::int32_t trackCount) {
    const bool noTracks = trackCount == 0;
    switch (discTypeCode) {
    case 0:
        return noTracks ? CdTypeAnswer{YELLOWBOOK, "YELLOWBOOK"} : CdTypeAnswer{UNRECOGNIZED, "UNRECOGNIZED"};
    case 1:
        // The border lies at 50: a disc with 50 tracks is REDBOOK, one with 51 is BLUEBOOK. A
        // count of 0 also lands on REDBOOK here.
        return trackCount <= 50 ? CdTypeAnswer{REDBOOK, "REDBOOK"} : CdTypeAnswer{BLUEBOOK, "BLUEBOOK"};
    case 2:
        return noTracks ? CdTypeAnswer{YELLOWBOOK, "YELLOWBOOK"} : CdTypeAnswer{BLUEBOOK, "BLUEBOOK"};
    case 3:
    case 5:
        return noTracks ? CdTypeAnswer{ORANGEBOOK, "ORANGEBOOK"} : CdTypeAnswer{BLUEBOOK, "BLUEBOOK"};
    case 4:
        return CdTypeAnswer{GREENBOOK, "GREENBOOK"};
    default:
        return CdTypeAnswer{UNRECOGNIZED, "UNRECOGNIZED <default>"};
    }
}

// --- Drive choice -----------------------------------------------------------

Hresult GetDriveNum(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveNum Property"))) {
        return *refused;
    }
    // Callers count drives from 1, the state from 0; PutDriveNum does the reverse step.
    value = core.state().driveIndex + 1;
    return End(core, "GetDriveNum Property end.");
}

void SelectDriveNum(ComponentCore& core, std::int32_t value) {
    // No EnterMember runs here, so the entry line has to be logged by hand to match the put's.
    core.LogTextNumber("PutDriveNum Property. Parameter: ", value);
    ApplyDriveNum(core, value);
}

Hresult PutDriveNum(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutDriveNum Property. Parameter: ", value, InProgressTest::BusyAfterPending))) {
        return *refused;
    }
    // ApplyDriveNum logs the end line and the blank one itself; calling End here as well would
    // write them twice.
    ApplyDriveNum(core, value);
    return automation::S_OK;
}

Hresult GetDriveCount(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(OpenFirstGet("GetDriveCount Property"))) {
        return *refused;
    }
    value = core.state().driveCount;
    return End(core, "GetDrivecount Property End");
}

Hresult GetDriveName(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveName Property"))) {
        return *refused;
    }
    text = std::string(TextOf(core.state().driveName));
    core.LogText("Drive:");
    core.LogText(text);
    core.LogText("GetDriveName Property End");
    // Reading the name is what turns the check off for the 7500 too.
    CheckHpWriter(core, true);
    // Logged here and not through End, so that a message from CheckHpWriter still falls inside
    // this member's lines.
    core.LogBlank();
    return automation::S_OK;
}

Hresult GetDriveLetter(ComponentCore& core, std::string& text) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveLetter Property"))) {
        return *refused;
    }
    ComponentState& s = core.state();
    // From the first NT class on, the drive list's root path is the answer; older systems take the
    // letter from CountedDriveLetter instead.
    if (device::GetOsClass() >= device::kOsClassNtFirst) {
        text = std::string(TextOf(s.driveList.entries[s.driveIndex].rootPath));
    } else {
        core.LogTextNumber("Found volume letter, associated with Drive Num:", s.driveIndex + 1);
        text = core.CountedDriveLetter();
    }
    core.LogText("Letter:");
    core.LogText(text);
    return End(core, "GetDriveLetter Property End.");
}

// --- Drive settings ---------------------------------------------------------

Hresult GetDriveReadType(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(OpenFirstGet("GetDriveReadType Property"))) {
        return *refused;
    }
    value = core.state().readType;
    return End(core, "GetDriveReadType Property End");
}

Hresult PutDriveReadType(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutDriveReadType Property. Parameter: ", value, InProgressTest::BusyAfterPending))) {
        return *refused;
    }
    // The old handle goes before the type changes and a new one is made after it, so no handle
    // spans two read types.
    core.ReleaseCdHandle();
    // Any value is kept; the device layer detects the method itself for
    // values it doesn't know.
    core.state().readType = value;
    core.LogTextNumber("New Read Type: ", value);
    core.CreateCdHandle();
    return End(core, "PutDriveReadType Property end.");
}

Hresult GetDriveSpeed(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveSpeed Property"))) {
        return *refused;
    }
    value = core.state().driveSpeed;
    return End(core, "GetDriveSpeed Property end");
}

Hresult PutDriveSpeed(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutDriveSpeed Property. Parameter: ", value, InProgressTest::QuietBeforePending))) {
        return *refused;
    }
    ComponentState& s = core.state();
    // Capped before rounding because ClampDriveSpeed has no ceiling: 70 would come out as 68, but
    // is stored as 64.
    if (value > kMaxDriveSpeed) {
        s.driveSpeed = kMaxDriveSpeed;
        return automation::S_OK;
    }
    s.driveSpeed = ClampDriveSpeed(value);
    core.LogTextNumber("New drive speed is: ", s.driveSpeed);
    return End(core, "PutDriveSpeed Property end.");
}

Hresult GetDriveSpinUpTime(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveSpinUpTime Property"))) {
        return *refused;
    }
    value = core.state().spinUpTime;
    return End(core, "GetDriveSpinUpTime Property end.");
}

Hresult PutDriveSpinUpTime(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutDriveSpinUpTime Property. Parameter: ", value, InProgressTest::BusyAfterPending))) {
        return *refused;
    }
    ComponentState& s = core.state();
    // Out-of-range times are limited, not refused: -5 is stored as 0 and 700000 as 600000. The log
    // line below shows the stored time, while the entry line shows the one passed in.
    s.spinUpTime = value < 0 ? 0 : (value > kMaxSpinUpTime ? kMaxSpinUpTime : value);
    core.LogTextNumber("New drive spin up time set in: ", s.spinUpTime);
    return End(core, "PutDriveSpinUpTime Property end.");
}

Hresult GetDriveLockCDTrayDuringGrab(ComponentCore& core, std::int16_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetDriveLockCDTrayDuringGrab Property."))) {
        return *refused;
    }
    value = AsVariantBool(core.state().lockTrayDuringGrab);
    return End(core, "GetDriveLockCDTrayDuringGrab Property end.");
}

Hresult PutDriveLockCDTrayDuringGrab(ComponentCore& core, std::int16_t value) {
    if (auto refused = core.EnterMember(Put("PutDriveLockCDTrayDuringGrab Property. Parameter: ", value,
                                            InProgressTest::QuietAfterPending))) {
        return *refused;
    }
    // Only the setting: the grabs lock and unlock the tray while they run.
    core.state().lockTrayDuringGrab = FromVariantBool(value);
    return End(core, "PutDriveLockCDTrayDuringGrab Property end.");
}

Hresult GetCdType(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetCDType Property"))) {
        return *refused;
    }
    const ComponentState& s = core.state();
    // Without a disc, the type code and track count are not consulted at all, so whatever they
    // hold can't produce a disc kind.
    if (s.mediaState == kMediaStateNoMedia) {
        value = UNRECOGNIZED;
        return End(core, "No Media! GetCDType Property end.");
    }
    const CdTypeAnswer answer = MapCdType(s.discTypeCode, s.trackCount);
    value = answer.type;
    core.LogText(answer.line);
    return End(core, "GetCDType Property end.");
}

// --- Grab settings ----------------------------------------------------------

Hresult GetGrabModePreset(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetGrabModePreset Property"))) {
        return *refused;
    }
    value = core.state().grabModePreset;
    // Logs its end line alone, without the blank line End would add.
    core.LogText("GetGrabModePreset Property end.");
    return automation::S_OK;
}

Hresult GetGrabOnErrorAction(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetGrabOnErrorAction Property."))) {
        return *refused;
    }
    value = core.state().onErrorAction;
    return End(core, "GetGrabOnErrorAction Property end.");
}

// Asks for no in-progress test, unlike the retries put below, and stores the action as given.
Hresult PutGrabOnErrorAction(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutGrabOnErrorAction Property. Parameter: ", value, InProgressTest::None))) {
        return *refused;
    }
    core.state().onErrorAction = value;
    return End(core, "PutGrabOnErrorAction end.");
}

Hresult GetGrabOnErrorRetries(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetGrabOnErrorRetries Property"))) {
        return *refused;
    }
    value = core.state().onErrorRetries;
    return End(core, "GetGrabOnErrorRetries Property end.");
}

Hresult PutGrabOnErrorRetries(ComponentCore& core, std::int32_t value) {
    if (auto refused = core.EnterMember(
            Put("PutGrabOnErrorRetries Property. Parameter: ", value, InProgressTest::BusyAfterPending))) {
        return *refused;
    }
    // Out-of-range counts are refused, not limited as the speed and spin-up time are: -1 and 255
    // both report INVALIDPARAM and leave the old count in place, while 254 is accepted.
    if (value < 0 || value >= kRetryLimit) {
        core.LogText("Parameter error!");
        return core.ReportError(INVALIDPARAM);
    }
    core.state().onErrorRetries = value;
    core.LogTextNumber("Num Retries now:", value);
    return End(core, "PutGrabOnErrorRetries Property end.");
}

Hresult GetGrabUseExternalASPI(ComponentCore& core, std::int16_t& value) {
    if (auto refused = core.EnterMember(ResetFirstGet("GetGrabUseExtrnalASPI Property."))) {
        return *refused;
    }
    value = AsVariantBool(core.state().useExternalAspi);
    return End(core, "GetGrabUseExternalASPI Property end.");
}

Hresult PutGrabUseExternalASPI(ComponentCore& core, std::int16_t value) {
    // Built by hand because Put would attach the value, and this entry line is logged without one.
    const MemberEntry entry{"PutGrabUseExternalASPI Property", std::nullopt, EntryOrder::LogOpenReset, true,
                            InProgressTest::BusyBeforePending};
    if (auto refused = core.EnterMember(entry)) {
        return *refused;
    }
    ComponentState& s = core.state();
    // Order matters: the handle is given up while the manager it was made under is still loaded,
    // and the new choice is stored before LoadScsiManager runs.
    core.ReleaseCdHandle();
    core.UnloadScsiManager();
    // Cleared so that a 1 found after the load can only come from that load, not from the manager
    // just unloaded.
    s.managerLoaded = 0;
    s.lastError = NOERRORS;
    s.useExternalAspi = FromVariantBool(value);
    core.LoadScsiManager();
    // No handle is made unless the new manager loaded; the member still answers S_OK in that case.
    if (s.managerLoaded == 1) {
        core.CreateCdHandle();
    }
    return End(core, "PutGrabUseExternalASPI Property end.");
}

// --- Safe mode --------------------------------------------------------------

Hresult GetGrabSafeMode(ComponentCore& core, std::int16_t& value) {
    if (auto refused = core.EnterMember(Silent(EntryOrder::LogResetOpen, InProgressTest::None))) {
        return *refused;
    }
    value = AsVariantBool(core.state().safeMode);
    return automation::S_OK;
}

// Any value but -1 switches safe mode off and wipes both times. Switching it on leaves the times
// alone, so after an off and on they stay 0 until SetSafeModeParams gives new ones.
Hresult PutGrabSafeMode(ComponentCore& core, std::int16_t value) {
    if (auto refused =
            core.EnterMember(Silent(EntryOrder::LogOpenReset, InProgressTest::QuietBeforePending))) {
        return *refused;
    }
    ComponentState& s = core.state();
    if (value == kVariantTrue) {
        s.safeMode = 1;
    } else {
        s.safeMode = 0;
        s.safeModeGrabTime = 0;
        s.safeModeCoolDownTime = 0;
    }
    return automation::S_OK;
}

Hresult SetSafeModeParams(ComponentCore& core, std::int32_t timeGrab, std::int32_t timeCoolDown) {
    if (auto refused =
            core.EnterMember(Silent(EntryOrder::LogResetOpen, InProgressTest::BusyBeforePending))) {
        return *refused;
    }
    // The times are taken as a pair: with 30 and 0 neither is stored, the earlier pair stays, and
    // the answer is still S_OK. The safeMode flag isn't touched, so the times can be set before it
    // is switched on.
    if (timeGrab > 0 && timeCoolDown > 0) {
        core.state().safeModeGrabTime = timeGrab;
        core.state().safeModeCoolDownTime = timeCoolDown;
    }
    return automation::S_OK;
}

Hresult GetSfmdGrabTime(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(Silent(EntryOrder::LogResetOpen, InProgressTest::None))) {
        return *refused;
    }
    // Reads 0 after safe mode has been switched off, since that put clears the time.
    value = core.state().safeModeGrabTime;
    return automation::S_OK;
}

Hresult GetSfmdCoolDownTime(ComponentCore& core, std::int32_t& value) {
    if (auto refused = core.EnterMember(Silent(EntryOrder::LogResetOpen, InProgressTest::None))) {
        return *refused;
    }
    value = core.state().safeModeCoolDownTime;
    return automation::S_OK;
}

} // namespace kv::component
