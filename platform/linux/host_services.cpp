/*
 * Implements the clock, timers, events and version answer on top of POSIX and standard library
 * calls. Timer work is left to a TimerTable, which is given 64-bit monotonic times; the pump calls
 * fire what is due on the calling thread. Events are a flag with a mutex and a condition variable,
 * and stay set until Reset.
 */
#include "platform/linux/host_services.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv::platform {

std::uint64_t RealClock::MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before multiplying, so the product keeps its high bits. 12 s and
    // 345678901 ns give 12345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

Tick RealClock::TickCount() {
    // Keeps the low 32 bits: 4294967301 ms reads as 5. Code that compares ticks has to allow for
    // the wrap.
    return static_cast<Tick>(MonotonicMs());
}

void RealClock::Sleep(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into remaining, so a signal does not shorten the
    // sleep or start it afresh.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

void RealClock::Yield() {
    sched_yield();
}

TimerId HostTimers::SetTimer(TimerId requestedId, std::uint32_t periodMs, TimerProc proc) {
    return table_.Set(requestedId, periodMs, std::move(proc), RealClock::MonotonicMs());
}

bool HostTimers::KillTimer(TimerId id) {
    return table_.Kill(id);
}

void HostTimers::PumpMessages() {
    table_.FireDue(RealClock::MonotonicMs());
}

void HostTimers::PumpFor(std::uint32_t milliseconds) {
    RealClock clock;
    const std::uint64_t end = RealClock::MonotonicMs() + milliseconds;
    for (;;) {
        // Firing comes before the end check, so even a PumpFor(0) fires what is due once. The time
        // is read again afterwards because callbacks may have used some of it up.
        table_.FireDue(RealClock::MonotonicMs());
        const std::uint64_t now = RealClock::MonotonicMs();
        if (now >= end) {
            return;
        }
        std::uint64_t wake = end;
        if (const auto next = table_.NextDue()) {
            // The max keeps wake from falling below now, which would make the unsigned difference
            // below huge. At 400 with an end of 1000, a timer due at 650 gives a sleep of 250; one
            // due at 380 gives 0, which only yields.
            wake = std::min(wake, std::max(*next, now));
        }
        clock.Sleep(static_cast<std::uint32_t>(wake - now));
    }
}

int HostTimers::ArmedCount() {
    return table_.ArmedCount();
}

namespace {

class HostEvent : public Event {
public:
    void Set() override {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        // Wakes every waiter, after the mutex is released so that they need not queue behind this
        // thread.
        changed_.notify_all();
    }
    void Reset() override {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool IsSet() override {
        std::lock_guard lock(mutex_);
        return set_;
    }
    WaitResult Wait(std::uint32_t timeoutMs) override {
        std::unique_lock lock(mutex_);
        // kInfinite is a marker, not a duration, so it must not reach wait_for. Both waits test
        // set_ first and after each wake-up: an event already set returns at once, a timeout of 0
        // is a poll, and the wait does not clear the flag.
        if (timeoutMs == kInfinite) {
            changed_.wait(lock, [this] { return set_; });
            return WaitResult::Signalled;
        }
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })
                   ? WaitResult::Signalled
                   : WaitResult::TimedOut;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

} // namespace

std::shared_ptr<Event> HostEvents::CreateEvent() {
    return std::make_shared<HostEvent>();
}

bool HostVersion::QueryVersion(bool /*extended*/, OsVersion& out) {
    // A fixed answer that does not ask the kernel and is the same for both values of the flag.
    out = OsVersion{PlatformFamily::NT, 10, 0, ""};
    return true;
}

} // namespace kv::platform
