// The cost model: what each medium access costs in time, and how that time is
// charged to the platform clock. Costs are in microseconds; the clock is slept
// in whole milliseconds, the fractions carried over so long runs add up exactly.
#include <algorithm>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {

std::uint32_t VirtualDrive::Impl::MaxSpeed() const {
    return std::max(personality->maxSpeedKBps, kMinSpeedKBps);
}

std::uint32_t VirtualDrive::Impl::ClampSpeed(std::uint32_t kbps) const {
    return std::clamp(kbps, kMinSpeedKBps, MaxSpeed());
}

std::uint64_t VirtualDrive::Impl::SpinUpUs() const {
    return std::uint64_t{personality->spinUpMs} * 1000;
}

// Spin-up if stopped, then a seek proportional to the distance (at most a full stroke).
std::uint64_t VirtualDrive::Impl::MoveHead(std::uint32_t lba) {
    std::uint64_t us = 0;
    if (!spinning) {
        us += SpinUpUs();
        spinning = true;
    }
    const std::uint32_t distance = lba > head ? lba - head : head - lba;
    if (distance > 0 && disc) {
        const std::uint64_t span = std::max<std::uint32_t>(disc->leadOut, 1);
        us += std::min<std::uint64_t>(std::uint64_t{personality->seekMs} * 1000,
                                      std::uint64_t{personality->seekMs} * 1000 * distance / span);
    }
    head = lba;
    return us;
}

std::uint64_t VirtualDrive::Impl::TransferUs(std::uint64_t bytes) const {
    return bytes * 1000 / std::max<std::uint32_t>(speed, 1);
}

// True, with the cost cut to the time-out, when the command would take longer
// than the request allows (a time-out of 0 allows any time).
bool VirtualDrive::Impl::OutlastsTimeout(std::uint64_t& costUs, std::uint32_t timeoutSeconds) const {
    const std::uint64_t timeoutUs = std::uint64_t{timeoutSeconds} * 1000000u;
    if (!personality->timing || timeoutUs == 0 || costUs <= timeoutUs) {
        return false;
    }
    costUs = timeoutUs;
    return true;
}

std::uint32_t VirtualDrive::Impl::Charge(std::uint64_t costUs, std::uint64_t creditUs) {
    if (!personality->timing || costUs == 0) {
        return 0;
    }
    remainderUs += costUs - std::min(costUs, creditUs);
    const auto sleepMs = static_cast<std::uint32_t>(remainderUs / 1000);
    remainderUs %= 1000;
    totalBusyMs += sleepMs;
    return sleepMs;
}

} // namespace kv::sim
