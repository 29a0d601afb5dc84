// The object-side services of one Vantaro2 object: its state, its log, error
// reporting, event firing, the lifecycle (DriverOpen, DriverClose) and the
// small operations on the SCSI manager, the CD handle and the CD-audio device
// that every member uses. The automation object (vantaro2_object.h) owns one
// and forwards each vtable member to a function that works on it; the
// extraction and metadata members work on it the same way. Tests may create
// one directly.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/component_state.h"
#include "core/diagnostic_log.h"
#include "platform/platform.h"

namespace kv::automation {
class ConnectionPoint;
class IUnknown;
} // namespace kv::automation

namespace kv::component {

// The pause between unloading the SCSI manager and loading it again, in a
// refresh and in the reload of a block's retries (a grab to file waits 100 ms
// of its own at its start).
inline constexpr std::uint32_t kManagerReloadPauseMs = 500;

// Members answer an HRESULT, a 32-bit signed value (automation::HRESULT).
using Hresult = std::int32_t;

// Where a member's entry line stands against the lastError reset and the
// implicit DriverOpen; members differ in this.
enum class EntryOrder : std::uint8_t {
    LogResetOpen, // entry line, reset, open: INPDRIVER of the open stays visible
    LogOpenReset, // entry line, open, reset: the reset clears what the open recorded
    OpenResetLog, // open, reset, then the entry line
    LogOpen,      // entry line, open; lastError is not reset
};

// How a member treats operationInProgress, and whether that test comes
// before or after the mediaChangePending test.
enum class InProgressTest : std::uint8_t {
    None,
    BusyAfterPending,   // BUSY
    QuietAfterPending,  // S_OK, nothing done
    BusyBeforePending,  // BUSY, tested before mediaChangePending
    QuietBeforePending, // S_OK, tested before mediaChangePending
};

struct MemberEntry {
    std::string_view line{};              // entry line; empty: the member logs none
    std::optional<std::int32_t> number{}; // logged with the line as text and number
    EntryOrder order = EntryOrder::LogOpenReset;
    bool busyWhilePending = true; // BUSY while mediaChangePending (RefreshCD: false)
    InProgressTest inProgress = InProgressTest::None;
};

class ComponentCore {
public:
    // Construction: reads the log level, opens the log and writes the
    // constructor lines. Touches no device.
    ComponentCore();
    // Final release: closes an open driver between the destructor lines,
    // closes the log, forgets the timer and the active-instance slot.
    virtual ~ComponentCore();
    ComponentCore(const ComponentCore&) = delete;
    ComponentCore& operator=(const ComponentCore&) = delete;

    ComponentState& state() { return state_; }
    const ComponentState& state() const { return state_; }
    platform::Platform& platform() { return platform::Current(); }

    // Log.
    void LogText(std::string_view text) { log_.LogText(text); }
    void LogTextNumber(std::string_view text, std::int32_t number) { log_.LogTextNumber(text, number); }
    void LogFlush() { log_.LogFlush(); }
    void LogBlank() { log_.LogText(""); }
    DiagnosticLog& log() { return log_; }

    // Records code in lastError and, unless it is NOERRORS, sets the thread's
    // error info (source: the class's ProgID, interface: IVantaro2) and
    // answers the code's HRESULT.
    Hresult ReportError(std::int32_t code);

    // The member guard: entry line, lastError reset and implicit DriverOpen in
    // the member's order, then BUSY while a media change waits for RefreshCD,
    // then the member's operationInProgress test. A value means the member
    // returns it at once.
    std::optional<Hresult> EnterMember(const MemberEntry& entry);
    // Runs DriverOpen when the driver is closed.
    void OpenIfClosed();

    // Lifecycle members.
    Hresult DriverOpen();
    Hresult DriverClose();
    // Moves on at every DriverOpen and at every DriverClose of an open
    // driver: a grab or read that sees it changed after an event knows that
    // its handle and manager went away under it.
    std::uint32_t driverEpoch() const { return driverEpoch_; }

    // SCSI manager, CD handle and CD-audio device.
    void LoadScsiManager();
    void UnloadScsiManager();
    void CreateCdHandle();
    void ReleaseCdHandle();
    // The media monitor's handle (no log lines): created in place of the CD
    // handle for an empty drive, given up whenever the CD handle is made or
    // released (a drive takes one handle at a time).
    void CreateMonitorHandle();
    void ReleaseMonitorHandle();
    // The handle the media monitor probes through: the CD handle, else its own.
    std::int32_t ProbeHandle() const;
    void LoadMci();
    void UnloadMci();
    void CheckManager();
    void ReloadManager();
    bool TestDriveReady();
    // The drive letter "X:" of the current drive, found by counting CD-ROM
    // letters from A: (Z: when fewer exist).
    std::string CountedDriveLetter();
    // "X:" of the current drive entry's own letter on NT-class systems (the
    // counted letter where the entry has none, and on other systems).
    std::string CurrentDriveLetter();

    // Media-check timer (800 ms on the calling thread).
    void ArmMediaTimer();
    void StopMediaTimer();

    // Events on every connected sink; callers ignore the result. The member
    // events keep lastError as it was before firing: what the handlers' own
    // member calls record is not the firing member's outcome.
    Hresult FireGrabBlock(std::int32_t percent);
    Hresult FireEndReadTrack(std::int32_t result);
    Hresult FireCDDBQueryStatus(std::int32_t status);
    Hresult FireGrabRetry();
    Hresult FireMediaChange();

    // The _IVantaro2Events connection point of the object that owns this
    // core (not owned); without one, firing calls nobody and answers S_OK.
    automation::ConnectionPoint* eventPoint() const { return eventPoint_; }
    void SetEventPoint(automation::ConnectionPoint* point) { eventPoint_ = point; }
    // The automation object that owns this core (not owned); the timer holds
    // a reference to it while it works, so that a sink releasing the object
    // from an event handler doesn't pull it away mid-tick.
    automation::IUnknown* owner() const { return owner_; }
    void SetOwner(automation::IUnknown* owner) { owner_ = owner; }

private:
    ComponentState state_;
    DiagnosticLog log_{state_};
    automation::ConnectionPoint* eventPoint_ = nullptr;
    automation::IUnknown* owner_ = nullptr;
    std::uint32_t driverEpoch_ = 0;
};

} // namespace kv::component
