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

// Arming and stopping the timer and firing the events are ComponentCore's
// (ArmMediaTimer, StopMediaTimer, Fire...); ArmMediaTimer gives the timer
// MediaCheckTimerProc as its procedure.

// removed: true when the disc went away, false when one arrived.
void OnMediaChange(ComponentCore& core, bool removed);

} // namespace kv::component
