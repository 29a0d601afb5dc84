/*
 * Computes how long a blocking wait may still last, measured on the steady clock so that changes
 * to the system time do not matter. The cancel flag and the count of expired exchanges are shared
 * by the whole process. A Deadline does not consult the flag, so a waiting loop has to check both.
 */
#include "platform/deadline.h"

#include <algorithm>
#include <atomic>

namespace kv::platform {
namespace {

std::atomic<bool> g_cancelled{false};
std::atomic<std::uint64_t> g_expired{0};
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

Deadline Deadline::In(std::uint32_t spanMs) {
    Deadline deadline;
    deadline.bounded_ = true;
    deadline.end_ = Clock::now() + std::chrono::milliseconds(spanMs);
    return deadline;
}

bool Deadline::Expired() const {
    return bounded_ && Clock::now() >= end_;
}

int Deadline::NextWaitMs(int capMs) const {
    if (!bounded_) {
        return capMs;
    }
    // Rounds up so that 0.4 ms left waits 1 ms rather than spinning on zero waits; a passed end
    // goes negative and clamps to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, capMs));
}

void CancelBlockingWaits() {
    g_cancelled.store(true, std::memory_order_relaxed);
}

void ResumeBlockingWaits() {
    g_cancelled.store(false, std::memory_order_relaxed);
}

bool BlockingWaitsCancelled() {
    return g_cancelled.load(std::memory_order_relaxed);
}

void CountExpiredDeadline() {
    g_expired.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t ExpiredDeadlines() {
    return g_expired.load(std::memory_order_relaxed);
}

} // namespace kv::platform
