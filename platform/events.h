// Manual-reset events with timed waits (request completion signalling).
#pragma once
#include <cstdint>
#include <memory>

namespace kv::platform {

// A wait without time-out. On the virtual clock, when nothing scheduled is left
// that could set the event, such a wait answers Failed instead of hanging.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
public:
    virtual ~Event() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual bool IsSet() = 0;
    // On the virtual clock a wait advances time until the event is set by a
    // scheduled action or the time-out has passed.
    virtual WaitResult Wait(std::uint32_t timeoutMs) = 0;
};

class Events {
public:
    virtual ~Events() = default;
    // Manual-reset, not signalled. Shared so that a late completion can still
    // signal an event whose waiter has given up.
    virtual std::shared_ptr<Event> CreateEvent() = 0;
};

} // namespace kv::platform
