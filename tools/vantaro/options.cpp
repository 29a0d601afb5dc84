/*
 * Turns the argument list into an Options value or an error text, without printing or touching a
 * drive. The first argument picks the command; what follows is read as pairs of option name and
 * value, except for the log command, which takes one bare word. Parsing stops at the first error,
 * and the result then holds no options. Text values are copied into strings, so the result does
 * not depend on the argument views staying alive.
 */
#include "tools/vantaro/options.h"

#include <charconv>
#include <map>

namespace kv::tools {
namespace {

// Accepts a number only when it fills the whole text: "12x" stops short of the end and a value too
// large for int sets ec, so both give nullopt. A leading minus is accepted, so callers check the
// range themselves.
std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Command> ParseCommand(std::string_view word) {
    static const std::map<std::string_view, Command> commands = {
        {"drives", Command::Drives}, {"toc", Command::Toc},   {"rip", Command::Rip},
        {"cddb", Command::Cddb},     {"id", Command::Id},     {"eject", Command::Eject},
        {"log", Command::Log},       {"help", Command::Help}, {"--help", Command::Help},
    };
    // Words match exactly, case included. Both "help" and "--help" lead to the same command.
    auto found = commands.find(word);
    if (found == commands.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
    for (auto choice : choices) {
        if (value == choice) {
            return true;
        }
    }
    return false;
}

// HOST or HOST:PORT.
bool ParseServer(std::string_view text, Options& options) {
    // Splits at the last colon: "host:8880" gives "host" and 8880. Text without a colon is all
    // host and leaves cddbPort as it was.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        options.cddbHost = std::string(text);
        return !text.empty();
    }
    auto port = ParseInt(text.substr(colon + 1));
    // A colon at the end leaves an empty port, which ParseInt refuses; a colon at the start leaves
    // no host. Both are checked before options is changed.
    if (!port || colon == 0) {
        return false;
    }
    options.cddbHost = std::string(text.substr(0, colon));
    options.cddbPort = *port;
    return true;
}

} // namespace

// Goes by ParseInt, so digits that overflow an int do not count as a drive number.
bool IsDriveNumber(std::string_view drive) {
    return ParseInt(drive).has_value();
}

ParseResult ParseOptions(const std::vector<std::string_view>& args) {
    if (args.empty()) {
        return {std::nullopt, "no command given"};
    }
    auto command = ParseCommand(args[0]);
    if (!command) {
        return {std::nullopt, "unknown command: " + std::string(args[0])};
    }
    Options options;
    options.command = *command;
    std::size_t i = 1;
    // Handled before the option loop, since the level is a bare word and would be taken there for
    // an option name. It must be the one argument after the command.
    if (options.command == Command::Log) {
        if (args.size() != 2 || !OneOf(args[1], {"No", "Normal", "Extended"})) {
            return {std::nullopt, "log takes one of: No, Normal, Extended"};
        }
        options.logLevel = std::string(args[1]);
        return {options, {}};
    }
    // The command is not consulted here, so every option is accepted with each command that gets
    // this far. When an option is repeated, the later value replaces the earlier one.
    for (; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Every option takes a value, so this test comes before the name is looked at: an unknown
        // option in last place is reported as lacking its value.
        if (i + 1 >= args.size()) {
            return {std::nullopt, "option needs a value: " + std::string(name)};
        }
        // Steps onto the value; the loop's own increment then moves to the next name. For "rip
        // --track 3" the name is at 1 and the value at 2, and the loop ends at 3.
        const std::string_view value = args[++i];
        auto bad = [&] {
            return ParseResult{std::nullopt,
                               "bad value for " + std::string(name) + ": " + std::string(value)};
        };
        if (name == "--drive") {
            options.drive = std::string(value);
        } else if (name == "--track") {
            if (value == "all") {
                // 0 stands for all tracks inside Options. A typed 0 falls outside 1 to 99 and is
                // refused, so only the word "all" selects it.
                options.track = 0;
            } else if (auto n = ParseInt(value); n && *n >= 1 && *n <= 99) {
                options.track = *n;
            } else {
                return bad();
            }
        } else if (name == "--preset") {
            if (!OneOf(value, {"PLAY", "BURST", "SYNCH", "SECURE", "PARANOID"})) {
                return bad();
            }
            options.preset = std::string(value);
        } else if (name == "--speed") {
            // Assigns and tests in one step: text that is no number leaves speed empty, which ends
            // in the error. An empty speed otherwise means the option was not given.
            if (!(options.speed = ParseInt(value))) {
                return bad();
            }
        } else if (name == "--retries") {
            // The number must be known to exist before it is compared, so the order of the two
            // tests matters. Zero retries is allowed.
            if (!(options.retries = ParseInt(value)) || *options.retries < 0) {
                return bad();
            }
        } else if (name == "--on-error") {
            if (!OneOf(value, {"stop", "silence", "cut"})) {
                return bad();
            }
            options.onError = std::string(value);
        } else if (name == "--format") {
            if (!OneOf(value, {"wav", "raw"})) {
                return bad();
            }
            options.format = std::string(value);
        } else if (name == "--output") {
            options.output = std::string(value);
        } else if (name == "--cddb") {
            static const std::map<std::string_view, CddbMode> modes = {{"any", CddbMode::Any},
                                                                       {"online", CddbMode::Online},
                                                                       {"ini", CddbMode::Ini},
                                                                       {"off", CddbMode::Off}};
            auto mode = modes.find(value);
            if (mode == modes.end()) {
                return bad();
            }
            options.cddb = mode->second;
        } else if (name == "--cddb-server") {
            if (!ParseServer(value, options)) {
                return bad();
            }
        } else if (name == "--cddb-script") {
            options.cddbScript = std::string(value);
        } else {
            return {std::nullopt, "unknown option: " + std::string(name)};
        }
    }
    return {options, {}};
}

// The view covers a string literal, so its data() ends in a null character; main relies on that
// when printing it with %s.
std::string_view UsageText() {
    return "usage: vantaro COMMAND [OPTIONS]\n"
           "  drives                          list the drives\n"
           "  toc   [--drive D]               show the table of contents and the CDDB disc id\n"
           "  rip   [--drive D] [--track N|all] [--preset PLAY|BURST|SYNCH|SECURE|PARANOID]\n"
           "        [--speed X] [--retries N] [--on-error stop|silence|cut] [--format wav|raw]\n"
           "        [--output DIR|FILE] [--cddb any|online|ini|off] [--cddb-server HOST[:PORT]]\n"
           "        [--cddb-script PATH]\n"
           "  cddb  [--drive D] [--cddb ...] [--cddb-server HOST[:PORT]] [--cddb-script PATH]\n"
           "  id    [--drive D]               print the CDDB disc id\n"
           "  eject [--drive D]\n"
           "  log   No|Normal|Extended        set the component's log level\n"
           "D is a drive number (1, 2, ...) or a virtual drive spec (demo, cue:PATH,options).\n";
}

} // namespace kv::tools
