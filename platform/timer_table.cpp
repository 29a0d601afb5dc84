/*
 * Keeps a list of timers per thread and serves arming, killing and firing from the calling
 * thread's own list. Set records a due time, NextDue lets a clock's owner step to it, and FireDue
 * runs what has come due. The table's mutex guards the lists and counters but is released while a
 * procedure is called. A global mutex, taken before a table's own, guards the set of live tables
 * that an ending thread walks to drop its timers.
 */
#include "platform/timer_table.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace kv::platform {
namespace {

// The live tables, so that a thread ending can drop its timers from each.
std::mutex& LiveMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<TimerTable*>& LiveTables() {
    static std::set<TimerTable*> tables;
    return tables;
}

struct ThreadExit {
    ~ThreadExit() {
        // Held for the whole walk, so a table's destructor waits and no visited table disappears.
        std::lock_guard lock(LiveMutex());
        for (TimerTable* table : LiveTables()) {
            table->ForgetThread(std::this_thread::get_id());
        }
    }
};

void WatchThreadExit() {
    // Built on the thread's first pass, destroyed when the thread ends; later passes do nothing.
    thread_local ThreadExit watch;
}

} // namespace

TimerTable::TimerTable() {
    std::lock_guard lock(LiveMutex());
    LiveTables().insert(this);
}

TimerTable::~TimerTable() {
    std::lock_guard lock(LiveMutex());
    LiveTables().erase(this);
}

void TimerTable::ForgetThread(std::thread::id thread) {
    // Procedures are destroyed outside the lock: they may own anything.
    ThreadEntries gone;
    {
        std::lock_guard lock(mutex_);
        auto it = threads_.find(thread);
        if (it == threads_.end()) {
            return;
        }
        gone = std::move(it->second);
        threads_.erase(it);
    }
}

TimerTable::Entry* TimerTable::Find(ThreadEntries& entries, TimerId id) {
    for (auto& entry : entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Takes no lock: Set calls it with mutex_ held, which one thread cannot lock twice.
bool TimerTable::OwnedByOtherThread(TimerId id) {
    const auto self = std::this_thread::get_id();
    for (auto& [thread, entries] : threads_) {
        if (thread != self && Find(entries, id) != nullptr) {
            return true;
        }
    }
    return false;
}

TimerId TimerTable::Set(TimerId requestedId, std::uint32_t periodMs, TimerProc proc, std::uint64_t now) {
    WatchThreadExit();
    std::lock_guard lock(mutex_);
    // Checked before the lookup, so a refused re-arm leaves the existing timer as it was.
    if (refuse_ > 0) {
        --refuse_;
        return 0;
    }
    auto& mine = threads_[std::this_thread::get_id()];
    const std::uint32_t period = std::max(periodMs, kMinimumPeriodMs);
    if (requestedId != 0) {
        if (Entry* existing = Find(mine, requestedId)) {
            existing->periodMs = period;
            existing->due = now + period;
            // Makes a FireDue turn already under way skip what it noted before this re-arm.
            existing->generation = nextGeneration_++;
            existing->proc = std::move(proc);
            return requestedId;
        }
    }
    TimerId granted = requestedId;
    if (granted == 0 || OwnedByOtherThread(granted)) {
        // A requested 5 owned elsewhere becomes 0x1000 if that is free. After 0xFFFFFFFF the
        // counter restarts at 1, so ids still armed must be stepped over.
        do {
            granted = nextId_++;
            if (nextId_ == 0) {
                nextId_ = 1;
            }
        } while (granted == 0 || Find(mine, granted) != nullptr || OwnedByOtherThread(granted));
    }
    mine.push_back(Entry{granted, period, now + period, nextGeneration_++, std::move(proc)});
    return granted;
}

bool TimerTable::Kill(TimerId id) {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(std::this_thread::get_id());
    if (it == threads_.end()) {
        return false;
    }
    auto& entries = it->second;
    const auto before = entries.size();
    std::erase_if(entries, [id](const Entry& entry) { return entry.id == id; });
    return entries.size() != before;
}

std::optional<std::uint64_t> TimerTable::NextDue() {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(std::this_thread::get_id());
    // Kill can leave an empty list behind, on which front() would be invalid.
    if (it == threads_.end() || it->second.empty()) {
        return std::nullopt;
    }
    std::uint64_t earliest = it->second.front().due;
    for (const auto& entry : it->second) {
        earliest = std::min(earliest, entry.due);
    }
    return earliest;
}

void TimerTable::FireDue(std::uint64_t now) {
    // (due, arming order, id, generation) of what is due when the turn starts.
    std::vector<std::tuple<std::uint64_t, std::size_t, TimerId, std::uint64_t>> due;
    {
        std::lock_guard lock(mutex_);
        auto it = threads_.find(std::this_thread::get_id());
        if (it == threads_.end()) {
            return;
        }
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            const Entry& entry = it->second[i];
            if (entry.due <= now) {
                due.emplace_back(entry.due, i, entry.id, entry.generation);
            }
        }
    }
    // Due times 20, 10, 10 run as second, third, first: the list position breaks ties.
    std::sort(due.begin(), due.end());
    for (const auto& [when, order, id, generation] : due) {
        TimerProc proc;
        {
            std::lock_guard lock(mutex_);
            auto& entries = threads_[std::this_thread::get_id()];
            Entry* entry = Find(entries, id);
            // Killed or re-armed by an earlier procedure of this turn.
            if (entry == nullptr || entry->generation != generation) {
                continue;
            }
            // Counted from now, so missed periods are not made up: period 10, due at 10, fired at
            // 35 gives 45.
            entry->due = now + entry->periodMs;
            // Copied because the procedure may kill or re-arm its own timer, which destroys or
            // replaces the stored one during the call.
            proc = entry->proc;
        }
        if (proc) {
            proc(id);
        }
    }
}

int TimerTable::ArmedCount() {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(std::this_thread::get_id());
    return it == threads_.end() ? 0 : static_cast<int>(it->second.size());
}

void TimerTable::RefuseNext(int count) {
    std::lock_guard lock(mutex_);
    refuse_ = std::max(count, 0);
}

} // namespace kv::platform
