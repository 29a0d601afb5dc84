// The rip's exit status from its tally: a file that misses a tag it was to
// get (the album's ReplayGain) is not a complete rip.
#include <gtest/gtest.h>

#include "tools/vantaro/host/options.h"
#include "tools/vantaro/host/ripper.h"

namespace kv::tools {
namespace {

TEST(RipExitStatus, OnlyAWholeRipIsZero) {
    struct Case {
        const char* what;
        RipTally tally;
        bool discFiles;
        bool hiddenTrackOk;
        int status;
    };
    const auto tally = [](int complete, int untagged, bool cancelled) {
        RipTally t;
        t.complete = complete;
        t.untagged = untagged;
        t.cancelled = cancelled;
        return t;
    };
    const Case cases[] = {
        {"every track complete", tally(3, 0, false), true, true, kExitOk},
        {"an album gain not written", tally(3, 1, false), true, true, kExitLost},
        {"a track short", tally(2, 0, false), true, true, kExitLost},
        {"the log not written", tally(3, 0, false), false, true, kExitLost},
        {"track 00 lost", tally(3, 0, false), true, false, kExitLost},
        {"cancelled", tally(3, 0, true), true, true, kExitCancelled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RipExitStatus(c.tally, 3, c.discFiles, c.hiddenTrackOk), c.status) << c.what;
    }
}

} // namespace
} // namespace kv::tools
