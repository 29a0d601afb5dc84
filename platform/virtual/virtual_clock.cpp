/*
 * Keeps virtual time as a 64-bit count of milliseconds and derives the wrapping tick from it by
 * adding a base. Every advance ends in AdvanceUntil, which goes from one queued action to the
 * next, moves the count to that action's time and runs it on the calling thread. One mutex guards
 * count, base and queue; it is released around actions and done(), so both may call back into the
 * clock.
 */
#include <map>
#include <mutex>

#include "platform/virtual/test_platform.h"

namespace kv::platform {

struct VirtualClock::State {
    mutable std::mutex mutex;
    std::uint64_t elapsed = 0;
    Tick base = 0; // TickCount() = base + elapsed, wrapping
    // Equal times keep the order in which they were scheduled.
    std::multimap<std::uint64_t, std::function<void()>> actions;
};

VirtualClock::VirtualClock() : state_(std::make_unique<State>()) {}
VirtualClock::~VirtualClock() = default;

Tick VirtualClock::TickCount() {
    std::lock_guard lock(state_->mutex);
    return static_cast<Tick>(state_->base + state_->elapsed);
}

void VirtualClock::Sleep(std::uint32_t milliseconds) {
    Advance(milliseconds);
}

void VirtualClock::Yield() {}

void VirtualClock::Advance(std::uint32_t milliseconds) {
    AdvanceTo(Elapsed() + milliseconds);
}

// Moves only the base, so Elapsed() and queued actions keep their times. With 100 ms elapsed and
// now 0xFFFFFFFF, base becomes 0xFFFFFF9B and the tick reads 0 one millisecond later.
void VirtualClock::SetTick(Tick now) {
    std::lock_guard lock(state_->mutex);
    state_->base = static_cast<Tick>(now - static_cast<Tick>(state_->elapsed));
}

void VirtualClock::ScheduleAt(Tick when, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    const Tick now = static_cast<Tick>(state_->base + state_->elapsed);
    // A time already passed (in wrapping arithmetic) runs at the next advance.
    const auto ahead = static_cast<std::int32_t>(when - now);
    // At tick 0xFFFFFFF0, a when of 0x10 is 32 ms ahead, while 0xFFFFFFE0 gives -16 and is queued
    // for the present.
    const std::uint64_t at = state_->elapsed + static_cast<std::uint64_t>(ahead > 0 ? ahead : 0);
    state_->actions.emplace(at, std::move(action));
}

bool VirtualClock::ScheduleAfter(std::uint32_t milliseconds, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    state_->actions.emplace(state_->elapsed + milliseconds, std::move(action));
    return true;
}

std::uint64_t VirtualClock::Elapsed() const {
    std::lock_guard lock(state_->mutex);
    return state_->elapsed;
}

void VirtualClock::AdvanceTo(std::uint64_t elapsed) {
    AdvanceUntil(elapsed, {});
}

bool VirtualClock::AdvanceUntil(std::uint64_t limit, const std::function<bool()>& done) {
    for (;;) {
        // Asked before the first action too, so a condition that already holds lets no time pass.
        if (done && done()) {
            return true;
        }
        std::function<void()> action;
        {
            std::lock_guard lock(state_->mutex);
            auto first = state_->actions.begin();
            if (first == state_->actions.end() || first->first > limit) {
                // The max keeps time from running backwards when limit is already past.
                state_->elapsed = std::max(state_->elapsed, limit);
                break;
            }
            state_->elapsed = std::max(state_->elapsed, first->first);
            action = std::move(first->second);
            // Erased before it runs, so an action that advances the clock itself cannot run twice.
            state_->actions.erase(first);
        }
        // Actions run unlocked: they may read the clock or schedule more.
        if (action) {
            action();
        }
    }
    // Reaching the limit may itself satisfy done, so it is asked once more; an empty done answers
    // false.
    return done && done();
}

std::optional<std::uint64_t> VirtualClock::NextActionTime() const {
    std::lock_guard lock(state_->mutex);
    if (state_->actions.empty()) {
        return std::nullopt;
    }
    return state_->actions.begin()->first;
}

} // namespace kv::platform
