/*
 * Carries out the tool's commands on a CD drive: listing drives, showing the table of contents,
 * ripping, disc texts, disc id, ejecting and the log level. RunCommand picks one function, whose
 * return value is the exit status; each but the log command owns a HostSession for its run and
 * works through that session's component. Commands that need a disc pass through OpenDisc first. A
 * rip settles all file names before grabbing, then takes track after track, while handlers called
 * during the grab update the run and tally records that RipTrack reads afterwards. Cancelling is
 * one shared flag that the wait loop, the track loop and the handlers poll.
 */
#include "tools/vantaro/commands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "automation/bstr.h"
#include "tools/vantaro/file_names.h"
#include "tools/vantaro/host_session.h"
#include "tools/vantaro/loss_report.h"
#include "tools/vantaro/progress.h"
#include "tools/vantaro/toc_reader.h"
#include "tools/vantaro/track_writer.h"

namespace kv::tools {
namespace fs = std::filesystem;
using namespace kv::automation;
using component::IVantaro2;

namespace {

// Nothing here clears the flag, so one request holds for the rest of the process. It is atomic
// because the request may arrive while another thread is inside a grab.
std::atomic<bool> cancelRequested{false};

using Clock = std::chrono::steady_clock;

// The steady clock keeps durations right when the system time is changed during a long rip.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes ownership of the string: it is freed here, so the caller must not use or free it
// afterwards.
std::string TakeBstr(BSTR text) {
    std::string utf8 = WideToUtf8(text);
    SysFreeString(text);
    return utf8;
}

// Takes the getter as a member pointer, so one helper serves all text properties. A failed getter
// and an empty text both come back as "", so callers can't tell them apart.
std::string GetText(IVantaro2& v, HRESULT (IVantaro2::*get)(BSTR*)) {
    BSTR text = nullptr;
    if (Failed((v.*get)(&text))) {
        return {};
    }
    return TakeBstr(text);
}

// Prints the failure and leaves the exit status to the caller, since the same kind of error ends
// commands with different statuses.
bool Check(HRESULT hr, const char* what) {
    if (Failed(hr)) {
        std::fprintf(stderr, "vantaro: %s failed: %s\n", what, DescribeFailure(hr).c_str());
        return false;
    }
    return true;
}

// How long a drive that says it is becoming ready is waited for.
constexpr auto kBecomingReadyWait = std::chrono::seconds(30);

// Selects the drive and reads the disc. Returns 0, or the exit status when
// there is nothing to work on: no drive or disc, a drive not ready, a table
// of contents that cannot be read, or (when audio is needed) no audio track.
int OpenDisc(HostSession& session, bool needAudio) {
    IVantaro2& v = session.vantaro();
    // Starting at 0 lets a failed call that writes nothing read as "no drive".
    LONG count = 0;
    v.get_driveCount(&count);
    if (count == 0) {
        std::fprintf(stderr, "vantaro: no CD drive found\n");
        return kExitNoDisc;
    }
    // Drive numbers count from 1: with two drives, 1 and 2 pass, while 0 and 3 are usage errors.
    if (session.driveNumber() < 1 || session.driveNumber() > count) {
        std::fprintf(stderr, "vantaro: there is no drive %d (drives: %d)\n", session.driveNumber(), count);
        return kExitUsage;
    }
    if (!Check(v.put_driveNum(session.driveNumber()), "selecting the drive")) {
        return kExitNoDisc;
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    // A 0 stands for "letter unknown" and is handed on as such to ProbeDrive and ReadDiscToc.
    const char driveLetter = letter.empty() ? 0 : letter[0];
    // The component reads an unreadable disc as an empty one; the drive
    // itself says which it is.
    const auto deadline = Clock::now() + kBecomingReadyWait;
    bool told = false;
    LONG tracks = 0;
    // Unknown before the first probe, so a drive that is ready at once doesn't count as having
    // just become ready and isn't read twice.
    DriveReadiness readiness = DriveReadiness::Unknown;
    for (;;) {
        const HRESULT hr = v.RefreshCD();
        // Reset in each round, so that a count from an earlier read can't be taken for this one's.
        tracks = 0;
        v.get_trackCount(&tracks);
        const DriveReadiness before = readiness;
        readiness = ProbeDrive(driveLetter);
        // A drive that became ready while the disc was read is read again.
        const bool readyJustNow =
            readiness == DriveReadiness::Ready && before == DriveReadiness::BecomingReady;
        // The probe comes after the read, so a drive can turn ready between the two and leave the
        // read stale. If the probes give BecomingReady and then Ready, the second round doesn't
        // end the loop; a third reads the disc again, finds Ready before and after, and ends it.
        // Tracks found, the deadline or a cancel end the loop whatever the drive says.
        if ((Succeeded(hr) && tracks > 0) || (readiness != DriveReadiness::BecomingReady && !readyJustNow) ||
            Clock::now() >= deadline || cancelRequested.load()) {
            // Only a ready drive makes the read error the real cause. In the other states the
            // messages after the loop say more.
            if (Failed(hr) && readiness == DriveReadiness::Ready) {
                std::fprintf(stderr, "vantaro: reading the disc failed: %s\n", DescribeFailure(hr).c_str());
                return kExitNoDisc;
            }
            break;
        }
        if (!told) {
            std::fprintf(stderr, "vantaro: drive %s is becoming ready; waiting up to %lld s\n",
                         letter.c_str(), static_cast<long long>(kBecomingReadyWait.count()));
            told = true;
        }
        // The pause also bounds how late a cancel is noticed here: half a second plus the time of
        // one disc read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (tracks > 0) {
        return 0;
    }
    switch (readiness) {
    case DriveReadiness::NoMedium:
        std::fprintf(stderr, "vantaro: no disc in drive %s\n", letter.c_str());
        return kExitNoDisc;
    // BecomingReady gets this far only when the deadline passed or a cancel ended the wait.
    case DriveReadiness::BecomingReady:
    case DriveReadiness::NotReady:
        std::fprintf(stderr, "vantaro: drive %s is not ready\n", letter.c_str());
        return kExitNoDisc;
    default:
        break;
    }
    // The drive reports no obstacle, yet the component counts no audio track. That fits a data
    // disc as well as an unreadable table of contents, so the table is read directly to tell the
    // two apart.
    const auto toc = ReadDiscToc(driveLetter);
    if (toc.tracks.empty()) {
        std::fprintf(stderr, "vantaro: the table of contents of the disc in drive %s cannot be read\n",
                     letter.c_str());
        return kExitNoDisc;
    }
    // A disc with data tracks only is good enough for the table of contents and the disc id, which
    // pass false here.
    if (needAudio) {
        std::fprintf(stderr, "vantaro: the disc in drive %s has no audio track\n", letter.c_str());
        return kExitNoDisc;
    }
    return 0;
}

// The session's own exit status is passed on unchanged, so callers return it without mapping it.
int StartSession(HostSession& session, const Options& options) {
    std::string error;
    const int status = session.Start(options.drive, error);
    if (status != 0) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
    }
    return status;
}

// Starts the session and opens the disc; 0 or the exit status.
int StartOnDisc(HostSession& session, const Options& options, bool needAudio) {
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    return OpenDisc(session, needAudio);
}

// Applies the CDDB options and looks the disc up; true when texts were found.
bool LookUpDisc(IVantaro2& v, const Options& options) {
    if (options.cddb == CddbMode::Off) {
        return false;
    }
    // Server settings must be in place before GetCDDBInfo runs. An option that isn't given leaves
    // the component's own value alone.
    if (!options.cddbHost.empty()) {
        BSTR host = Utf8ToBstr(options.cddbHost);
        v.put_cddbServerAddress(host);
        // The caller of a property setter keeps ownership of the string passed in, so it is freed
        // here.
        SysFreeString(host);
    }
    if (options.cddbPort) {
        v.put_cddbServerHTTPPort(*options.cddbPort);
    }
    if (!options.cddbScript.empty()) {
        BSTR script = Utf8ToBstr(options.cddbScript);
        v.put_cddbCGIScript(script);
        SysFreeString(script);
    }
    // Any mode other than Online and Ini asks all sources; Off has already returned above.
    const component::CDDBSource source = options.cddb == CddbMode::Online ? component::ONLINEDATABASE
                                         : options.cddb == CddbMode::Ini  ? component::CDPLAYERINI
                                                                          : component::ALL;
    VARIANT_BOOL found = VARIANT_FALSE;
    // The call can succeed without finding anything, so both the result code and the flag must
    // agree.
    return Succeeded(v.GetCDDBInfo(source, &found)) && found == VARIANT_TRUE;
}

// Selects the track in the component as a side effect, because the title getter works on the
// selected track. Without disc texts the selection isn't touched and the title is "".
std::string TrackTitle(IVantaro2& v, bool haveTexts, LONG track) {
    if (!haveTexts || Failed(v.put_trackNum(track))) {
        return {};
    }
    return GetText(v, &IVantaro2::get_cddbInfoTitle);
}

int Drives(const Options& options) {
    HostSession session;
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    LONG count = 0;
    v.get_driveCount(&count);
    // The letter and name getters describe the selected drive, so each drive is selected before
    // its line is printed.
    for (LONG number = 1; number <= count; ++number) {
        v.put_driveNum(number);
        std::printf("%d  %s  %s\n", number, VisibleText(GetText(v, &IVantaro2::get_driveLetter)).c_str(),
                    VisibleText(GetText(v, &IVantaro2::get_driveName)).c_str());
    }
    if (count == 0) {
        std::printf("no CD drive found\n");
    }
    return 0;
}

const char* DiscTypeName(component::CDDiskType type) {
    switch (type) {
    case component::REDBOOK:
        return "audio CD (Red Book)";
    case component::YELLOWBOOK:
        return "data CD (Yellow Book)";
    case component::ORANGEBOOK:
        return "recordable (Orange Book)";
    case component::GREENBOOK:
        return "CD-i (Green Book)";
    case component::BLUEBOOK:
        return "enhanced CD (Blue Book)";
    default:
        return "unrecognised";
    }
}

// Joins two sources: the table read directly from the drive gives numbers, starts and data tracks,
// and the component gives the audio lengths, disc type and disc id.
int Toc(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, false); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const auto toc = ReadDiscToc(letter.empty() ? 0 : letter[0]);
    LONG audioCount = 0;
    v.get_trackCount(&audioCount);
    std::printf("  #  track     start     length     samples  type\n");
    LONG ordinal = 0;
    for (const auto& track : toc.tracks) {
        // Data tracks keep the dash, as the rip command can't address them.
        std::string ordinalText = "  -";
        std::int64_t sectors = track.length;
        if (!track.data) {
            char text[16];
            // The ordinal counts audio tracks only, which is how the component numbers them. On a
            // disc whose track 1 is data, tracks 2 and 3 get ordinals 1 and 2, and those are the
            // numbers to give for a rip.
            std::snprintf(text, sizeof text, "%3d", static_cast<int>(++ordinal));
            ordinalText = text;
            // The component's length of an audio track is the one it rips:
            // it leaves out the gap before a second session's data track.
            LONG samples = 0;
            // If the component doesn't know the track or the call fails, the length from the table
            // stays.
            if (ordinal <= audioCount && Succeeded(v.put_trackNum(ordinal)) &&
                Succeeded(v.get_trackSamples(&samples))) {
                // A CD sector holds 588 stereo samples, 1/75 of a second at 44100 Hz; 44100
                // samples make 75 sectors.
                sectors = samples / 588;
            }
        }
        std::printf("%s  %5d  %8d  %s  %10lld  %s\n", ordinalText.c_str(), track.number, track.start,
                    FormatSectors(sectors).c_str(), static_cast<long long>(sectors) * 588,
                    track.data ? "data" : "audio");
    }
    if (toc.tracks.empty()) {
        // No table of our own: list what the component knows.
        for (LONG t = 1; t <= audioCount; ++t) {
            LONG samples = 0;
            v.put_trackNum(t);
            v.get_trackSamples(&samples);
            std::printf("%3d      -         -  %s  %10d  audio\n", t, FormatSectors(samples / 588).c_str(),
                        samples);
        }
    }
    component::CDDiskType type = component::UNRECOGNIZED;
    v.get_cdType(&type);
    LONG id = 0;
    v.get_cdID(&id);
    std::printf("disc type: %s\n", DiscTypeName(type));
    // The id uses all 32 bits, so it is shown as unsigned with leading zeros kept.
    std::printf("CDDB disc id: %08x\n", static_cast<unsigned>(id));
    return 0;
}

int Id(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, false); status != 0) {
        return status;
    }
    LONG id = 0;
    // The id is this command's whole output, so a failure ends it here rather than printing 0 as
    // if it were an id.
    if (!Check(session.vantaro().get_cdID(&id), "computing the disc id")) {
        return kExitLost;
    }
    std::printf("%08x\n", static_cast<unsigned>(id));
    return 0;
}

// Stops at StartSession instead of going on to OpenDisc, which would refuse an empty or unready
// drive.
int Eject(const Options& options) {
    HostSession session;
    if (const int status = StartSession(session, options); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    // An empty drive opens its tray all the same.
    v.put_driveNum(session.driveNumber());
    // Only the result of Eject decides the exit status; a refresh that fails for want of a disc
    // doesn't stop the command.
    v.RefreshCD();
    return Check(v.Eject(), "ejecting") ? 0 : kExitLost;
}

int Cddb(const Options& options) {
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    // Finding nothing is told on standard output but still gives a non-zero status, so a script
    // can test for it. With lookup switched off the command ends here too.
    if (!LookUpDisc(v, options)) {
        std::printf("no disc texts found\n");
        return kExitLost;
    }
    std::printf("artist: %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoArtist)).c_str());
    std::printf("album:  %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoAlbum)).c_str());
    std::printf("genre:  %s\n", VisibleText(GetText(v, &IVantaro2::get_cddbInfoGenre)).c_str());
    LONG count = 0;
    v.get_trackCount(&count);
    for (LONG t = 1; t <= count; ++t) {
        std::printf("%2d  %s\n", t, VisibleText(TrackTitle(v, true, t)).c_str());
    }
    return 0;
}

// Needs no session, so the level can be set on a machine without a drive.
int Log(const Options& options) {
    if (!WriteLogLevel(options.logLevel)) {
        std::fprintf(stderr, "vantaro: cannot write the log level\n");
        return kExitLost;
    }
    std::printf("log level: %s (log file: %s/vantaro.log)\n", options.logLevel.c_str(),
                StateDirectory().c_str());
    return 0;
}

// Any text other than "silence" and "cut" means stop, the strictest choice. The component's
// setting and the later loss assessment both use this mapping, so they can't disagree.
ErrorAction ActionOf(const Options& options) {
    return options.onError == "silence" ? ErrorAction::Silence
           : options.onError == "cut"   ? ErrorAction::Cut
                                        : ErrorAction::Stop;
}

bool ApplyRipSettings(IVantaro2& v, const Options& options) {
    static const std::pair<const char*, component::GrabModePreset> presets[] = {
        {"PLAY", component::PLAY},     {"BURST", component::BURST},       {"SYNCH", component::SYNCH},
        {"SECURE", component::SECURE}, {"PARANOID", component::PARANOID},
    };
    // At most one entry matches, by exact spelling. If none does, no preset is set and the
    // component's current one stays.
    for (const auto& [name, preset] : presets) {
        if (options.preset == name && !Check(v.put_GrabModePreset(preset), "choosing the preset")) {
            return false;
        }
    }
    // The preset sets speed and retries; explicit options come after it.
    if (options.speed && !Check(v.put_driveSpeed(*options.speed), "setting the speed")) {
        return false;
    }
    if (options.retries && !Check(v.put_grabOnErrorRetries(*options.retries), "setting the retries")) {
        return false;
    }
    // The program's own default is to stop; the component's stays its own.
    const ErrorAction action = ActionOf(options);
    const component::GrabActionOnError grabAction = action == ErrorAction::Stop      ? component::STOPGRAB
                                                    : action == ErrorAction::Silence ? component::SILENCE
                                                                                     : component::CUT;
    return Check(v.put_grabOnErrorAction(grabAction), "setting the error action");
}

// Where the tracks go: a folder and each track's file name in it.
struct OutputPlan {
    // The file of a track is folder / names[track - first].
    fs::path folder;
    std::vector<std::string> names; // one per requested track, UTF-8
};

// Works out every file name before the drive reads a sector; an error names
// the path and says why.
bool PlanOutput(IVantaro2& v, const Options& options, LONG first, LONG last, bool haveTexts, OutputPlan& plan,
                std::string& error) {
    const std::string extension = "." + options.format;
    const fs::path output = options.output; // already absolute
    std::error_code ec;
    // A trailing slash marks a folder even if it doesn't exist yet.
    const bool isFolder = fs::is_directory(output, ec) || options.output.ends_with('/');
    const bool oneTrack = first == last;
    std::string singleName;
    if (!isFolder) {
        // Decides whether the path names a file: something that isn't a folder is already there,
        // even a dangling link, or it ends in the format's extension, or one track is asked for.
        // For wav, a new path /m/disc with tracks 1 to 5 becomes a folder, /m/disc.wav with the
        // same tracks is refused, and /m/disc with track 3 alone becomes disc.wav in /m.
        if (fs::exists(fs::symlink_status(output, ec)) || output.extension() == extension || oneTrack) {
            if (!oneTrack) {
                error = options.output + " is a file name, but " + std::to_string(last - first + 1) +
                        " tracks are to be ripped; give a folder";
                return false;
            }
            singleName = output.filename().string();
            // The extension is added, not swapped: "a.b" becomes "a.b.wav".
            if (output.extension() != extension) {
                singleName += extension;
            }
        }
    }
    plan.folder = singleName.empty() ? output : output.parent_path();
    fs::create_directories(plan.folder, ec);
    // Creating a folder that already exists is no error, so the error code and the folder itself
    // are both checked.
    if (ec || !fs::is_directory(plan.folder)) {
        error = plan.folder.string() + ": " + (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    for (LONG track = first; track <= last; ++track) {
        std::string name = singleName;
        if (name.empty()) {
            name = TrackFileBase(static_cast<int>(track), TrackTitle(v, haveTexts, track)) + extension;
        }
        // Checked with the extension on, because the length limit applies to the full name.
        if (!IsUsableFileName(name)) {
            error = (plan.folder / name).string() + ": not a usable file name (at most 255 bytes)";
            return false;
        }
        plan.names.push_back(name);
    }
    return true;
}

// Refuses, before any grab, final names already taken.
bool CheckFreeNames(const OutputPlan& plan, bool overwrite, std::string& error) {
    for (const auto& name : plan.names) {
        const fs::path path = plan.folder / name;
        std::error_code ec;
        // Looks at the entry itself without following links, so a link whose target is gone still
        // counts as a taken name.
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            error = path.string() + " is a symbolic link; it is left alone (remove it, or use --overwrite to "
                                    "replace the link itself)";
            return false;
        }
        // Tested before the overwrite option, so a folder is never replaced by a track.
        if (fs::is_directory(status)) {
            error = path.string() + " is a folder";
            return false;
        }
        if (!overwrite) {
            error = path.string() + " exists; not replaced (use --overwrite)";
            return false;
        }
    }
    return true;
}

// Each track that RipTrack handles adds to exactly one of complete, withLoss and failed. Tracks
// not reached after a cancel are in none of them.
struct RipTally {
    int complete = 0; // files under their final names with no loss
    int withLoss = 0; // files under their final names with audio cut or silenced
    int failed = 0;   // no final file
    // Also counts the losses of tracks that failed after their loss was assessed.
    std::int64_t lostSectors = 0;
    int retries = 0;
    bool cancelled = false;
};

// What the rip of one track does while the component grabs.
struct TrackRun {
    ProgressSnapshot progress;
    Clock::time_point start;
    // Replaced for each track, so suspects from one track don't carry over to the next.
    RetryWatch retryWatch{0};
    // Set only while the component grabs; the retry handler checks it for null before asking for
    // the size.
    TrackFile* file = nullptr;
    // Subtracted from file sizes to get audio bytes: 46 for WAVE, 0 for raw.
    std::int64_t headerBytes = 0;
};

void PrintLossLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Rips one track through its part file; the tally says how it ended.
void RipTrack(IVantaro2& v, const Options& options, LONG track, const OutputPlan& plan, std::size_t index,
              TrackRun& run, RipTally& tally, bool terminal) {
    const int number = static_cast<int>(track);
    const std::string extension = "." + options.format;
    const bool wave = options.format == "wav";
    if (!Check(v.put_trackNum(track), "selecting the track")) {
        ++tally.failed;
        return;
    }
    LONG samples = 0;
    v.get_trackSamples(&samples);
    // Length in whole sectors, the unit in which loss is measured below.
    const std::int64_t expected = samples / 588;
    std::string error;
    auto file = TrackFile::Create(plan.folder, plan.names[index], number, extension, error);
    if (!file) {
        std::fprintf(stderr, "vantaro: track %02d: cannot create %s\n", number, VisibleText(error).c_str());
        ++tally.failed;
        return;
    }
    LONG retries = 0;
    // Read back from the component, since the preset may have set the count without an explicit
    // option.
    v.get_grabOnErrorRetries(&retries);
    run.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run.retryWatch = RetryWatch(static_cast<int>(retries));
    run.file = file.get();
    run.headerBytes = wave ? 46 : 0;
    // Everything in run must be set before the grab starts, because the handlers use it from the
    // first block on.
    run.start = Clock::now();

    BSTR name = Utf8ToBstr(file->componentBase());
    LONG unused = 0;
    const HRESULT hr = wave ? v.GrabTrackToWav(name, &unused) : v.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    // Read right after the grab, before further calls on the component; it tells apart failures
    // that need different endings below.
    component::ErrorConstants lastError = component::NOERRORS;
    v.get_LastErrorNum(&lastError);
    run.file = nullptr;
    if (terminal) {
        std::fprintf(stderr, "\n");
    } else {
        // Without a terminal the handler draws nothing, so the final state is printed once and
        // logs stay short.
        std::fprintf(stderr, "%s\n", FormatProgress(run.progress).c_str());
    }

    const std::int64_t size = file->Size();
    const std::int64_t dataBytes = size - run.headerBytes;
    // A sector is 2352 bytes, 588 samples of 4 bytes. A WAVE file of 23566 bytes less the 46 of
    // its header has 23520 bytes, 10 sectors. The lower bound of 0 covers a file shorter than its
    // header.
    const std::int64_t written = std::max<std::int64_t>(dataBytes, 0) / 2352;
    auto keepOrRemove = [&](const char* why) {
        if (options.keepPartial) {
            std::string keepError;
            const auto kept = file->KeepPartial(keepError);
            std::fprintf(stderr, "track %02d: %s; the partial file is kept as %s\n", number, why,
                         kept ? VisibleText(kept->string()).c_str() : "?");
        } else {
            std::fprintf(stderr, "track %02d: %s; no file written\n", number, why);
        }
    };
    // Comes before the failure checks, because a cancelled grab may also return an error and would
    // then be reported as a failed track.
    if (tally.cancelled) {
        ++tally.failed;
        keepOrRemove(("cancelled at " + FormatSectors(written)).c_str());
        return;
    }
    if (Failed(hr) && lastError == component::FILEACCESS) {
        ++tally.failed;
        std::fprintf(stderr, "vantaro: track %02d: cannot write %s: %s\n", number,
                     VisibleText(file->partPath().string()).c_str(), file->ProbeWriteFailure().c_str());
        keepOrRemove("write failed");
        return;
    }
    // INVALIDOPERATION is let through: the failure goes on to AssessLoss, which judges it together
    // with the error action and the sectors written.
    if (Failed(hr) && lastError != component::INVALIDOPERATION) {
        ++tally.failed;
        std::fprintf(stderr, "vantaro: track %02d failed: %s\n", number, DescribeFailure(hr).c_str());
        keepOrRemove("failed");
        return;
    }
    // A WAVE header must tell the length the file has.
    bool headerTrue = true;
    if (wave && Succeeded(hr)) {
        const auto header = file->ReadAt(0, 46);
        // Reads a little-endian 32-bit value. A header cut short gives 0xFFFFFFFF, which doesn't
        // match the length of so short a file.
        auto field = [&](std::size_t at) {
            return header.size() < at + 4 ? 0xFFFFFFFFu
                                          : header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                                static_cast<std::uint32_t>(header[at + 3]) << 24;
        };
        // Offset 4 holds the RIFF size, which leaves out the first 8 bytes, and offset 42 the data
        // size in this 46-byte header. For the 10-sector file of 23566 bytes they must be 23558
        // and 23520.
        headerTrue = field(4) == static_cast<std::uint32_t>(size - 8) &&
                     field(42) == static_cast<std::uint32_t>(dataBytes);
    }
    if (!headerTrue || dataBytes < 0 || dataBytes % 2352 != 0) {
        ++tally.failed;
        keepOrRemove("the file's length does not match what was grabbed");
        return;
    }
    const ErrorAction action = ActionOf(options);
    const TrackLoss loss = AssessLoss(
        action, Failed(hr), expected, written, run.retryWatch.suspects(), [&](std::int64_t sector) {
            // Counts how many sectors in a row, from the given one on, are entirely zero. The file
            // is read 64 sectors at a time, and the first non-zero byte ends the count, so the
            // sector holding it isn't included.
            std::int64_t zeros = 0;
            for (std::int64_t at = sector; at < expected; at += 64) {
                const auto bytes = file->ReadAt(run.headerBytes + at * 2352, 64 * 2352);
                for (std::size_t i = 0; i + 2352 <= bytes.size(); i += 2352) {
                    for (std::size_t k = i; k < i + 2352; ++k) {
                        if (bytes[k] != 0) {
                            return zeros;
                        }
                    }
                    ++zeros;
                }
                // A short read means the end of the file; a partial sector at its end was left out
                // by the loop above.
                if (bytes.size() < 64 * 2352) {
                    break;
                }
            }
            return zeros;
        });
    PrintLossLines(DescribeLoss(number, action, loss, expected));
    tally.lostSectors += loss.lost;
    // A track with no expected sectors also ends here, since 0 lost is not less than 0 expected.
    if (loss.stopped || loss.lost >= expected) {
        ++tally.failed;
        keepOrRemove(loss.stopped ? "stopped" : "nothing readable");
        return;
    }
    if (!file->Commit(options.overwrite, error)) {
        ++tally.failed;
        std::fprintf(stderr, "vantaro: track %02d: %s\n", number, VisibleText(error).c_str());
        return;
    }
    loss.lost > 0 ? ++tally.withLoss : ++tally.complete;
    // Standard output gets only the paths of finished files, while progress and messages go to
    // stderr. The flush lets a reader on a pipe see each file as soon as it is done.
    std::printf("%s\n", VisibleText(file->finalPath().string()).c_str());
    std::fflush(stdout);
}

// Takes its own copy of the options because the output path is rewritten.
int Rip(Options options) {
    // Paths given are resolved before the session moves into its state folder.
    options.output = fs::absolute(options.output).string();
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    IVantaro2& v = session.vantaro();
    LONG trackCount = 0;
    v.get_trackCount(&trackCount);
    if (options.track > trackCount) {
        std::fprintf(stderr, "vantaro: the disc has %d audio tracks\n", trackCount);
        return kExitUsage;
    }
    if (options.speed) {
        const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
        const auto top = TopSpeed(letter.empty() ? 0 : letter[0]);
        // When the top speed can't be found out, the requested speed is passed on unchecked.
        if (top && *options.speed > *top) {
            std::fprintf(stderr,
                         "vantaro: --speed %d: drive %s reads at most %dx\nTry 'vantaro rip --help'.\n",
                         *options.speed, letter.c_str(), *top);
            return kExitUsage;
        }
    }
    if (!ApplyRipSettings(v, options)) {
        return kExitUsage;
    }
    // Must come before planning, as the titles become part of the file names.
    const bool haveTexts = LookUpDisc(v, options);
    // Track 0 means the whole disc: with 12 tracks the range is 1 to 12, while track 5 gives 5 to
    // 5.
    const LONG first = options.track == 0 ? 1 : options.track;
    const LONG last = options.track == 0 ? trackCount : options.track;
    OutputPlan plan;
    std::string error;
    if (!PlanOutput(v, options, first, last, haveTexts, plan, error)) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        return kExitUsage;
    }
    if (!CheckFreeNames(plan, options.overwrite, error)) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        return kExitLost;
    }

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TrackRun run;
    RipTally tally;
    // Runs inside the grab handlers. The tally flag makes sure CancelGrab is called once, and it
    // is also what RipTrack checks when the grab returns.
    auto cancelIfAsked = [&] {
        if (cancelRequested.load() && !tally.cancelled) {
            tally.cancelled = true;
            v.CancelGrab();
        }
    };
    session.handlers().grabBlock = [&](int percent) {
        run.progress.percent = percent;
        run.progress.seconds = SecondsSince(run.start);
        if (terminal) {
            std::fprintf(stderr, "\r%s", FormatProgress(run.progress).c_str());
        }
        cancelIfAsked();
    };
    session.handlers().grabRetry = [&] {
        ++run.progress.retries;
        ++tally.retries;
        if (run.file != nullptr) {
            // The audio bytes written so far tell the watch where in the track the drive had
            // trouble.
            run.retryWatch.OnRetry(run.file->Size() - run.headerBytes);
        }
        cancelIfAsked();
    };

    const auto ripStart = Clock::now();
    for (LONG track = first; track <= last && !tally.cancelled; ++track) {
        // Catches a request made when no handler was left to see it, such as after a track's last
        // block. That track ends normally and the next isn't started.
        if (cancelRequested.load()) {
            tally.cancelled = true;
            break;
        }
        RipTrack(v, options, track, plan, static_cast<std::size_t>(track - first), run, tally, terminal);
    }
    const int requested = static_cast<int>(last - first + 1);
    std::fprintf(stderr, "ripped %d of %d tracks complete", tally.complete, requested);
    if (tally.withLoss > 0) {
        std::fprintf(stderr, ", %d with audio missing or replaced", tally.withLoss);
    }
    if (tally.failed > 0) {
        std::fprintf(stderr, ", %d failed", tally.failed);
    }
    std::fprintf(stderr, ", %lld sectors lost, %d retries, %s%s\n", static_cast<long long>(tally.lostSectors),
                 tally.retries, FormatDuration(SecondsSince(ripStart)).c_str(),
                 tally.cancelled ? ", cancelled" : "");
    if (tally.cancelled) {
        return kExitCancelled;
    }
    // Success means each requested track is complete without loss: 11 complete and 1 with silence
    // out of 12 gives kExitLost.
    return tally.complete == requested ? kExitOk : kExitLost;
}

} // namespace

// Only sets the flag and returns at once; a running grab ends when its next block or retry handler
// sees it.
void RequestCancel() {
    cancelRequested.store(true);
}

int RunCommand(const Options& options) {
    switch (options.command) {
    case Command::Drives:
        return Drives(options);
    case Command::Toc:
        return Toc(options);
    case Command::Rip:
        return Rip(options);
    case Command::Cddb:
        return Cddb(options);
    case Command::Id:
        return Id(options);
    case Command::Eject:
        return Eject(options);
    case Command::Log:
        return Log(options);
    }
    // Reached only if the command is none of the listed values. Leaving out a default case lets
    // compilers warn when a new command isn't handled.
    return kExitUsage;
}

} // namespace kv::tools
