// The media-change monitor and event firing. An 800 ms thread timer probes
// the drive of the object that opened last; when a disc arrives or leaves, the
// handler checks the change and fires MediaChange, after which the members
// answer BUSY until RefreshCD.
#pragma once
#include <cstdint>

#include "platform/timers.h"

namespace kv::component {

class ComponentCore;

// The object the timer works on (the one that ran DriverOpen last).
// DriverOpen sets it. The object's final release kills its timer and calls
// ForgetInstance, which empties the slot when it names that object, so that a
// later tick of any timer never reaches a destroyed object.
ComponentCore* ActiveInstance();
void SetActiveInstance(ComponentCore* core);
void ForgetInstance(ComponentCore& core);

// The timer procedure; its argument is not used.
void MediaCheckTimerProc(platform::TimerId id);

// Arms the 800 ms check timer. UntilGranted asks again until the system
// grants one; Once makes a single request, which the system may refuse
// (timerId stays 0). An already armed timer of the object is killed first, so
// that at most one is ever armed for it. Stopping kills timerId and sets it to 0.
enum class TimerRequest : std::uint8_t { UntilGranted, Once };
void ArmMediaTimer(ComponentCore& core, TimerRequest request = TimerRequest::UntilGranted);
void StopMediaTimer(ComponentCore& core);

// removed: true when the disc went away, false when one arrived.
void OnMediaChange(ComponentCore& core, bool removed);

// The five events, on every sink connected when the firing starts. The
// result is the last Invoke's (S_OK when none ran); callers ignore it.
std::int32_t FireGrabBlock(ComponentCore& core, std::int32_t percent);
std::int32_t FireEndReadTrack(ComponentCore& core, std::int32_t result);
std::int32_t FireCDDBQueryStatus(ComponentCore& core, std::int32_t status);
std::int32_t FireGrabRetry(ComponentCore& core);
std::int32_t FireMediaChange(ComponentCore& core);

} // namespace kv::component
