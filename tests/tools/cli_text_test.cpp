#include <gtest/gtest.h>

#include "tools/vantaro/file_names.h"
#include "tools/vantaro/options.h"
#include "tools/vantaro/progress.h"

namespace kv::tools {
namespace {

TEST(Options, RipTakesEveryOption) {
    auto parsed = ParseOptions({"rip",
                                "--drive",
                                "cue:a.cue,jitter=4",
                                "--track",
                                "3",
                                "--preset",
                                "SECURE",
                                "--speed",
                                "8",
                                "--retries",
                                "2",
                                "--on-error",
                                "silence",
                                "--format",
                                "raw",
                                "--output",
                                "out",
                                "--cddb",
                                "ini",
                                "--cddb-server",
                                "localhost:8880",
                                "--cddb-script",
                                "/cgi"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const Options& o = *parsed.options;
    EXPECT_EQ(o.command, Command::Rip);
    EXPECT_EQ(o.drive, "cue:a.cue,jitter=4");
    EXPECT_EQ(o.track, 3);
    EXPECT_EQ(o.preset, "SECURE");
    EXPECT_EQ(o.speed, 8);
    EXPECT_EQ(o.retries, 2);
    EXPECT_EQ(o.onError, "silence");
    EXPECT_EQ(o.format, "raw");
    EXPECT_EQ(o.output, "out");
    EXPECT_EQ(o.cddb, CddbMode::Ini);
    EXPECT_EQ(o.cddbHost, "localhost");
    EXPECT_EQ(o.cddbPort, 8880);
    EXPECT_EQ(o.cddbScript, "/cgi");
}

TEST(Options, RefusesBadInput) {
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"burn"},
        {"rip", "--track"},
        {"rip", "--track", "0"},
        {"rip", "--track", "x"},
        {"rip", "--preset", "FAST"},
        {"rip", "--retries", "-1"},
        {"rip", "--on-error", "ignore"},
        {"rip", "--format", "flac"},
        {"rip", "--cddb-server", "host:port"},
        {"rip", "--bogus", "1"},
        {"log", "normal"},
        {"log"},
    };
    for (const auto& args : bad) {
        auto parsed = ParseOptions(args);
        EXPECT_FALSE(parsed.options) << (args.empty() ? "(none)" : std::string(args[0]));
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(Options, TrackAllAndLogLevel) {
    EXPECT_EQ(ParseOptions({"rip", "--track", "all"}).options->track, 0);
    EXPECT_EQ(ParseOptions({"log", "Extended"}).options->logLevel, "Extended");
    EXPECT_TRUE(IsDriveNumber("2"));
    EXPECT_FALSE(IsDriveNumber("demo"));
}

TEST(FileNames, TitlesBecomeSafeNames) {
    struct Case {
        int track;
        const char* title;
        const char* expected;
    };
    const Case cases[] = {
        {1, "Angel", "01 - Angel"},
        {12, "AC/DC: Back?", "12 - AC_DC_ Back_"},
        {3, "../../etc/passwd", "03 - _.._etc_passwd"},
        {4, "  ..  ", "track04"},
        {5, "", "track05"},
        {6, "line\nbreak\x01", "06 - line_break_"},
        {7, "Caf\xc3\xa9 ", "07 - Caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrackFileBase(c.track, c.title), c.expected) << c.title;
    }
}

TEST(FileNames, LongTitlesAreCutOnCharacterBoundaries) {
    std::string title;
    for (int i = 0; i < 150; ++i) {
        title += "\xc3\xa9"; // 300 bytes
    }
    const std::string safe = SafeFileComponent(title);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.size() % 2, 0u);
    EXPECT_EQ(safe.substr(0, 2), "\xc3\xa9");
}

TEST(Progress, FormatsSpeedAndEta) {
    // Half of a 60 s track in 5 s: 6x, 5 s to go.
    EXPECT_EQ(FormatProgress({3, 50, 5.0, 60.0, 2}), "track 03   50%    6.0x  ETA 0:05  retries 2");
    EXPECT_EQ(FormatProgress({1, 0, 0.0, 60.0, 0}), "track 01    0%    0.0x  ETA -:--  retries 0");
    EXPECT_EQ(FormatSectors(20 * 75 + 37), "00:20.37");
    EXPECT_EQ(FormatSectors(4500 * 61 + 74), "61:00.74");
    EXPECT_EQ(FormatDuration(125.4), "2:05");
}

} // namespace
} // namespace kv::tools
