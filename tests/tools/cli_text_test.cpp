/*
 * Checks the text side of the command-line ripper without a drive: what goes in as arguments and
 * what comes out as messages, file names and progress lines. The option tests hand word lists to
 * ParseOptions and look at the options, exit code, output or error it returns; several walk the
 * program's own tables, so a word added there is covered as well. The loss tests follow lost
 * sectors from retry positions through AssessLoss and LossAccount to the lines shown to the user.
 * Most tests are tables of cases, where a new case is one more row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/utf8.h"

namespace kv::tools {
namespace {

TEST(Options, RipTakesEveryOption) {
    // Options in this form take the next word as their value; HelpVersionAndEqualsForms covers the
    // "--name=value" form.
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
    // ASSERT ends the test here on a refusal, so the dereference below never meets an empty
    // optional.
    ASSERT_TRUE(parsed.options) << parsed.error;
    const Options& o = *parsed.options;
    EXPECT_EQ(o.command, Command::Rip);
    EXPECT_EQ(o.drive, "cue:a.cue,jitter=4");
    EXPECT_EQ(o.tracks, std::vector<int>{3});
    EXPECT_EQ(NameOf(o.preset), "SECURE");
    EXPECT_EQ(o.speed, 8);
    EXPECT_EQ(o.retries, 2);
    EXPECT_EQ(NameOf(o.onError), "silence");
    // --format is a list, so a single word gives a vector of one.
    EXPECT_EQ(o.formats, std::vector{rip::OutputFormat::Raw});
    EXPECT_EQ(o.output, "out");
    EXPECT_EQ(o.cddb, CddbMode::Ini);
    // The server word is split at the colon: "localhost:8880" becomes a host and a numeric port.
    EXPECT_EQ(o.cddbHost, "localhost");
    EXPECT_EQ(o.cddbPort, 8880);
    EXPECT_EQ(o.cddbScript, "/cgi");
}

// --track: one list, sorted and without repeats, whatever order it was
// written in; empty stands for every track of the disc.
TEST(Options, TrackListsAndRangesParseToSortedUniqueNumbers) {
    // Ranges include both ends and may overlap: "2-4,3,3-5" names 3 three times and 4 twice, yet
    // gives 2, 3, 4, 5. 99 is the highest number taken; the table of bad input below has 100
    // refused, alone and as the end of a range.
    const std::vector<std::pair<std::string_view, std::vector<int>>> cases = {
        {"all", {}},
        {"4", {4}},
        {"1-3,5", {1, 2, 3, 5}},
        {"5,1-3", {1, 2, 3, 5}},
        {"2-4,3,3-5", {2, 3, 4, 5}},
        {"7-7", {7}},
        {"99", {99}},
        {"98-99", {98, 99}},
    };
    for (const auto& [text, tracks] : cases) {
        auto parsed = ParseOptions({"rip", "--track", text});
        ASSERT_TRUE(parsed.options) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.options->tracks, tracks) << text;
    }
    EXPECT_TRUE(ParseOptions({"rip"}).options->tracks.empty());
    // The one-line error names the bad word.
    EXPECT_NE(ParseOptions({"rip", "--track", "1,,2"}).error.find("1,,2"), std::string::npos);
}

TEST(Options, EjectWhenTakesItsFourWordsAndDefaultsToNever) {
    EXPECT_EQ(ParseOptions({"rip"}).options->eject, EjectWhen::Never);
    const std::vector<std::pair<std::string_view, EjectWhen>> cases = {
        {"never", EjectWhen::Never},
        {"success", EjectWhen::Success},
        {"failure", EjectWhen::Failure},
        {"always", EjectWhen::Always},
    };
    for (const auto& [word, when] : cases) {
        auto parsed = ParseOptions({"rip", "--eject", word});
        ASSERT_TRUE(parsed.options) << word << ": " << parsed.error;
        EXPECT_EQ(parsed.options->eject, when) << word;
        // The way back from value to word must agree with the way in.
        EXPECT_EQ(NameOf(when), word);
    }
}

// The re-reads of a track whose reads differ: five unless told.
TEST(Options, MaxRetriesBoundsTheReReadsOfATrack) {
    // The lambda returns a value, so it cannot use ASSERT. It gives -1 on a refusal instead, a
    // number the option itself does not accept and which therefore cannot pass for a parsed one.
    const auto maxRetries = [](std::vector<std::string_view> args) {
        auto parsed = ParseOptions(args);
        EXPECT_TRUE(parsed.options) << parsed.error;
        return parsed.options ? parsed.options->maxRetries : -1;
    };
    EXPECT_EQ(maxRetries({"rip", "--verify"}), 5);
    EXPECT_EQ(maxRetries({"rip", "--verify", "--max-retries", "0"}), 0);
    // The option is accepted without --verify too, and 99 is its upper end: 100 is refused below.
    EXPECT_EQ(maxRetries({"rip", "--max-retries", "99"}), 99);
}

// Each word of a choice gives the value its table pairs it with, and the
// name shown again for that value is the word given (the log and JSON show
// the choice by that name).
TEST(Options, EveryChoiceWordParsesToItsValue) {
    const auto parse = [](std::string_view option, std::string_view word) {
        // --retries 1 is there for the sake of "--on-error silence", which is refused with 0
        // retries. The other options are parsed with it too, so that one helper serves them all.
        auto parsed = ParseOptions({"rip", option, word, "--retries", "1"});
        EXPECT_TRUE(parsed.options) << option << " " << word << ": " << parsed.error;
        // After a refusal the loops go on with default options, so that one bad word does not hide
        // the results of the rest.
        return parsed.options.value_or(Options{});
    };
    for (const auto& [name, preset] : kPresets) {
        EXPECT_EQ(parse("--preset", name).preset, preset) << name;
        EXPECT_EQ(NameOf(preset), name);
    }
    for (const auto& [name, action] : kErrorActions) {
        EXPECT_EQ(parse("--on-error", name).onError, action) << name;
        EXPECT_EQ(NameOf(action), name);
    }
    for (const rip::OutputFormatInfo& info : rip::OutputFormats()) {
        EXPECT_EQ(parse("--format", info.name).formats, std::vector{info.format}) << info.name;
        // The option word doubles as the file extension, so renaming a format also renames the
        // files it writes.
        EXPECT_EQ(rip::Extension(info.format), info.name);
    }
    // These words are listed by hand rather than taken from a table; "ini" is covered by
    // RipTakesEveryOption.
    EXPECT_EQ(parse("--cddb", "off").cddb, CddbMode::Off);
    EXPECT_EQ(parse("--cddb", "online").cddb, CddbMode::Online);
}

// The metadata choices come from their tables too; a list of sources keeps
// its order, and a word the table lacks is refused naming the table's.
TEST(Options, EveryMetadataWordParsesToItsValue) {
    const auto parse = [](std::string_view option, std::string_view word) {
        auto parsed = ParseOptions({"rip", option, word});
        EXPECT_TRUE(parsed.options) << option << " " << word << ": " << parsed.error;
        return parsed.options.value_or(Options{}).metadata;
    };
    for (const auto& [name, source] : kMetadataSources) {
        EXPECT_EQ(parse("--metadata", name).sources, std::vector<MetadataSource>{source}) << name;
        EXPECT_EQ(SourceName(source), name);
    }
    for (const auto& [name, mode] : kCoverArtModes) {
        EXPECT_EQ(parse("--cover-art", name).coverArt, mode) << name;
    }
    EXPECT_EQ(parse("--metadata", "cddb,musicbrainz").sources,
              (std::vector<MetadataSource>{MetadataSource::Cddb, MetadataSource::MusicBrainz}));
    // ParseMetadataList is called directly to compare its message in full. The same string serves
    // both calls, so the second must replace the text of the first, not add to it.
    std::string error;
    EXPECT_FALSE(ParseMetadataList("cddb,freedb", &error));
    EXPECT_EQ(error, "unknown source 'freedb' (musicbrainz, cdtext, cddb)");
    EXPECT_FALSE(ParseMetadataList("cddb,cddb", &error));
    EXPECT_EQ(error, "source 'cddb' named twice");
}

// The one UTF-8 reader: the shortest form of every character, nothing
// else (the boundaries of each length, overlong forms, surrogates, beyond
// U+10FFFF, a sequence cut short).
TEST(Utf8, DecodesOnlyValidShortestForms) {
    // A length of 0 marks a sequence that must be refused. The valid rows sit on the edges: 0x7F
    // is the last code of one byte and 0x80 the first of two, 0x7FF and 0x800 part two bytes from
    // three, and 0xD7FF and 0xE000 are the neighbours of the surrogate range.
    const struct {
        std::string_view bytes;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xAF", 0, 0},         // overlong '/'
        {"\xC1\xBF", 0, 0},         // overlong
        {"\xE0\x9F\xBF", 0, 0},     // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0}, // overlong
        {"\xED\xA0\x80", 0, 0},     // a surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0}, // no such lead
        {"\x80", 0, 0},             // a continuation alone
        {"\xE2\x82", 0, 0},         // cut short
        {"\xE2\x28\xA1", 0, 0},     // not continued
    };
    for (const auto& c : cases) {
        const Utf8Char decoded = DecodeUtf8(c.bytes, 0);
        // PrintToString escapes the bytes, so a failure message can show a broken sequence.
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(std::string(c.bytes));
        // For refused bytes only the length is checked; the code in those rows is a filler.
        if (c.length != 0) {
            EXPECT_EQ(decoded.code, c.code);
        }
    }
    // Each bad byte becomes one U+FFFD; the good characters around it stay.
    EXPECT_EQ(Utf8ToWide("a\xC0\xAF"
                         "b\xF0\x9F\x8E\xB5"),
              u"a\uFFFD\uFFFDb\U0001F3B5");
    // U+1F3B5 takes two char16_t units, a surrogate pair, which must be joined into one four-byte
    // sequence rather than encoded half by half.
    EXPECT_EQ(WideToUtf8(u"a\U0001F3B5"), "a\xF0\x9F\x8E\xB5");
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD"); // a lone surrogate
}

TEST(Options, RefusesBadInputWithOneLineAndAHint) {
    // Besides unknown words, the rows cover values just past a limit (speed 0 and 65, offset 5001
    // and -5001), empty list items ("flac,"), options given to a command that does not take them,
    // and pairs that do not go together: silence with 0 retries, or --image with opus, mp3 or cut.
    // In "--no-replaygain x" the option takes no value, which leaves x as a stray word. To keep a
    // row useful, let it hold one mistake only, or another check may refuse it first.
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"burn"},
        {"rip", "--track"},
        {"rip", "--track", "0"},
        {"rip", "--track", "x"},
        {"rip", "--track", "3-1"},
        {"rip", "--track", "1,,2"},
        {"rip", "--track", "1-"},
        {"rip", "--track", "-3"},
        {"rip", "--track", "100"},
        {"rip", "--track", "1-100"},
        {"rip", "--track", "2,all"},
        {"rip", "--track", "1 ,2"},
        {"rip", "--eject", "sometimes"},
        {"toc", "--eject", "always"},
        {"rip", "--preset", "FAST"},
        {"rip", "--retries", "-1"},
        {"rip", "--speed", "0"},
        {"rip", "--speed", "65"},
        {"rip", "--on-error", "ignore"},
        {"rip", "--on-error", "silence", "--retries", "0"},
        {"rip", "--verify", "--max-retries", "-1"},
        {"rip", "--verify", "--max-retries", "100"},
        {"rip", "--verify", "--max-retries", "x"},
        {"rip", "--format", "ogg"},
        {"rip", "--format", "flac,ogg"},
        {"rip", "--format", "flac,"},
        {"rip", "--format", ",flac"},
        {"rip", "--format", "flac,wav,flac"}, // the same files twice
        {"rip", "--image", "--format", "flac,opus"},
        {"rip", "--image", "--format", "mp3"},
        {"rip", "--image", "--on-error", "cut"},
        {"rip", "--flac-level", "9"},
        {"rip", "--flac-level", "-1"},
        {"rip", "--opus-bitrate", "5"},
        {"rip", "--opus-bitrate", "511"},
        {"rip", "--mp3-quality", "10"},
        {"rip", "--no-replaygain", "x"},
        {"rip", "--offset", "5001"},
        {"rip", "--offset", "-5001"},
        {"rip", "--accuraterip-server", "host:0"},
        {"rip", "--cddb-server", "host:port"},
        {"rip", "--bogus", "1"},
        {"rip", "stray"},
        {"toc", "--preset", "SECURE"}, // an option of another command
        {"id", "--output", "x"},
        {"log", "normal"},
        {"log"},
        {"offset"},
        {"offset", "seek"},
        {"offset", "find", "--track", "0"},
        {"offset", "find", "--offset", "6"},
        {"offset", "find", "stray"},
        {"analyze", "--track", "2"},
    };
    for (const auto& args : bad) {
        auto parsed = ParseOptions(args);
        // The empty list has no args[0] to read, so it gets a label of its own.
        const std::string what = args.empty() ? "(none)" : std::string(args[0]) + " ...";
        EXPECT_FALSE(parsed.options) << what;
        // Asking for help also leaves options empty, but with kExitOk; the exit code is what tells
        // a mistake from a request.
        EXPECT_EQ(parsed.exitCode, kExitUsage) << what;
        // The reason, then a hint where help is.
        EXPECT_EQ(std::count(parsed.error.begin(), parsed.error.end(), '\n'), 1) << parsed.error;
        EXPECT_NE(parsed.error.find("--help"), std::string::npos) << parsed.error;
    }
}

// A list of formats keeps the order given: the first names the log's and
// a single --output file's format first.
TEST(Options, FormatListsKeepTheirOrder) {
    auto parsed = ParseOptions({"rip", "--format", "opus,flac,wav"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    // The order is neither alphabetical nor that of the track list test: formats stay as typed,
    // while track numbers are sorted.
    EXPECT_EQ(parsed.options->formats,
              (std::vector{rip::OutputFormat::Opus, rip::OutputFormat::Flac, rip::OutputFormat::Wav}));
    EXPECT_EQ(rip::FormatListText(parsed.options->formats), "opus,flac,wav");
    EXPECT_FALSE(parsed.options->image);
    // The accepted counterpart of the refused --image rows: flac, wav and raw may be combined, and
    // silence is allowed as long as there is at least one retry.
    auto image = ParseOptions(
        {"rip", "--image", "--format", "flac,wav,raw", "--on-error", "silence", "--retries", "1"});
    ASSERT_TRUE(image.options) << image.error;
    EXPECT_TRUE(image.options->image);
    // Without --format the list is not empty but holds wav.
    EXPECT_EQ(ParseOptions({"rip"}).options->formats, std::vector{rip::OutputFormat::Wav});
}

TEST(Options, TheDriveToolsAndWhetherAnOffsetWasGiven) {
    // "offset find" is one command of two words. Its --track is a single number kept in
    // offsetTrack, apart from the list that rip fills.
    auto find = ParseOptions({"offset", "find", "--drive", "2", "--track", "3", "--accuraterip-server",
                              "127.0.0.1:8080", "--json"});
    ASSERT_TRUE(find.options) << find.error;
    EXPECT_EQ(find.options->command, Command::OffsetFind);
    EXPECT_EQ(find.options->offsetTrack, 3);
    EXPECT_EQ(find.options->accurateRipServer, "127.0.0.1:8080");
    EXPECT_TRUE(find.options->json);
    auto analyze = ParseOptions({"analyze", "--drive", "demo"});
    ASSERT_TRUE(analyze.options) << analyze.error;
    EXPECT_EQ(analyze.options->command, Command::Analyze);
    EXPECT_FALSE(analyze.options->json);
    // An --offset of 0 still overrides the drive's stored offset.
    auto given = ParseOptions({"rip", "--offset", "0"});
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_TRUE(given.options->readOffsetGiven);
    auto left = ParseOptions({"rip"});
    ASSERT_TRUE(left.options) << left.error;
    EXPECT_FALSE(left.options->readOffsetGiven);
    // The hint names both words of the command, so that it leads to the help of "offset find".
    auto stray = ParseOptions({"offset", "find", "stray"});
    EXPECT_NE(stray.error.find("Try 'vantaro offset find --help'"), std::string::npos) << stray.error;
}

TEST(Options, EncoderAndLoudnessOptionsHaveTheirDefaultsAndTakeTheirValues) {
    // Compared with the named constants, so a changed default needs no change here.
    auto defaults = ParseOptions({"rip"});
    ASSERT_TRUE(defaults.options) << defaults.error;
    EXPECT_EQ(defaults.options->encoder.flacLevel, rip::kDefaultFlacLevel);
    EXPECT_EQ(defaults.options->encoder.opusKbps, rip::kDefaultOpusKbps);
    EXPECT_EQ(defaults.options->encoder.mp3Quality, rip::kDefaultMp3Quality);
    EXPECT_TRUE(defaults.options->replayGain);
    EXPECT_FALSE(defaults.options->deemphasis);

    // Each number is the last one accepted at its end of the range: the table of bad input has -1
    // refused for FLAC, 511 for Opus and 10 for MP3.
    auto parsed = ParseOptions({"rip", "--flac-level", "0", "--opus-bitrate", "510", "--mp3-quality", "9",
                                "--no-replaygain", "--deemphasis"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->encoder.flacLevel, 0);
    EXPECT_EQ(parsed.options->encoder.opusKbps, 510);
    EXPECT_EQ(parsed.options->encoder.mp3Quality, 9);
    EXPECT_FALSE(parsed.options->replayGain);
    EXPECT_TRUE(parsed.options->deemphasis);
}

TEST(Options, HelpVersionAndEqualsForms) {
    // Help is not an error, yet it gives no options to run with: the text is in output and the
    // exit code is kExitOk. A caller must therefore look at options before using them.
    auto help = ParseOptions({"rip", "--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitCode, kExitOk);
    EXPECT_NE(help.output.find("--keep-partial"), std::string::npos);
    EXPECT_NE(help.output.find("130"), std::string::npos); // the exit statuses
    // Without a command, -h gives the general help, which must at least mention rip.
    EXPECT_NE(ParseOptions({"-h"}).output.find("rip"), std::string::npos);
    EXPECT_EQ(ParseOptions({"--version"}).output, std::string(VersionText()) + "\n");

    // The value is everything after the equals sign, so "a b" keeps its space. Options without a
    // value may stand among the others.
    auto parsed =
        ParseOptions({"rip", "--track=2", "--on-error=cut", "--output=a b", "--overwrite", "--keep-partial"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->tracks, std::vector<int>{2});
    EXPECT_EQ(NameOf(parsed.options->onError), "cut");
    EXPECT_EQ(parsed.options->output, "a b");
    EXPECT_TRUE(parsed.options->overwrite);
    EXPECT_TRUE(parsed.options->keepPartial);
    // The program's own default error action stops at a lost block.
    EXPECT_EQ(NameOf(ParseOptions({"rip"}).options->onError), "stop");
}

TEST(VisibleText, ControlsAndBadBytesNeverReachTheTerminal) {
    // Printable characters outside ASCII pass through byte for byte.
    EXPECT_EQ(VisibleText("Caf\xc3\xa9 \xd0\x9c\xe6\x97\xa5"), "Caf\xc3\xa9 \xd0\x9c\xe6\x97\xa5");
    // Only the escape byte is rewritten. Without it the terminal takes "[2J" as plain text and
    // does not clear the screen.
    EXPECT_EQ(VisibleText("a\x1b[2Jb"), "a\\x1B[2Jb");
    // Line ends are escaped as well, so a text from outside cannot start a line of its own.
    EXPECT_EQ(VisibleText("\x07\x7f\r\n"), "\\x07\\x7F\\x0D\\x0A");
    // C2 9B is valid UTF-8 for U+009B, which some terminals obey like ESC [. It is shown by its
    // code, \x9B, not by its two bytes. The literals are split so that the digits of "31m" do not
    // join the hex escape.
    EXPECT_EQ(VisibleText("\xc2\x9b"
                          "31m"),
              "\\x9B"
              "31m"); // C1 CSI
    // FF can never occur in UTF-8, and C3 is a lead byte with nothing after it; each is shown by
    // itself.
    EXPECT_EQ(VisibleText("\xff\xc3"), "\\xFF\\xC3");
}

// Every lost block raises `retries` GrabRetry events with the file standing
// still; the loss is what the written bytes lack, or the zeros found there.
TEST(LossReport, CountsEveryLostSector) {
    // Stands for a file with no silent sectors at the places asked about.
    auto noZeros = [](std::int64_t) { return std::int64_t{0}; };
    struct Case {
        const char* name;
        ErrorAction action;
        bool grabFailed;
        std::int64_t written;
        // Sector numbers in the track, in rising order, as RetryWatch reports them.
        std::vector<std::int64_t> suspects;
        // Asked with a suspect's sector, gives the number of zero sectors that start there.
        std::function<std::int64_t(std::int64_t)> zeros;
        std::vector<std::string> expected;
    };
    // The track has 450 sectors, 75 to a second, so sector 76 is 00:01.01 and 100 is 00:01.25. A
    // cut loses what the file lacks: 450 - 424 = 26. A stop after all 450 were written counts from
    // the last suspect instead: 450 - 433 = 17. For silence the zeros are counted: the run from 76
    // covers 52 sectors, up to 127, so the suspect at 102 lies inside it and its 26 are not added
    // again. A suspect without zeros was read after all and gives no line.
    const Case cases[] = {
        {"exact", ErrorAction::Stop, false, 450, {}, noZeros, {}},
        {"stopped",
         ErrorAction::Stop,
         true,
         76,
         {76},
         noZeros,
         {"track 02: unreadable at 00:01.01, stopped: 374 of 450 sectors not ripped"}},
        {"stopped after the failed block was written: it is the last place retried",
         ErrorAction::Stop,
         true,
         450,
         {100, 433},
         noZeros,
         {"track 02: unreadable at 00:05.58, stopped: 17 of 450 sectors not ripped"}},
        {"cut, one place",
         ErrorAction::Cut,
         false,
         424,
         {100},
         noZeros,
         {"track 02: 26 sectors unreadable at 00:01.25, cut"}},
        {"cut, two places",
         ErrorAction::Cut,
         false,
         398,
         {100, 300},
         noZeros,
         {"track 02: 52 sectors unreadable in 2 places from 00:01.25, cut"}},
        {"cut, no retries",
         ErrorAction::Cut,
         false,
         449,
         {},
         noZeros,
         {"track 02: 1 sector unreadable (where: not known without retries), cut"}},
        {"whole track cut",
         ErrorAction::Cut,
         false,
         0,
         {0},
         noZeros,
         {"track 02: 450 sectors unreadable at 00:00.00, cut"}},
        {"silenced, second suspect inside the first run",
         ErrorAction::Silence,
         false,
         450,
         {76, 102},
         [](std::int64_t s) { return std::int64_t{s == 76 ? 52 : 26}; },
         {"track 02: 52 sectors unreadable at 00:01.01, silenced"}},
        {"retried but read in the end", ErrorAction::Silence, false, 450, {200}, noZeros, {}},
    };
    for (const auto& c : cases) {
        const TrackLoss loss = AssessLoss(c.action, c.grabFailed, 450, c.written, c.suspects, c.zeros);
        // The 2 is the track number, shown as "track 02"; 450 is the full length that a stopped
        // rip is measured against.
        EXPECT_EQ(DescribeLoss(2, c.action, loss, 450), c.expected) << c.name;
        // The total must agree with its parts, or the summary and the places listed would
        // contradict each other.
        std::int64_t sum = 0;
        for (const auto& range : loss.ranges) {
            sum += range.count;
        }
        EXPECT_EQ(loss.lost, sum) << c.name;
    }
}

// The read offset's samples that no grab holds are part of the track's
// account: told by sectors and by the samples that reach the file.
TEST(LossReport, OneAccountHoldsTheOffsetGaps) {
    struct Case {
        const char* name;
        // Each gap gives the first LBA, the number of sectors and the samples that are silent in
        // the file. {18, 2, 1000} covers LBA 18 to 19; its 1000 samples are fewer than the 1176
        // that two sectors hold, as the track need not use all of them.
        std::vector<OffsetGap> gaps;
        std::int64_t ownLost;
        std::int64_t sectors; // LostSectors()
        std::vector<std::string> lines;
    };
    // The last row has both kinds of loss: 26 + 1 = 27 sectors, with the track's own line ahead of
    // the gap's. LBA -1 lies just before the disc's first sector, so negative addresses must print
    // properly. The rows also pin the wording for one sector and for several ("was" and "were",
    // "its" and "their").
    const Case cases[] = {
        {"none", {}, 0, 0, {}},
        {"one gap",
         {{18, 2, 1000}},
         0,
         2,
         {"track 01: 2 sectors the read offset needs were not read (LBA 18-19): 1000 samples of silence in "
          "their "
          "place"}},
        {"one sector, with a cut of the track's own",
         {{-1, 1, 6}},
         26,
         27,
         {"track 01: 26 sectors unreadable at 00:01.25, cut",
          "track 01: 1 sector the read offset needs was not read (LBA -1): 6 samples of silence in its "
          "place"}},
    };
    for (const auto& c : cases) {
        LossAccount account;
        account.offsetGaps = c.gaps;
        if (c.ownLost > 0) {
            // The loss is put in by hand, without AssessLoss, so lost has to be set to match the
            // range.
            account.own.ranges.push_back({100, c.ownLost, 1});
            account.own.lost = c.ownLost;
        }
        EXPECT_EQ(account.LostSectors(), c.sectors) << c.name;
        // A gap alone counts as a loss, even when the track's own reads were complete.
        EXPECT_EQ(account.AnyLoss(), c.sectors > 0) << c.name;
        EXPECT_EQ(DescribeAccount(1, ErrorAction::Cut, account, 450), c.lines) << c.name;
    }
}

TEST(LossReport, RetryRunsMarkWhereBlocksWereGivenUp) {
    // The watch is told the number of retries, 2, and then the byte position in the file at each
    // one; 2352 bytes make a sector. A place becomes a suspect once that many retries have come at
    // the same position.
    RetryWatch watch(2);
    watch.OnRetry(0);         // one retry, then read: no suspect
    watch.OnRetry(2352 * 10); // two at sector 10: given up or read at the last try
    watch.OnRetry(2352 * 10);
    watch.OnRetry(2352 * 10); // the next block after a cut, same place
    watch.OnRetry(2352 * 10);
    watch.OnRetry(2352 * 40);
    // Four retries at sector 10 still make one suspect, and sector 40 is missing because it has
    // had only one retry so far. The second, below, adds it.
    EXPECT_EQ(watch.suspects(), (std::vector<std::int64_t>{10}));
    watch.OnRetry(2352 * 40);
    EXPECT_EQ(watch.suspects(), (std::vector<std::int64_t>{10, 40}));
}

TEST(FileNames, TitlesBecomeSafeNames) {
    struct Case {
        int track;
        const char* title;
        const char* expected;
    };
    // Separators and control characters each become one underscore, then dots and spaces at the
    // ends go: "../../etc/passwd" turns into ".._.._etc_passwd" and loses its leading dots. A
    // title with nothing left, such as "  ..  ", falls back to "track04", so a name is never
    // empty.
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
    // The limit counts bytes, not characters. At two bytes a character, an odd size would mean
    // that the last one was cut in half.
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.size() % 2, 0u);
    // An empty result would pass both checks above; this one makes sure that text is left.
    EXPECT_EQ(safe.substr(0, 2), "\xc3\xa9");
}

TEST(Progress, FormatsSpeedAndEta) {
    // Half of a 60 s track in 5 s: 6x, 5 s to go.
    EXPECT_EQ(FormatProgress({3, 50, 5.0, 60.0, 2}), "track 03   50%    6.0x  ETA 0:05  retries 2");
    // With no time elapsed there is no speed to divide by, so the ETA shows dashes.
    EXPECT_EQ(FormatProgress({1, 0, 0.0, 60.0, 0}), "track 01    0%    0.0x  ETA -:--  retries 0");
    EXPECT_EQ(FormatSectors(20 * 75 + 37), "00:20.37");
    // Minutes run on past 60 instead of turning into hours: 4500 sectors are one minute, and 74 is
    // the last sector number within a second.
    EXPECT_EQ(FormatSectors(4500 * 61 + 74), "61:00.74");
    // The fraction of a second is not shown, and the minutes are not padded as they are in
    // FormatSectors.
    EXPECT_EQ(FormatDuration(125.4), "2:05");
}

} // namespace
} // namespace kv::tools
