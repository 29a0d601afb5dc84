/*
 * Polls the active object's drive from a thread timer and turns a change of readiness into a
 * MediaChange event. A tick goes through MediaCheckTimerProc to CheckMedia, which compares the
 * drive's answer with the stored mediaState and passes a difference to OnMediaChange. That
 * function reads the TOC to tell a real removal from a false alarm, or to wait for a new disc, and
 * then fires through the object's connection point. The timer stays stopped during the probe;
 * whichever function finishes the tick arms it again.
 */
#include "core/media_monitor.h"

#include <array>
#include <cstring>

#include "automation/connection.h"
#include "core/component_core.h"
#include "core/entry_guard.h"
#include "device/cd_handle.h"
#include "device/drive_commands.h"

namespace kv::component {
namespace {

constexpr std::uint32_t kMediaCheckPeriodMs = 800;
constexpr std::uint32_t kRemovalPauseMs = 120;
constexpr int kRemovalTocAttempts = 20;
constexpr std::uint32_t kArrivalPauseMs = 220;
constexpr int kArrivalTocAttempts = 500;

// Sinks recognise the events by these numbers, so they are part of the interface and can't be
// renumbered.
constexpr automation::DISPID kDispidGrabBlock = 1;
constexpr automation::DISPID kDispidEndReadTrack = 2;
constexpr automation::DISPID kDispidCDDBQueryStatus = 3;
constexpr automation::DISPID kDispidGrabRetry = 4;
constexpr automation::DISPID kDispidMediaChange = 5;

// The object that ran DriverOpen last; the one place that holds it.
ComponentCore* activeInstance = nullptr;

// An object without a connection point counts as success, like one without sinks.
Hresult Fire(ComponentCore& core, automation::DISPID dispid, std::span<const automation::VARIANT> args) {
    automation::ConnectionPoint* point = core.eventPoint();
    if (point == nullptr) {
        return automation::S_OK;
    }
    return point->Fire(dispid, args);
}

void CheckMedia();

// Re-arms after a handler's event only while the driver is still open and
// still the one the monitor works on: a sink may have closed it, or opened
// another object, from its handler.
void ArmIfOpen(ComponentCore& core) {
    if (core.state().isOpen == 1 && activeInstance == &core) {
        ArmMediaTimer(core);
    }
}

} // namespace

ComponentCore* ActiveInstance() {
    return activeInstance;
}

void SetActiveInstance(ComponentCore* core) {
    activeInstance = core;
}

void ForgetInstance(ComponentCore& core) {
    StopMediaTimer(core);
    // The slot stays as it is when another object has opened since; only this object's timer goes.
    if (activeInstance == &core) {
        activeInstance = nullptr;
    }
}

void ArmMediaTimer(ComponentCore& core, TimerRequest request) {
    ComponentState& state = core.state();
    platform::ThreadTimers* timers = core.platform().timers;
    if (timers == nullptr) {
        return;
    }
    // One armed timer per object: a re-arm replaces the one still running.
    if (state.timerId != 0) {
        timers->KillTimer(state.timerId);
    }
    do {
        state.timerId = timers->SetTimer(static_cast<platform::TimerId>(state.timerEventId),
                                         kMediaCheckPeriodMs, MediaCheckTimerProc);
        // The id moves on after each request, granted or refused, so a retry and the next arming
        // both ask under a fresh one.
        state.timerEventId += 1;
    } while (state.timerId == 0 && request == TimerRequest::UntilGranted);
}

void StopMediaTimer(ComponentCore& core) {
    ComponentState& state = core.state();
    if (state.timerId != 0 && core.platform().timers != nullptr) {
        core.platform().timers->KillTimer(state.timerId);
    }
    // Cleared even without a timer service, so that 0 reliably means "not armed".
    state.timerId = 0;
}

void MediaCheckTimerProc(platform::TimerId /*id*/) {
    // An entry point like any member: under the component's lock, and
    // nothing thrown reaches the timer service.
    EnterComponent(nullptr, [] {
        CheckMedia();
        return automation::S_OK;
    });
}

namespace {

void CheckMedia() {
    // A local copy, because a handler that opens another object changes activeInstance during the
    // events below.
    ComponentCore* core = activeInstance;
    if (core == nullptr) {
        return;
    }
    ComponentState& state = core->state();
    // These tests come before the stop, so a tick that may not probe now leaves the timer as it is
    // and a later one tries again.
    if (state.noAutoMediaCheck == 1 || state.operationInProgress == 1 || state.managerLoaded == 0 ||
        core->ProbeHandle() == 0) {
        return;
    }
    // Keeps the object alive through the handler's events.
    automation::ComPtr<automation::IUnknown> hold(core->owner());

    // The lock is recursive and wouldn't keep out a nested tick on this thread; stopping the timer
    // does.
    StopMediaTimer(*core);
    const bool ready = core->TestDriveReady();
    // Tested again after the probe: if the manager or handle is gone by now, the answer isn't used
    // and mediaState keeps its value.
    if (state.managerLoaded != 0 && core->ProbeHandle() != 0) {
        // Only NoMedia to ready and MediaIn to not ready count as changes. A mediaState that is
        // neither value settles below without an event.
        if (ready && state.mediaState == kMediaStateNoMedia) {
            state.mediaState = kMediaStateMediaIn;
            state.mediaChangePending = 1;
            OnMediaChange(*core, false);
            // OnMediaChange has done its own arming; falling through would arm the timer even
            // after a handler closed the driver.
            return;
        }
        if (ready) {
            state.mediaState = kMediaStateMediaIn;
        } else if (state.mediaState == kMediaStateMediaIn) {
            state.mediaState = kMediaStateNoMedia;
            state.mediaChangePending = 1;
            OnMediaChange(*core, true);
            return;
        } else {
            state.mediaState = kMediaStateNoMedia;
        }
    }
    ArmMediaTimer(*core);
}

} // namespace

void OnMediaChange(ComponentCore& core, bool removed) {
    ComponentState& state = core.state();
    auto& clock = *core.platform().clock;
    StopMediaTimer(core);
    core.LogTextNumber("Media Change! Parameter:", removed ? 1 : 0);

    if (removed) {
        clock.Sleep(kRemovalPauseMs);
        core.ReloadManager();
        if (state.cdHandle == 0) {
            state.lastError = NOERRORS;
            // Armed before the event, unlike on arrival: nothing arms it afterwards, so a handler
            // that stops the timer isn't overruled.
            ArmMediaTimer(core);
            core.LogText("Send Event: NoMedia");
            core.FireMediaChange();
            return;
        }
        core.LogText("Read CD TOC Structure");
        std::memset(&state.toc, 0, sizeof(state.toc));
        device::SetHandleParameter(state.cdHandle, device::kParamTocMsf, 0);
        // Up to 20 reads with 120 ms pauses, about 2.4 s in all. One success proves the disc never
        // left, and no event is fired.
        for (int attempt = 0; attempt < kRemovalTocAttempts; ++attempt) {
            core.CheckManager();
            if (device::ReadToc(state.cdHandle, state.toc) == 1) {
                // Takes back what CheckMedia set before the call, so the members don't answer BUSY
                // and the next tick finds no change.
                state.mediaChangePending = 0;
                state.mediaState = kMediaStateMediaIn;
                core.LogText("No Event: ReRead or Bus Reset!");
                ArmMediaTimer(core);
                return;
            }
            clock.Sleep(kRemovalPauseMs);
        }
        state.lastError = NOERRORS;
        ArmMediaTimer(core);
        core.LogText("Send Event: NoMedia");
        core.FireMediaChange();
        return;
    }

    // A new disc gets up to 500 tries with 220 ms pauses, 110 s in all, to become readable. The
    // event follows even when every try fails, and mediaChangePending stays set for RefreshCD to
    // clear.
    for (int attempt = 0; attempt < kArrivalTocAttempts; ++attempt) {
        core.CheckManager();
        if (device::ReadToc(core.ProbeHandle(), state.toc) == 1) {
            core.LogText("Read TOC Success!");
            break;
        }
        clock.Sleep(kArrivalPauseMs);
    }
    state.lastError = NOERRORS;
    core.LogText("Send Event: Media In");
    core.FireMediaChange();
    ArmIfOpen(core);
}

Hresult FireGrabBlock(ComponentCore& core, std::int32_t percent) {
    const std::array<automation::VARIANT, 1> args{automation::MakeVariantI4(percent)};
    return Fire(core, kDispidGrabBlock, args);
}

Hresult FireEndReadTrack(ComponentCore& core, std::int32_t result) {
    // The low 16 bits as a VT_I2: 1 or 0, not the automation TRUE.
    const std::array<automation::VARIANT, 1> args{
        automation::MakeVariantI2(static_cast<automation::SHORT>(result & 0xFFFF))};
    return Fire(core, kDispidEndReadTrack, args);
}

Hresult FireCDDBQueryStatus(ComponentCore& core, std::int32_t status) {
    const std::array<automation::VARIANT, 1> args{automation::MakeVariantI4(status)};
    return Fire(core, kDispidCDDBQueryStatus, args);
}

Hresult FireGrabRetry(ComponentCore& core) {
    return Fire(core, kDispidGrabRetry, {});
}

// Carries no argument, so the event alone doesn't tell a sink whether a disc arrived or left.
Hresult FireMediaChange(ComponentCore& core) {
    return Fire(core, kDispidMediaChange, {});
}

} // namespace kv::component
