// An overall bound on a blocking exchange made of several waits (connect,
// send, every receive), and a process-wide cancel that ends such waits.
//
// Per-call time-outs alone let a peer that trickles a byte now and then hold
// an exchange for as long as it likes; a Deadline taken at the start bounds
// the whole. Any wait on the network (the CDDB client, a later lookup of
// another service) takes its slices from one.
#pragma once
#include <chrono>
#include <cstdint>

namespace kv::platform {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // No bound.
    Deadline() = default;
    // Ends span milliseconds from now.
    static Deadline In(std::uint32_t spanMs);

    bool bounded() const { return bounded_; }
    bool Expired() const;
    // Milliseconds to wait next: what is left, at most capMs (so that a
    // waiter looks at the cancel flag now and then); 0 once expired.
    int NextWaitMs(int capMs) const;

private:
    bool bounded_ = false;
    Clock::time_point end_{};
};

// The bound of a network exchange whose caller sets none.
inline constexpr std::uint32_t kDefaultNetworkDeadlineMs = 30000;

// How often a bounded wait looks at the cancel flag.
inline constexpr int kCancelCheckMs = 50;

// Ends every network wait now in progress or started later, until resumed.
// Safe from a signal handler (it only stores to a lock-free atomic).
void CancelBlockingWaits();
void ResumeBlockingWaits();
bool BlockingWaitsCancelled();

// Counts the exchanges that ran out of time, so that a host can tell a
// server that did not answer from one that answered nothing.
void CountExpiredDeadline();
std::uint64_t ExpiredDeadlines();

} // namespace kv::platform
