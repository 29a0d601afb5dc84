// What the streaming read and the grabs to file share in the attempts at one
// block: the synchronised attempt with what it learns from one attempt to the
// next, the manager reload rule, and the safe-mode rest.
#pragma once
#include <cstdint>
#include <functional>

#include "core/component_core.h"
#include "device/cd_handle.h"
#include "device/read_block.h"
#include "extract/overlap.h"

namespace kv::extract::detail {

// The synchronised attempts at the block of n sectors at c.
class SyncAttempts {
public:
    SyncAttempts(const component::ComponentState& s, std::uint32_t endSector,
                 TailCompare tailCompare = TailCompare::MaySkipFirst);
    // One attempt. Each starts from c with the tail kept, so a retry after a
    // failed match moves back by J and searches again. After a failed read
    // the last block no longer reads past the track's end.
    SyncOutcome Attempt(device::CdHandle handle, device::ReadBlock& block, device::ReadBlock& overlap,
                        std::uint32_t c, std::int32_t n);
    // After the last attempt: when attempts ended short of the track's end,
    // none reaching it, what none of them delivered becomes silence and no
    // tail is kept; the block counts as failed. False when none ended short.
    bool CompleteShort(device::ReadBlock& block, device::ReadBlock& overlap, std::uint32_t c,
                       std::int32_t n) const;

private:
    std::uint32_t endSector_;
    bool readPastEnd_;
    TailCompare tailCompare_;
    ShortAttempts shorts_;
};

// The reload rule of a block's attempts (attemptsLeft counts down from
// retries + 1): the manager is reloaded before the first retry and after
// every ten attempts since the last reload. False when a reload left no CD
// handle.
bool ReloadIfDue(component::ComponentCore& core, std::int32_t& sinceReload, std::int32_t attemptsLeft,
                 std::int32_t retries);

// Whether the drive has read for the safe mode's grab time since periodStart.
bool RestIsDue(component::ComponentCore& core, platform::Tick periodStart);
// The safe mode's rest, counted from restStart: pauses of 100 ms until the
// cool-down time has passed, goOn() asked after each (false ends the rest,
// answered false). A whole rest starts a new period.
bool CoolDown(component::ComponentCore& core, platform::Tick restStart, platform::Tick& periodStart,
              const std::function<bool()>& goOn);

} // namespace kv::extract::detail
