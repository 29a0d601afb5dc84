// Millisecond tick counter, sleep and yield.
#pragma once
#include <cstdint>
#include <functional>

namespace kv::platform {

// Tick counts are 32-bit milliseconds that wrap; compare them with unsigned
// subtraction, never with < or >.
using Tick = std::uint32_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Tick TickCount() = 0;
    // Pauses the calling thread. Never dispatches thread timers.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Gives up the rest of the time slice (Sleep(0) on the virtual clock).
    virtual void Yield() = 0;
    // Whether time passes only when a caller sleeps, waits or pumps (the
    // virtual clock of the tests): a sleep then ends exactly on time.
    virtual bool IsVirtual() const { return false; }
    // Runs action once the clock has passed milliseconds from now, from the
    // call that advances it. Only a clock that owns its time can promise that;
    // the others answer false and drop the action.
    // By value, as the virtual clock keeps it. NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual bool ScheduleAfter(std::uint32_t /*milliseconds*/, std::function<void()> /*action*/) {
        return false;
    }
};

} // namespace kv::platform
