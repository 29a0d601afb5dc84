/*
 * Checks that words joined into a command line are quoted only where the shell would otherwise
 * change them.
 */
#include <gtest/gtest.h>

#include "tools/vantaro/ripping/shell_words.h"

namespace kv::tools::rip {
namespace {

TEST(ShellWords, QuotesOnlyWhatTheShellWouldSplitOrExpand) {
    // Single quotes cannot hold an apostrophe, so it's closes them, adds an escaped one and
    // reopens them.
    const struct {
        std::vector<std::string_view> words;
        const char* line;
    } cases[] = {
        {{}, ""},
        {{"vantaro", "rip", "--drive", "cue:/m/disc.cue,timing=0"},
         "vantaro rip --drive cue:/m/disc.cue,timing=0"},
        {{"--output", "My Music/"}, "--output 'My Music/'"},
        {{"--name", "$artist"}, "--name '$artist'"},
        {{"it's"}, "'it'\\''s'"},
        {{""}, "''"},
        {{"a;b", "*", "~x"}, "'a;b' '*' '~x'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShellWords(c.words), c.line);
    }
}

} // namespace
} // namespace kv::tools::rip
