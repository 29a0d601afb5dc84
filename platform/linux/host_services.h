// Host clock, thread timers, events and version query.
#pragma once
#include <memory>

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/timer_table.h"
#include "platform/version.h"

namespace kv::platform {

// CLOCK_MONOTONIC in milliseconds, cut to 32 bits: wraps every 49.7 days.
class RealClock : public Clock {
public:
    Tick TickCount() override;
    void Sleep(std::uint32_t milliseconds) override;
    void Yield() override;
    // The same clock without the cut, for deadlines.
    static std::uint64_t MonotonicMs();
};

// Timers live with the thread that armed them; PumpFor runs that thread's
// message loop in real time, sleeping between due times.
class HostTimers : public ThreadTimers {
public:
    TimerId SetTimer(TimerId requestedId, std::uint32_t periodMs, TimerProc proc) override;
    bool KillTimer(TimerId id) override;
    void PumpMessages() override;
    void PumpFor(std::uint32_t milliseconds) override;
    int ArmedCount() override;

private:
    TimerTable table_;
};

class HostEvents : public Events {
public:
    std::shared_ptr<Event> CreateEvent() override;
};

// The host offers SCSI pass-through on drive letters, so it answers as an
// NT-family system, 10.0, without a service pack text.
class HostVersion : public VersionInfo {
public:
    bool QueryVersion(bool extended, OsVersion& out) override;
};

} // namespace kv::platform
