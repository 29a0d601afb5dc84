/*
 * Runs the repeated attempts at one block and paces the drive between them. What one attempt meets
 * shapes the next: a failed read gives up the sector past the track's end, and audio that ended
 * short is stored, to be padded once the attempts run out. The reload count and the start ticks
 * belong to the caller, which passes them in.
 */
#include "extract/read_attempt.h"

#include "extract/block_reader.h"
#include "extract/reader_common.h"

namespace kv::extract::detail {

SyncAttempts::SyncAttempts(const component::ComponentState& s, std::uint32_t endSector,
                           TailCompare tailCompare)
    : endSector_(endSector), readPastEnd_(MayReadPastEnd(s, endSector)), tailCompare_(tailCompare) {}

SyncOutcome SyncAttempts::Attempt(device::CdHandle handle, device::ReadBlock& block,
                                  device::ReadBlock& overlap, std::uint32_t c, std::int32_t n) {
    ResetBlock(block, static_cast<std::int32_t>(c), n);
    const SyncOutcome outcome =
        ReadSyncedOnHandle(handle, block, overlap, std::nullopt, endSector_, readPastEnd_, tailCompare_);
    if (outcome == SyncOutcome::ReadFailed) {
        // Not set again, so all later attempts through this object stay inside the track, whatever
        // made this read fail.
        readPastEnd_ = false;
    }
    if (outcome == SyncOutcome::Short) {
        // Copied now, because the next attempt resets and refills block.
        shorts_.Keep(block);
    }
    return outcome;
}

bool SyncAttempts::CompleteShort(device::ReadBlock& block, device::ReadBlock& overlap, std::uint32_t c,
                                 std::int32_t n) const {
    if (!shorts_.Any()) {
        return false;
    }
    shorts_.Complete(block, static_cast<std::int32_t>(c), n);
    // The block may now end in silence that was not read from the disc, which must not serve as a
    // tail.
    ClearOverlap(overlap);
    return true;
}

// The caller does the counting. The test is for exactly 10, so a count that steps past 10 between
// calls misses its reload.
bool ReloadIfDue(component::ComponentCore& core, std::int32_t& sinceReload, std::int32_t attemptsLeft,
                 std::int32_t retries) {
    if (sinceReload != 10 && attemptsLeft != retries) {
        return true;
    }
    core.ReloadManager();
    if (core.state().cdHandle == 0) {
        return false;
    }
    sinceReload = 0;
    return true;
}

bool RestIsDue(component::ComponentCore& core, platform::Tick periodStart) {
    return Since(core, periodStart) >= static_cast<std::uint32_t>(core.state().safeModeGrabTime);
}

bool CoolDown(component::ComponentCore& core, platform::Tick restStart, platform::Tick& periodStart,
              const std::function<bool()>& goOn) {
    // The comparison is inclusive: the rest ends once more than the cool-down time has passed.
    // When that already holds on entry, goOn is not asked.
    while (Since(core, restStart) <= static_cast<std::uint32_t>(core.state().safeModeCoolDownTime)) {
        SleepMs(core, 100);
        if (!goOn()) {
            return false;
        }
    }
    periodStart = Now(core);
    return true;
}

} // namespace kv::extract::detail
