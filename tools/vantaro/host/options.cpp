/*
 * Turns the command line into an Options value, or into a ParseResult with an error or help text
 * and the status to exit with. ParseOptions describes the commands to CLI11, which during
 * app.parse writes into the Options object or into locals. The steps after the parse refuse
 * leftover words, find the command and convert the locals. Rules for a single option are
 * validators that run within the parse, which is why later code dereferences the same parse
 * functions without a test. Rules that join options, such as --image with --format, come last,
 * when the values are settled.
 */
#include "tools/vantaro/host/options.h"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <set>
#include <span>

#include "tools/vantaro/ripping/shell_words.h"

namespace kv::tools {
namespace {

constexpr int kMaxSpeed = 64; // the component's own top speed

// The whole text must be the number. "12x" fails because ptr stops short of the end, " 5" and "+5"
// fail because from_chars accepts neither, and a value too big for int sets ec. "-5" does parse,
// so callers check the range themselves.
std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

const char* const kExitStatusText =
    "Exit status:\n"
    "  0    every requested track complete and exact as far as the drive reported\n"
    "  1    some audio lost or replaced, a track failed, test and copy differed, or a file not\n"
    "       written\n"
    "  2    usage error or bad drive spec\n"
    "  3    no disc, drive not ready, no audio track or unreadable TOC\n"
    "  130  cancelled by SIGINT or SIGTERM (129 by SIGHUP, 141 by SIGPIPE)\n";

const char* const kDriveHelp =
    "a drive number (1, 2, ...), a device path (/dev/sr0, /dev/cdrom) or a virtual "
    "drive spec (demo, cue:PATH,options); relative paths resolve against the current "
    "directory";

// Commands that take a drive all bind the same field. That works because a run accepts exactly one
// command, so no two of them write it.
void AddDrive(CLI::App& command, Options& o) {
    command.add_option("-d,--drive", o.drive, kDriveHelp);
}

void AddJson(CLI::App& command, Options& o) {
    command.add_flag("--json", o.json, "print one JSON document on stdout; the other lines go to stderr");
}

// CLI11 takes an empty string from a validator as acceptance and any other as the refusal to show.
CLI::Validator ServerValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The last colon divides host and port. "host" passes without a port, ":80" is refused
            // for its missing host, and "host:" is refused because an empty port does not parse.
            const auto colon = text.rfind(':');
            if (text.empty() || colon == 0) {
                return "HOST[:PORT] expected";
            }
            if (colon != std::string::npos) {
                const auto port = ParseInt(std::string_view(text).substr(colon + 1));
                if (!port || *port < 1 || *port > 65535) {
                    return "bad port in '" + text + "'";
                }
            }
            return {};
        },
        "HOST[:PORT]");
}

constexpr std::array<Choice<CddbMode>, 4> kCddbModes{{
    {"any", CddbMode::Any},
    {"online", CddbMode::Online},
    {"ini", CddbMode::Ini},
    {"off", CddbMode::Off},
}};

// Drops the reason for a refusal: the --format validator runs the same ParseFormatList first and
// has shown it by then.
std::optional<std::vector<rip::OutputFormat>> ParseFormats(const std::string& list) {
    std::string why;
    return rip::ParseFormatList(list, why);
}

// A disc image is one file whose CUE sheet places every track by its
// sample: a lossy encoder's delay and padding, or audio cut out, would move
// every index after it.
std::string ImageRefusal(const Options& o) {
    // One lossy format refuses the whole list, and the message names the first one met:
    // "flac,opus" is refused for opus.
    for (const rip::OutputFormat format : o.formats) {
        if (!rip::InfoOf(format).lossless) {
            return "--image writes wav, flac or raw, not " + std::string(rip::Extension(format)) +
                   " (a lossy file's samples do not lie where the CUE sheet's indexes say)";
        }
    }
    if (o.onError == ErrorAction::Cut) {
        return "--image cannot take --on-error cut (audio cut out would move every later track of the "
               "image); use stop or silence";
    }
    return {};
}

// A choice option: its words checked against its table, and the value set
// from the same table, once, when the option is parsed. The option keeps
// the plain text type, so help and refusals read as for any word list.
template <typename Value>
CLI::Option* AddChoice(CLI::App& command, const std::string& name, Value& target,
                       std::span<const Choice<Value>> table, const std::string& help) {
    // The callback keeps target by reference and the table as a view, so both must live until
    // app.parse has run. IsMember checks the word against the same table before the callback,
    // which is why the result of ChoiceNamed is dereferenced without a test.
    return command
        .add_option_function<std::string>(
            name, [&target, table](const std::string& text) { target = *ChoiceNamed(table, text); }, help)
        ->check(CLI::IsMember(ChoiceNames(table)));
}

// The server is taken into a plain string outside the options, as it ends up in two fields there;
// SplitServer fills them after the parse.
void AddCddb(CLI::App& command, Options& o, std::string& server) {
    AddChoice<CddbMode>(command, "--cddb", o.cddb, kCddbModes, "where disc texts come from")
        ->default_str("any");
    command.add_option("--cddb-server", server, "CDDB server, HOST[:PORT]")->check(ServerValidator());
    command.add_option("--cddb-script", o.cddbScript, "path of the CDDB CGI script on the server");
}

void SplitServer(const std::string& server, Options& o) {
    // Empty means that the option was not given, and host and port keep the values they have in
    // Options.
    if (server.empty()) {
        return;
    }
    const auto colon = server.rfind(':');
    // "host:8880" gives "host" and 8880. With no colon the position is npos, so substr takes the
    // whole text and the port is left alone.
    o.cddbHost = server.substr(0, colon);
    if (colon != std::string::npos) {
        o.cddbPort = ParseInt(std::string_view(server).substr(colon + 1));
    }
}

} // namespace

std::optional<std::vector<int>> ParseTrackList(std::string_view text) {
    constexpr int kLastTrack = 99;
    // The empty list stands for all tracks. It cannot come out of a written list by accident,
    // because every accepted item adds at least one track.
    if (text == "all") {
        return std::vector<int>{};
    }
    // The set sorts and drops duplicates, so "3,1-3" gives 1, 2, 3.
    std::set<int> tracks;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
        // Without a dash the item is both ends of its range: "5" is 5 to 5. "3-" and "-3" each
        // leave one side empty, which ParseInt refuses, and "1-2-3" fails on "2-3".
        const auto from = ParseInt(item.substr(0, dash));
        const auto to = dash == std::string_view::npos ? from : ParseInt(item.substr(dash + 1));
        // These tests together keep both ends within 1 to 99, so the loop below is short however
        // large the number typed.
        if (!from || !to || *from < 1 || *to > kLastTrack || *from > *to) {
            return std::nullopt;
        }
        for (int track = *from; track <= *to; ++track) {
            tracks.insert(track);
        }
        if (comma == std::string_view::npos) {
            return std::vector<int>(tracks.begin(), tracks.end());
        }
        // After a trailing comma the text left is empty, and the next round refuses it: "1," is
        // not a track list.
        text.remove_prefix(comma + 1);
    }
}

bool IsDriveNumber(std::string_view drive) {
    // A sign test or range is not part of this: "0" and "-1" count as numbers too, while "2x" does
    // not.
    return ParseInt(drive).has_value();
}

std::string_view VersionText() {
    // The word, one space, then the version. The MusicBrainz user agent is built from what follows
    // the first space, so that shape has to stay.
    return "vantaro " KV_VERSION;
}

ParseResult ParseOptions(const std::vector<std::string_view>& args) {
    // CLI11 keeps references to this object and to the locals below and fills them during
    // app.parse, so they must all stay in place until then.
    Options o;
    std::string server;
    std::string track = "all";
    // These two hold a value only for the parse. They reach the options only when the option was
    // counted, so the zeros here never pass for a user's choice.
    int speed = 0;
    int retries = 0;
    bool noAccurateRip = false;

    CLI::App app{"vantaro: rips audio CDs through the KestVantaro2 component", "vantaro"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string(VersionText()));
    app.footer(kExitStatusText);
    // Words no option takes are gathered and refused below, in the order given.
    app.allow_extras();

    // A CLI11 subcommand takes over allow_extras from its parent when it is created, so the call
    // above has to stay before the first add_subcommand.
    auto* drives = app.add_subcommand("drives", "list the drives");
    AddDrive(*drives, o);
    AddJson(*drives, o);
    auto* toc = app.add_subcommand("toc", "show the table of contents and the disc ids");
    AddDrive(*toc, o);
    AddJson(*toc, o);
    auto* id = app.add_subcommand("id", "print the CDDB disc id (with --json: the CDDB, MusicBrainz and "
                                        "AccurateRip ids)");
    AddDrive(*id, o);
    AddJson(*id, o);
    auto* eject = app.add_subcommand("eject", "open the tray");
    AddDrive(*eject, o);
    auto* cddb = app.add_subcommand("cddb", "look the disc up and show its texts");
    AddDrive(*cddb, o);
    AddCddb(*cddb, o, server);
    AddJson(*cddb, o);

    auto* rip =
        app.add_subcommand("rip", "rip tracks into WAVE, FLAC, Opus, MP3 or raw files, with checksums, "
                                  "AccurateRip, a CUE sheet and a log");
    // A footer of its own replaces the one taken over from the app, so the exit status text is
    // appended again at the end.
    rip->footer(
        std::string(
            "Files: each track's grab streams, in memory, into a hidden .part file per format (or the\n"
            "image's), which gets its name only when complete; an existing file is never replaced\n"
            "without --overwrite. DISC.cue and DISC.log (named from the disc texts) go beside the tracks.\n"
            "Every name is planned before the first read: names that clash, or that would replace\n"
            "an input of the rip, are refused.\n"
            "--resume: the tracks an earlier rip of this disc into the folder finished (its progress\n"
            "record or its log says so, and the file's audio still has that CRC32) are kept, the rest\n"
            "ripped again; a file of the plan that fails the check is replaced, no other file.\n"
            "--output: a folder if it ends in '/', is a folder, or has no .wav/.flac/.raw/.opus/.mp3\n"
            "ending (-o newdir makes newdir/); NAME.EXT of the format is one track's file, with NAME.cue\n"
            "and NAME.log beside it.\n"
            "Several formats (--format flac,opus): each track is read once and written in each as it is\n"
            "read, named by the template's {ext} (a template without it is refused); one CUE sheet per\n"
            "format, DISC.EXT.cue. A format that cannot be written fails the track: none of its files\n"
            "is kept.\n"
            "--image: the whole disc as DISC.EXT (the template with disc fields only), one file of each\n"
            "format, named only once every track is in it; its CUE sheet's one FILE is the image, and a\n"
            "FLAC image carries the sheet as a CUESHEET block too. A failed track fails the image.\n\n") +
        kMetadataHelpText + kExitStatusText);
    AddDrive(*rip, o);
    // The validator uses the same ParseTrackList that converts the text after the parse, so a list
    // that passes here converts there.
    rip->add_option("-t,--track", track,
                    "the tracks: a number (1-99), a list of numbers and ranges "
                    "(1-3,5) or all")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return ParseTrackList(text) ? std::string() : "not a track list (like 1-3,5 or all): " + text;
            },
            "TRACKS"))
        ->default_str("all");
    AddChoice<EjectWhen>(*rip, "--eject", o.eject, kEjectWhens,
                         "open the tray after the rip: never, on success (exit 0), on failure, or always")
        ->default_str("never");
    AddChoice<rip::HtoaChoice>(*rip, "--htoa", o.htoa, rip::kHtoaChoices,
                               "hidden track one audio (music before track 1's INDEX 01): rip it as track 00 "
                               "with track 1, or skip it; a silent pregap is never written")
        ->default_str("rip");
    AddChoice<Preset>(*rip, "--preset", o.preset, kPresets, "grab mode preset")->default_str("BURST");
    // The option's handle is kept so that its count can be asked for later, which tells a speed
    // that was given from none.
    auto* speedOption = rip->add_option("--speed", speed, "drive speed, a factor of 176 kB/s")
                            ->check(CLI::Range(1, kMaxSpeed));
    // Zero is a real answer here, so it cannot stand for "not given"; the count decides that after
    // the parse.
    auto* retriesOption = rip->add_option("--retries", retries, "reads of a failing block after the first")
                              ->check(CLI::Range(0, 254));
    AddChoice<ErrorAction>(*rip, "--on-error", o.onError, kErrorActions,
                           "when a block cannot be read: stop the track (no file), or fill in silence, or "
                           "cut it out (a file with the loss reported)")
        ->default_str("stop");
    // The list is parsed twice, by the check for the refusal text and by the callback for the
    // value. The check runs first, so the callback meets only lists that parse.
    rip->add_option_function<std::string>(
           "--format", [&o](const std::string& list) { o.formats = *ParseFormats(list); },
           "file format, or a list (flac,opus): each track is read once and written in every format of "
           "the list, each file named by its {ext}")
        ->check(CLI::Validator(
            [](const std::string& list) {
                std::string why;
                return rip::ParseFormatList(list, why) ? std::string() : why;
            },
            "FORMAT[,FORMAT...]"))
        ->default_str("wav");
    rip->add_flag("--image", o.image,
                  "the whole disc as one file (wav, flac or raw; FLAC with the CUE sheet embedded) and a "
                  "CUE sheet whose one FILE it is; every audio track, --on-error stop or silence");
    // The handle is needed to tell an explicit --offset 0 from no option at all, where the offset
    // stored for the drive is meant to apply.
    auto* offsetOption =
        rip->add_option(
               "--offset", o.readOffset,
               "the drive's read offset in samples, corrected (default: the one stored for the drive "
               "by 'vantaro offset find', else 0)")
            ->check(CLI::Range(-5000, 5000))
            ->default_str("0");
    rip->add_flag(
        "--verify", o.verify,
        "test and copy: read each track twice and compare the CRC32s, reading again until two "
        "reads agree (wrong data that one read cannot see is caught only by this or by AccurateRip)");
    rip->add_option(
           "--max-retries", o.maxRetries,
           "with --verify: the most times a track whose reads differ is read again (a test and a copy "
           "each time); it is accepted when two reads agree or one matches AccurateRip")
        ->check(CLI::Range(0, 99))
        ->default_str("5");
    rip->add_option("--accuraterip-server", o.accurateRipServer, "AccurateRip server, HOST[:PORT]")
        ->check(ServerValidator())
        ->default_str("www.accuraterip.com");
    // The switch is negative but the option field is positive, so it lands in a local and is
    // inverted after the parse, as --no-replaygain is.
    rip->add_flag("--no-accuraterip", noAccurateRip, "do not look the disc up in the AccurateRip database");
    rip->add_option("--name-template", o.nameTemplate,
                    "track file names from {artist} {album} {title} {nn} {n} {ext}; '/' makes folders "
                    "(default: NN - Title.EXT, or trackNN.EXT without a title)");
    AddJson(*rip, o);
    rip->add_option("-o,--output", o.output,
                    "output folder, or FILE.EXT (the format's extension) when one track is ripped; "
                    "a name without that extension is a folder")
        ->default_str(".");
    rip->add_flag("--overwrite", o.overwrite, "replace existing files of the same names");
    rip->add_flag("--keep-partial", o.keepPartial, "keep an incomplete track as NAME.partial.wav");
    rip->add_flag("--resume", o.resume,
                  "keep the tracks an earlier rip of this disc into the same folder finished, each whose "
                  "file still has the CRC32 that rip recorded, and rip the rest; one log for the whole disc "
                  "(wav, flac and raw)");
    // The upper limit and the default come from the ripping code's constants, as for Opus and MP3
    // below, so check and help follow a change made there.
    rip->add_option("--flac-level", o.encoder.flacLevel, "FLAC compression, 0 (fastest) to 8 (smallest)")
        ->check(CLI::Range(0, rip::kMaxFlacLevel))
        ->default_str(std::to_string(rip::kDefaultFlacLevel));
    rip->add_option("--opus-bitrate", o.encoder.opusKbps, "Opus target bitrate in kbit/s")
        ->check(CLI::Range(rip::kMinOpusKbps, rip::kMaxOpusKbps))
        ->default_str(std::to_string(rip::kDefaultOpusKbps));
    rip->add_option("--mp3-quality", o.encoder.mp3Quality, "MP3 VBR quality, 0 (best) to 9 (smallest)")
        ->check(CLI::Range(rip::kBestMp3Quality, rip::kSmallestMp3Quality))
        ->default_str(std::to_string(rip::kDefaultMp3Quality));
    bool noReplayGain = false;
    rip->add_flag("--no-replaygain", noReplayGain,
                  "write no ReplayGain tags (by default FLAC and MP3 files get REPLAYGAIN_*, Opus R128_*)");
    rip->add_flag(
        "--deemphasis", o.deemphasis,
        "undo the 50/15 us pre-emphasis of tracks flagged for it (the flag is reported either way)");
    AddCddb(*rip, o, server);
    // Has to outlive the parse: it receives the raw words, which FinishMetadataOptions turns into
    // values afterwards.
    MetadataOptionTexts metadataTexts;
    AddMetadataOptions(*rip, o.metadata, metadataTexts);

    auto* log = app.add_subcommand("log", "set the component's log level");
    log->add_option("level", o.logLevel, "No, Normal or Extended")
        ->required()
        ->check(CLI::IsMember({"No", "Normal", "Extended"}));

    auto* offset = app.add_subcommand("offset", "the drive's read offset");
    // "offset" does nothing by itself, so it needs exactly one subcommand of its own, and a bare
    // "vantaro offset" is a usage error.
    offset->require_subcommand(1, 1);
    auto* offsetFind = offset->add_subcommand(
        "find", "find the drive's read offset from a disc the AccurateRip database knows, and store it");
    offsetFind->footer(
        "One track is read once (the longest with a track on both sides, or --track), summed at\n"
        "every shift within +-3000 samples, and a shift the database holds is taken when a second\n"
        "track agrees. Exit 3 when nothing is found (one audio track, a disc the database does\n"
        "not know, no shift that two tracks agree on).\n");
    AddDrive(*offsetFind, o);
    // The range is only what a CD can hold. How many audio tracks there are is known once the disc
    // is read, and OffsetFind compares then.
    offsetFind->add_option("-t,--track", o.offsetTrack, "the audio track read first")
        ->check(CLI::Range(1, 99));
    offsetFind->add_option("--accuraterip-server", o.accurateRipServer, "AccurateRip server, HOST[:PORT]")
        ->check(ServerValidator())
        ->default_str("www.accuraterip.com");
    AddJson(*offsetFind, o);

    auto* analyze =
        app.add_subcommand("analyze", "find out whether the drive caches audio, reads into the "
                                      "lead-in and lead-out, and returns C2 error pointers; stored "
                                      "for the drive");
    AddDrive(*analyze, o);
    AddJson(*analyze, o);

    auto* verifyLog = app.add_subcommand("verify-log", "check a rip log against its last line's checksum "
                                                       "(exit 0 when it matches, 1 otherwise)");
    verifyLog->add_option("file", o.logFile, "the rip log")->required();

    // A mistyped command such as "ripp" is caught here, by name, because CLI11 would merely gather
    // it among the extra words. A first word that starts with a dash is left to the parser, as it
    // may be --help or --version.
    const std::string firstWord = args.empty() ? std::string() : std::string(args[0]);
    // With a filter, get_subcommands searches all the defined subcommands; without one, as after
    // the parse, it returns only those that were used.
    const auto named = app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == firstWord; });
    if (!firstWord.empty() && !firstWord.starts_with('-') && named.empty()) {
        return {std::nullopt,
                "unknown command '" + std::string(args[0]) + "'\nTry 'vantaro --help'.",
                {},
                kExitUsage};
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // Help and version arrive as exceptions derived from ParseError, so their handlers must
        // stand before the general one, or --help would end as a usage error.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes the request on to the subcommand that was parsed, so "vantaro rip --help"
        // gives rip's own text.
        return {std::nullopt, {}, app.help(), kExitOk};
    } catch (const CLI::CallForAllHelp&) {
        return {std::nullopt, {}, app.help("", CLI::AppFormatMode::All), kExitOk};
    } catch (const CLI::CallForVersion&) {
        return {std::nullopt, {}, std::string(VersionText()) + "\n", kExitOk};
    } catch (const CLI::ParseError& e) {
        std::string where = "vantaro";
        // Follows the command as far as it was recognised, so a bad option of rip points to
        // 'vantaro rip --help' and an error before any command to 'vantaro --help'.
        for (const auto* sub : app.get_subcommands()) {
            where += " " + sub->get_name();
        }
        std::string message = e.what();
        if (args.empty()) {
            message = "no command given";
        }
        return {std::nullopt, message + "\nTry '" + where + " --help'.", {}, kExitUsage};
    }

    // Lists only the app's direct subcommands, so "find", one level further down, is added by hand
    // below. Without that its leftover words would go unnoticed.
    std::vector<CLI::App*> parsedCommands = app.get_subcommands();
    if (offset->parsed()) {
        parsedCommands.push_back(offsetFind);
    }
    // Each command keeps its own leftovers. The first one found is named together with its
    // command, which tells the user more than the general refusal below.
    for (auto* sub : parsedCommands) {
        if (!sub->remaining().empty()) {
            // The parent's name is included so that the suggested --help line can be typed as it
            // stands.
            const std::string name = sub == offsetFind ? "offset find" : sub->get_name();
            return {std::nullopt,
                    name + " does not take '" + sub->remaining().front() + "'\nTry 'vantaro " + name +
                        " --help'.",
                    {},
                    kExitUsage};
        }
    }
    // Words the app itself could not place, such as an unknown option written before the command.
    if (!app.remaining().empty()) {
        return {std::nullopt,
                "unexpected '" + app.remaining().front() + "'\nTry 'vantaro --help'.",
                {},
                kExitUsage};
    }
    // "offset" has no row because it cannot be used without "find", and that has one. As the app
    // takes exactly one command, a single row matches.
    const std::pair<CLI::App*, Command> commands[] = {
        {drives, Command::Drives},
        {toc, Command::Toc},
        {id, Command::Id},
        {eject, Command::Eject},
        {cddb, Command::Cddb},
        {rip, Command::Rip},
        {log, Command::Log},
        {verifyLog, Command::VerifyLog},
        {offsetFind, Command::OffsetFind},
        {analyze, Command::Analyze},
    };
    for (const auto& [sub, command] : commands) {
        if (sub->parsed()) {
            o.command = command;
        }
    }
    // Cannot fail: the text has passed the validator, or it is still "all" because --track was not
    // given or the command is not rip.
    o.tracks = *ParseTrackList(track);
    o.readOffsetGiven = offsetOption->count() > 0;
    if (speedOption->count() > 0) {
        o.speed = speed;
    }
    if (retriesOption->count() > 0) {
        o.retries = retries;
    }
    SplitServer(server, o);
    o.accurateRip = !noAccurateRip;
    o.replayGain = !noReplayGain;
    FinishMetadataOptions(metadataTexts, o.metadata);
    // An optional without a value does not equal 0, so only an explicit --retries 0 is refused;
    // silence without --retries goes through.
    if (o.command == Command::Rip && o.onError == ErrorAction::Silence && o.retries == 0) {
        // A silenced block is found by its retries; without any it would
        // pass as music.
        return {std::nullopt,
                "--on-error silence needs at least one retry\nTry 'vantaro rip --help'.",
                {},
                kExitUsage};
    }
    // Waits until here because --format, --on-error and --image may be written in any order, and
    // the refusal depends on all three.
    if (o.command == Command::Rip && o.image) {
        if (const std::string refusal = ImageRefusal(o); !refusal.empty()) {
            return {std::nullopt, refusal + "\nTry 'vantaro rip --help'.", {}, kExitUsage};
        }
    }
    // The arguments come without the program's name, so it is put back in front. The line is built
    // from the words as typed, not from the parsed values, so defaults do not show up in it.
    std::vector<std::string_view> words{"vantaro"};
    words.insert(words.end(), args.begin(), args.end());
    o.commandLine = rip::ShellWords(words);
    return {o, {}, {}, kExitOk};
}

} // namespace kv::tools
