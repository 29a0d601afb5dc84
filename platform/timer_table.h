// The bookkeeping shared by the host and the virtual thread timers: which
// thread armed which timer, when each is due, and dispatching the due ones of
// the calling thread. Times are 64-bit milliseconds of the owner's clock, so
// the 32-bit tick wrap never reaches this table.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/timers.h"

namespace kv::platform {

class TimerTable {
public:
    // Periods below this are raised to it, as the system does; it also keeps a
    // zero period from firing forever within one instant.
    static constexpr std::uint32_t kMinimumPeriodMs = 10;

    TimerTable();
    ~TimerTable();
    TimerTable(const TimerTable&) = delete;
    TimerTable& operator=(const TimerTable&) = delete;

    // Arms (or re-arms, when the calling thread already owns requestedId) a
    // timer due at now + period. A requested id that another thread owns, or
    // 0, gets a fresh id. Returns 0 when refused.
    TimerId Set(TimerId requestedId, std::uint32_t periodMs, TimerProc proc, std::uint64_t now);
    bool Kill(TimerId id);
    // Earliest due time among the calling thread's timers.
    std::optional<std::uint64_t> NextDue();
    // Runs each of the calling thread's timers that is due at now once, in due
    // order, and re-arms it for now + period. Procedures run without the lock
    // held and may arm, kill or pump themselves.
    void FireDue(std::uint64_t now);
    int ArmedCount();
    void RefuseNext(int count);

    // A thread's timers end with it (its id may be reused by a new thread).
    void ForgetThread(std::thread::id thread);

private:
    struct Entry {
        TimerId id = 0;
        std::uint32_t periodMs = 0;
        std::uint64_t due = 0;
        std::uint64_t generation = 0; // changes when re-armed
        TimerProc proc;
    };
    using ThreadEntries = std::vector<Entry>;

    Entry* Find(ThreadEntries& entries, TimerId id);
    bool OwnedByOtherThread(TimerId id);

    std::mutex mutex_;
    std::map<std::thread::id, ThreadEntries> threads_;
    TimerId nextId_ = 0x1000;
    std::uint64_t nextGeneration_ = 1;
    int refuse_ = 0;
};

} // namespace kv::platform
