// Disc and tray changes and when the medium is ready.
#include <algorithm>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

using platform::Tick;

// Whether the wrapping tick counter has reached when (less than half the range ago).
bool Reached(Tick now, Tick when) {
    return static_cast<Tick>(now - when) < 0x80000000u;
}

} // namespace

void VirtualDrive::Impl::ApplyDue(Tick now) {
    std::stable_sort(scheduled.begin(), scheduled.end(), [now](const Scheduled& a, const Scheduled& b) {
        return static_cast<Tick>(a.when - now) + 0x80000000u < static_cast<Tick>(b.when - now) + 0x80000000u;
    });
    while (!scheduled.empty() && Reached(now, scheduled.front().when)) {
        Scheduled& event = scheduled.front();
        if (event.insert && event.disc.has_value()) {
            Insert(*event.disc, now);
        } else {
            Remove();
        }
        scheduled.erase(scheduled.begin());
    }
}

void VirtualDrive::Impl::Remove() {
    disc.reset();
    trayOpen = false;
    paused = false;
    readyPending = false;
    SpinDown();
}

void VirtualDrive::Impl::Insert(Disc d, Tick now) {
    disc = std::move(d);
    trayOpen = false;
    Arrived(now);
}

// A disc became reachable: it must spin up, may need time to become ready,
// and the host hears of the change once.
void VirtualDrive::Impl::Arrived(Tick now) {
    SpinDown();
    badAttempts.clear();
    wrongAttempts.clear();
    requestReads.clear(); // a disc put in again plays its faults again
    unitAttention = true;
    readyPending = personality->loadMs > 0;
    readyAt = now + personality->loadMs;
}

void VirtualDrive::Impl::SpinDown() {
    spinning = false;
    cache.valid = false;
}

bool VirtualDrive::Impl::OpenTray() {
    if (locked) {
        return false;
    }
    trayOpen = true;
    SpinDown();
    return true;
}

bool VirtualDrive::Impl::CloseTray(Tick now) {
    if (!trayOpen) {
        return false;
    }
    trayOpen = false;
    if (disc) {
        Arrived(now);
    }
    return true;
}

bool VirtualDrive::Impl::InNotReadyWindow(Tick now) const {
    for (const TimeWindow& window : faults.notReady) {
        if (Reached(now, window.from) && !Reached(now, window.to)) {
            return true;
        }
    }
    return readyPending && !Reached(now, readyAt);
}

std::optional<Reply> VirtualDrive::Impl::NotReady(Tick now) {
    if (trayOpen) {
        return Check(0x02, 0x3A, 0x02);
    }
    if (!disc) {
        return Check(0x02, 0x3A, 0x01);
    }
    if (InNotReadyWindow(now)) {
        return Check(0x02, 0x04, 0x01);
    }
    readyPending = false;
    return std::nullopt;
}

} // namespace kv::sim
