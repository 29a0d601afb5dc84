#include <gtest/gtest.h>

#include <string>

#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools {
namespace {

// Which names a run that ended may have left: only ours, with a pid that can be one.
TEST(HiddenFileName, OnlyOurNamesWithAPidAreTaken) {
    const struct {
        const char* name;
        long pid; // 0: not ours
    } cases[] = {
        // clang-format off
        {".track01-4242.part.wav", 4242},
        {".track02-7.grab.raw", 7},
        {".track99-123.test.raw", 123},
        {".track00-1.part.cue", 1},              // a disc file's part
        {".track00-5.image.flac", 5},            // a disc image's part
        {".track01-4242.part", 0},               // no extension: never one of ours
        {".track01-4242.keep.wav", 0},
        {".track01-.part.wav", 0},
        {".track01-42x.part.wav", 0},
        {".trackxx-42.part.wav", 0},
        {".track01-0.part.wav", 0},
        {".track01-99999999999.part.wav", 0},    // beyond any pid
        {"track01-42.part.wav", 0},
        {".notours-42.part.wav", 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseHiddenFileName(c.name);
        if (c.pid == 0) {
            EXPECT_FALSE(parsed);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->pid, c.pid);
        }
    }
}

} // namespace
} // namespace kv::tools
