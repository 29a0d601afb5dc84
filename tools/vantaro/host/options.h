// Command-line options of the vantaro program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/host/metadata_options.h"
#include "tools/vantaro/ripping/hidden_track.h"
#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/rip_choices.h"

namespace kv::tools {

enum class Command { Drives, Toc, Rip, Cddb, Id, Eject, Log, VerifyLog, OffsetFind, Analyze };

enum class CddbMode { Any, Online, Ini, Off };

// The program's exit statuses.
enum ExitStatus : int {
    kExitOk = 0,     // every requested track complete and exact as far as the drive said
    kExitLost = 1,   // audio lost or replaced, a track failed, test and copy differ, or a file not written
    kExitUsage = 2,  // usage error or bad drive spec
    kExitNoDisc = 3, // no disc, drive not ready, no audio track or unreadable TOC
    kExitCancelled = 130, // SIGINT or SIGTERM; SIGHUP and SIGPIPE give 128 + N
};

struct Options {
    Command command = Command::Drives;
    // A drive number ("2") or a virtual drive spec ("demo", "cue:disc.cue,jitter=4").
    std::string drive;
    // The component's track numbers to rip, sorted and unique; empty = all.
    std::vector<int> tracks;
    EjectWhen eject = EjectWhen::Never; // rip: open the tray afterwards
    // rip: the audio before track 1's INDEX 01 as track 00 (with track 1)
    rip::HtoaChoice htoa = rip::HtoaChoice::Rip;
    Preset preset = Preset::Burst;
    std::optional<int> speed;
    std::optional<int> retries;
    // The program's own default: a lost block ends the track's rip.
    ErrorAction onError = ErrorAction::Stop;
    // --format's list, in its order (never empty): each track is read once
    // and written in every one of them.
    std::vector<rip::OutputFormat> formats{rip::OutputFormat::Wav};
    bool image = false; // --image: the whole disc as one file of each format
    std::string output = ".";
    bool overwrite = false;
    bool keepPartial = false;
    CddbMode cddb = CddbMode::Any;
    std::string cddbHost;
    std::optional<int> cddbPort;
    std::string cddbScript;
    std::string logLevel; // for `vantaro log`
    std::string logFile;  // for `vantaro verify-log`
    // The ripper's outputs.
    int readOffset = 0;             // samples, the drive's constant read offset
    bool readOffsetGiven = false;   // --offset given: the drive's stored offset is not used
    std::optional<int> offsetTrack; // offset find --track: the audio track read first
    std::string accurateRipServer;  // HOST[:PORT]; empty = the public one
    bool accurateRip = true;
    bool verify = false; // test and copy
    bool json = false;   // one JSON document on stdout (toc, id, cddb, rip)
    std::string nameTemplate;
    // --verify: the most times a track whose reads differ is read again
    // (a test and a copy each time).
    int maxRetries = 5;
    MetadataOptions metadata; // rip: sources, release choice, cover art, cache
    // The encoders and the loudness of the files.
    rip::EncoderSettings encoder;
    bool replayGain = true;  // REPLAYGAIN_* (Opus: R128_*) tags of tagged formats
    bool deemphasis = false; // undo pre-emphasis of tracks flagged for it
    std::string commandLine; // "vantaro " and the arguments, for the rip log
};

// Either options to run, or text to print (help, version, or an error of
// one line with a hint) with the status to exit with.
struct ParseResult {
    std::optional<Options> options;
    std::string error;  // set on a usage error
    std::string output; // help or version text for stdout
    int exitCode = kExitOk;
};

ParseResult ParseOptions(const std::vector<std::string_view>& args);

// "1-3,5" or "all" (empty): the tracks, sorted and unique, each 1..99;
// nullopt for anything else ("0", "3-1", "1,,2").
std::optional<std::vector<int>> ParseTrackList(std::string_view text);

// A drive argument that is all digits names a drive by its number.
bool IsDriveNumber(std::string_view drive);

// The program's version.
std::string_view VersionText();

} // namespace kv::tools
