// Millisecond tick counter, sleep and yield.
#pragma once
#include <cstdint>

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
};

} // namespace kv::platform
