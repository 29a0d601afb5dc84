// Command-line options of the vantaro program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

enum class Command { Drives, Toc, Rip, Cddb, Id, Eject, Log, Help };

enum class CddbMode { Any, Online, Ini, Off };

struct Options {
    Command command = Command::Help;
    // A drive number ("2") or a virtual drive spec ("demo", "cue:disc.cue,jitter=4").
    std::string drive;
    // 0 = all tracks.
    int track = 0;
    std::string preset = "BURST";
    std::optional<int> speed;
    std::optional<int> retries;
    std::string onError; // "", stop, silence, cut
    std::string format = "wav";
    std::string output = ".";
    CddbMode cddb = CddbMode::Any;
    std::string cddbHost;
    std::optional<int> cddbPort;
    std::string cddbScript;
    std::string logLevel; // for `vantaro log`
};

struct ParseResult {
    std::optional<Options> options;
    std::string error; // set when options is empty
};

ParseResult ParseOptions(const std::vector<std::string_view>& args);

// A drive argument that is all digits names a drive by its number.
bool IsDriveNumber(std::string_view drive);

std::string_view UsageText();

} // namespace kv::tools
