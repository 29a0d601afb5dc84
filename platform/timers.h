// Per-thread timers without a window: a timer's procedure runs only when the
// thread that armed it pumps its messages.
#pragma once
#include <cstdint>
#include <functional>

namespace kv::platform {

using TimerId = std::uint32_t; // 0 = none / refused
using TimerProc = std::function<void(TimerId)>;

class ThreadTimers {
public:
    virtual ~ThreadTimers() = default;
    // Arms a periodic timer on the calling thread. The granted id may differ
    // from the requested one; 0 means the system refused the timer.
    virtual TimerId SetTimer(TimerId requestedId, std::uint32_t periodMs, TimerProc proc) = 0;
    // Returns false when no such timer is armed on this thread.
    virtual bool KillTimer(TimerId id) = 0;
    // Dispatches the calling thread's due timers once (a message loop turn).
    virtual void PumpMessages() = 0;
    // Runs the calling thread's message loop for the given time: on the
    // virtual clock time advances at once and due timers fire in order.
    virtual void PumpFor(std::uint32_t milliseconds) = 0;
    // Number of timers armed on the calling thread (for tests and checks).
    virtual int ArmedCount() = 0;
};

} // namespace kv::platform
