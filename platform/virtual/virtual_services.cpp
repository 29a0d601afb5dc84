/*
 * Ties timers, events and the version query to scripted state, so that tests need no real waiting.
 * PumpFor alternates between moving the clock, which runs scheduled actions, and firing the
 * calling thread's due timers. An event's Wait moves the clock but does not itself fire timers;
 * those that came due wait for the next pump.
 */
#include "platform/virtual/virtual_services.h"

#include <algorithm>
#include <atomic>

namespace kv::platform {

TimerId VirtualTimers::SetTimer(TimerId requestedId, std::uint32_t periodMs, TimerProc proc) {
    return table_.Set(requestedId, periodMs, std::move(proc), clock_.Elapsed());
}

bool VirtualTimers::KillTimer(TimerId id) {
    return table_.Kill(id);
}

void VirtualTimers::PumpMessages() {
    table_.FireDue(clock_.Elapsed());
}

void VirtualTimers::PumpFor(std::uint32_t milliseconds) {
    const std::uint64_t end = clock_.Elapsed() + milliseconds;
    // A timer of period 10 armed at 0 and pumped for 25 fires at 10 and 20; the last step goes to
    // 25 and leaves it due at 30.
    for (;;) {
        // Step to whatever comes first: a due timer, a scheduled action (it
        // may arm a timer due before the next one) or the end.
        const std::uint64_t now = clock_.Elapsed();
        std::uint64_t target = std::max(end, now);
        if (const auto due = table_.NextDue()) {
            target = std::min(target, std::max(*due, now));
        }
        if (const auto action = clock_.NextActionTime()) {
            target = std::min(target, std::max(*action, now));
        }
        clock_.AdvanceTo(target);
        // Reads the clock again, as an action may have moved it beyond target. At equal times
        // actions run before timers.
        table_.FireDue(clock_.Elapsed());
        const std::uint64_t reached = clock_.Elapsed();
        if (reached < end) {
            continue;
        }
        const auto due = table_.NextDue();
        const auto action = clock_.NextActionTime();
        // A procedure may have scheduled an action for this very moment, or slept until another
        // timer came due; such work still belongs to this call.
        if ((!due || *due > reached) && (!action || *action > reached)) {
            return;
        }
    }
}

int VirtualTimers::ArmedCount() {
    return table_.ArmedCount();
}

namespace {

// Stays set after a successful Wait until Reset is called. Holds the clock by reference, so the
// clock must outlive it.
class VirtualEvent : public Event {
public:
    explicit VirtualEvent(VirtualClock& clock) : clock_(clock) {}
    void Set() override { set_ = true; }
    void Reset() override { set_ = false; }
    bool IsSet() override { return set_; }
    WaitResult Wait(std::uint32_t timeoutMs) override {
        const auto isSet = [this] { return set_.load(); };
        if (timeoutMs == kInfinite) {
            while (!isSet()) {
                const auto next = clock_.NextActionTime();
                if (!next) {
                    return WaitResult::Failed; // nothing left that could set it
                }
                // Goes no further than the next action, then looks again, since that action may
                // set the event or schedule another.
                clock_.AdvanceUntil(*next, isSet);
            }
            return WaitResult::Signalled;
        }
        // A time-out of 0 still runs actions due at this moment before answering.
        return clock_.AdvanceUntil(clock_.Elapsed() + timeoutMs, isSet) ? WaitResult::Signalled
                                                                        : WaitResult::TimedOut;
    }

private:
    VirtualClock& clock_;
    std::atomic<bool> set_{false};
};

} // namespace

std::shared_ptr<Event> VirtualEvents::CreateEvent() {
    return std::make_shared<VirtualEvent>(clock_);
}

bool ScriptedVersion::QueryVersion(bool extended, OsVersion& out) {
    // The two forms fail independently, so a caller can be made to fall back from extended to
    // basic; out is left untouched on failure.
    if (extended ? failExtended_ : failBasic_) {
        return false;
    }
    out = version_;
    return true;
}

} // namespace kv::platform
