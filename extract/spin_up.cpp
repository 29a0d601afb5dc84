/*
 * Keeps the drive reading before a stream or grab starts, by re-reading the track's first block
 * into the stream's shared read block. Read results are ignored and currentSector stays put.
 */
#include "extract/spin_up.h"

#include "extract/reader_common.h"

namespace kv::extract {

using namespace detail;

void SpinUp(component::ComponentCore& core, std::uint32_t perReadTime) {
    component::ComponentState& s = core.state();
    component::StreamState& st = s.stream;
    if (s.spinUpTime == 0 || !st.readBlock) {
        return;
    }
    const platform::Tick start = Now(core);
    std::uint32_t elapsed = 0;
    while (elapsed <= static_cast<std::uint32_t>(s.spinUpTime)) {
        const platform::Tick blockStart = Now(core);
        ResetBlock(*st.readBlock, static_cast<std::int32_t>(st.firstSector), s.framesPerRead);
        core.CheckManager();
        device::ReadCDAudioLBA(s.cdHandle, *st.readBlock);
        const platform::Tick done = Now(core);
        elapsed = done - start;
        // Signed, so a read slower than nominal gives a negative wait, not a huge one: 13 ms
        // nominal less 20 ms taken is -7, and no sleep.
        const std::int64_t wait = std::int64_t{perReadTime} - std::int64_t{done - blockStart};
        if (wait > 0) {
            SleepMs(core, static_cast<std::uint32_t>(wait));
        }
        if (perReadTime == 0 && done == blockStart) {
            SleepMs(core, 1); // a drive that answers in no time must not spin forever
        }
    }
}

} // namespace kv::extract
