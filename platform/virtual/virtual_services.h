// Virtual-time timers and events and a scriptable version query, the pieces
// of the test platform that run on a VirtualClock.
#pragma once
#include <memory>

#include "platform/events.h"
#include "platform/timer_table.h"
#include "platform/version.h"
#include "platform/virtual/test_platform.h"

namespace kv::platform {

// Timers never fire inside Sleep; PumpFor advances the clock from due time to
// due time, running the clock's scheduled actions on the way.
class VirtualTimers : public ThreadTimers {
public:
    explicit VirtualTimers(VirtualClock& clock) : clock_(clock) {}
    TimerId SetTimer(TimerId requestedId, std::uint32_t periodMs, TimerProc proc) override;
    bool KillTimer(TimerId id) override;
    void PumpMessages() override;
    void PumpFor(std::uint32_t milliseconds) override;
    int ArmedCount() override;
    void RefuseTimers(int count) { table_.RefuseNext(count); }

private:
    VirtualClock& clock_;
    TimerTable table_;
};

class VirtualEvents : public Events {
public:
    explicit VirtualEvents(VirtualClock& clock) : clock_(clock) {}
    std::shared_ptr<Event> CreateEvent() override;

private:
    VirtualClock& clock_;
};

class ScriptedVersion : public VersionInfo {
public:
    bool QueryVersion(bool extended, OsVersion& out) override;
    void Set(const OsVersion& version) { version_ = version; }
    void Fail(bool extended, bool basic) {
        failExtended_ = extended;
        failBasic_ = basic;
    }

private:
    OsVersion version_{PlatformFamily::NT, 10, 0, ""};
    bool failExtended_ = false;
    bool failBasic_ = false;
};

} // namespace kv::platform
