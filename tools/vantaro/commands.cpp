#include "tools/vantaro/commands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "platform/deadline.h"
#include "tools/vantaro/file_names.h"
#include "tools/vantaro/host_session.h"
#include "tools/vantaro/progress.h"
#include "tools/vantaro/run_log.h"
#include "tools/vantaro/toc_reader.h"

namespace kv::tools {
namespace fs = std::filesystem;
using namespace kv::automation;
using component::IVantaro2;

namespace {

std::atomic<bool> cancelRequested{false};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TakeBstr(BSTR text) {
    std::string utf8 = WideToUtf8(text);
    SysFreeString(text);
    return utf8;
}

std::string GetText(IVantaro2& v, HRESULT (IVantaro2::*get)(BSTR*)) {
    BSTR text = nullptr;
    if (Failed((v.*get)(&text))) {
        return {};
    }
    return TakeBstr(text);
}

bool Check(HRESULT hr, const char* what) {
    if (Failed(hr)) {
        std::fprintf(stderr, "vantaro: %s failed: %s\n", what, DescribeFailure(hr).c_str());
        return false;
    }
    return true;
}

// Selects the drive and reads the disc; false when there is nothing to work on.
bool OpenDisc(HostSession& session) {
    IVantaro2& v = session.vantaro();
    LONG count = 0;
    v.get_driveCount(&count);
    if (count == 0) {
        std::fprintf(stderr, "vantaro: no CD drive found\n");
        return false;
    }
    if (session.driveNumber() < 1 || session.driveNumber() > count) {
        std::fprintf(stderr, "vantaro: there is no drive %d (drives: %d)\n", session.driveNumber(), count);
        return false;
    }
    return Check(v.put_driveNum(session.driveNumber()), "selecting the drive") &&
           Check(v.RefreshCD(), "reading the disc");
}

bool StartSession(HostSession& session, const Options& options) {
    std::string error;
    if (!session.Start(options.drive, error)) {
        std::fprintf(stderr, "vantaro: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A lookup that ended because the server took too long, or because of a
// Ctrl-C, says so: the component itself only reports "not found".
void ReportLookupWaits(IVantaro2& v, std::uint64_t expiredBefore) {
    if (platform::BlockingWaitsCancelled()) {
        std::fprintf(stderr, "vantaro: CDDB lookup cancelled\n");
    } else if (platform::ExpiredDeadlines() != expiredBefore) {
        LONG timeOut = 0;
        v.get_cddbTimeOut(&timeOut);
        std::fprintf(stderr, "vantaro: the CDDB server did not answer in time (bound %u ms)\n",
                     timeOut > 0 ? static_cast<unsigned>(timeOut)
                                 : static_cast<unsigned>(platform::kDefaultNetworkDeadlineMs));
    }
}

// Applies the CDDB options and looks the disc up; true when texts were found.
bool LookUpDisc(IVantaro2& v, const Options& options) {
    if (options.cddb == CddbMode::Off) {
        return false;
    }
    if (!options.cddbHost.empty()) {
        BSTR host = Utf8ToBstr(options.cddbHost);
        v.put_cddbServerAddress(host);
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
    const component::CDDBSource source = options.cddb == CddbMode::Online ? component::ONLINEDATABASE
                                         : options.cddb == CddbMode::Ini  ? component::CDPLAYERINI
                                                                          : component::ALL;
    VARIANT_BOOL found = VARIANT_FALSE;
    const std::uint64_t expired = platform::ExpiredDeadlines();
    const bool ok = Succeeded(v.GetCDDBInfo(source, &found)) && found == VARIANT_TRUE;
    ReportLookupWaits(v, expired);
    return ok;
}

std::string TrackTitle(IVantaro2& v, bool haveTexts, LONG track) {
    if (!haveTexts || Failed(v.put_trackNum(track))) {
        return {};
    }
    return GetText(v, &IVantaro2::get_cddbInfoTitle);
}

int Drives(const Options& options) {
    HostSession session;
    if (!StartSession(session, options)) {
        return 2;
    }
    IVantaro2& v = session.vantaro();
    LONG count = 0;
    v.get_driveCount(&count);
    for (LONG number = 1; number <= count; ++number) {
        v.put_driveNum(number);
        std::printf("%d  %s  %s\n", number, GetText(v, &IVantaro2::get_driveLetter).c_str(),
                    GetText(v, &IVantaro2::get_driveName).c_str());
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

int Toc(const Options& options) {
    HostSession session;
    if (!StartSession(session, options) || !OpenDisc(session)) {
        return 2;
    }
    IVantaro2& v = session.vantaro();
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const auto toc = ReadDiscToc(letter.empty() ? 0 : letter[0]);
    LONG audioCount = 0;
    v.get_trackCount(&audioCount);
    std::printf("  #  track     start     length     samples  type\n");
    LONG ordinal = 0;
    for (const auto& track : toc.tracks) {
        std::string ordinalText = "  -";
        std::int64_t sectors = track.length;
        if (!track.data) {
            char text[16];
            std::snprintf(text, sizeof text, "%3d", static_cast<int>(++ordinal));
            ordinalText = text;
            // The component's length of an audio track is the one it rips:
            // it leaves out the gap before a second session's data track.
            LONG samples = 0;
            if (ordinal <= audioCount && Succeeded(v.put_trackNum(ordinal)) &&
                Succeeded(v.get_trackSamples(&samples))) {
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
    std::printf("CDDB disc id: %08x\n", static_cast<unsigned>(id));
    return 0;
}

int Id(const Options& options) {
    HostSession session;
    if (!StartSession(session, options) || !OpenDisc(session)) {
        return 2;
    }
    LONG id = 0;
    if (!Check(session.vantaro().get_cdID(&id), "computing the disc id")) {
        return 1;
    }
    std::printf("%08x\n", static_cast<unsigned>(id));
    return 0;
}

int Eject(const Options& options) {
    HostSession session;
    if (!StartSession(session, options) || !OpenDisc(session)) {
        return 2;
    }
    return Check(session.vantaro().Eject(), "ejecting") ? 0 : 1;
}

int Cddb(const Options& options) {
    HostSession session;
    if (!StartSession(session, options) || !OpenDisc(session)) {
        return 2;
    }
    IVantaro2& v = session.vantaro();
    if (!LookUpDisc(v, options)) {
        std::printf("no disc texts found\n");
        return 1;
    }
    std::printf("artist: %s\n", GetText(v, &IVantaro2::get_cddbInfoArtist).c_str());
    std::printf("album:  %s\n", GetText(v, &IVantaro2::get_cddbInfoAlbum).c_str());
    std::printf("genre:  %s\n", GetText(v, &IVantaro2::get_cddbInfoGenre).c_str());
    LONG count = 0;
    v.get_trackCount(&count);
    for (LONG t = 1; t <= count; ++t) {
        std::printf("%2d  %s\n", t, TrackTitle(v, true, t).c_str());
    }
    return 0;
}

int Log(const Options& options) {
    if (!WriteLogLevel(options.logLevel)) {
        std::fprintf(stderr, "vantaro: cannot write the log level\n");
        return 1;
    }
    std::printf("log level: %s (each run logs to its own file, %s/%s; the last %zu are kept)\n",
                options.logLevel.c_str(), StateDirectory().c_str(), kRunLogPattern.data(), kKeptRunLogs);
    return 0;
}

bool ApplyRipSettings(IVantaro2& v, const Options& options) {
    static const std::pair<const char*, component::GrabModePreset> presets[] = {
        {"PLAY", component::PLAY},     {"BURST", component::BURST},       {"SYNCH", component::SYNCH},
        {"SECURE", component::SECURE}, {"PARANOID", component::PARANOID},
    };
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
    if (!options.onError.empty()) {
        const component::GrabActionOnError action = options.onError == "stop"      ? component::STOPGRAB
                                                    : options.onError == "silence" ? component::SILENCE
                                                                                   : component::CUT;
        if (!Check(v.put_grabOnErrorAction(action), "setting the error action")) {
            return false;
        }
    }
    return true;
}

// The output path of one track without extension (the component adds it).
fs::path OutputBase(const Options& options, bool oneTrack, int track, const std::string& title) {
    fs::path output = fs::absolute(options.output);
    std::error_code ec;
    const bool isDirectory = fs::is_directory(output, ec) || options.output.ends_with('/') || !oneTrack;
    if (isDirectory) {
        fs::create_directories(output, ec);
        return output / TrackFileBase(track, title);
    }
    const std::string extension = "." + options.format;
    if (output.extension() == extension) {
        output.replace_extension();
    }
    return output;
}

struct RipTally {
    int ripped = 0;
    int failures = 0;
    int retries = 0;
    bool cancelled = false;
};

// Rips one track into its file; false when the rip should stop here.
bool RipTrack(IVantaro2& v, const Options& options, LONG track, bool oneTrack, bool haveTexts,
              ProgressSnapshot& progress, Clock::time_point& trackStart, RipTally& tally) {
    const std::string title = TrackTitle(v, haveTexts, track);
    if (!Check(v.put_trackNum(track), "selecting the track")) {
        ++tally.failures;
        return true;
    }
    LONG samples = 0;
    v.get_trackSamples(&samples);
    progress = ProgressSnapshot{static_cast<int>(track), 0, 0, samples / 44100.0, 0};
    const fs::path base = OutputBase(options, oneTrack, static_cast<int>(track), title);
    BSTR name = Utf8ToBstr(base.string());
    LONG unused = 0;
    trackStart = Clock::now();
    const HRESULT hr =
        options.format == "raw" ? v.GrabTrackToRaw(name, &unused) : v.GrabTrackToWav(name, &unused);
    SysFreeString(name);
    std::fprintf(stderr, "\n");
    if (Failed(hr)) {
        ++tally.failures;
        std::fprintf(stderr, "vantaro: track %d failed: %s\n", static_cast<int>(track),
                     DescribeFailure(hr).c_str());
        return options.onError != "stop";
    }
    ++tally.ripped;
    std::printf("%s.%s\n", base.string().c_str(), options.format.c_str());
    return !tally.cancelled;
}

int Rip(Options options) {
    // Output paths are resolved before the session moves into its state folder.
    options.output = fs::absolute(options.output).string();
    HostSession session;
    if (!StartSession(session, options) || !OpenDisc(session)) {
        return 2;
    }
    IVantaro2& v = session.vantaro();
    LONG trackCount = 0;
    v.get_trackCount(&trackCount);
    if (options.track > trackCount) {
        std::fprintf(stderr, "vantaro: the disc has %d audio tracks\n", trackCount);
        return 2;
    }
    if (!ApplyRipSettings(v, options)) {
        return 2;
    }
    const bool haveTexts = LookUpDisc(v, options);
    const LONG first = options.track == 0 ? 1 : options.track;
    const LONG last = options.track == 0 ? trackCount : options.track;

    ProgressSnapshot progress;
    RipTally tally;
    Clock::time_point trackStart;
    session.handlers().grabBlock = [&](int percent) {
        progress.percent = percent;
        progress.seconds = SecondsSince(trackStart);
        std::fprintf(stderr, "\r%s", FormatProgress(progress).c_str());
        if (cancelRequested.load() && !tally.cancelled) {
            tally.cancelled = true;
            v.CancelGrab();
        }
    };
    session.handlers().grabRetry = [&] {
        ++progress.retries;
        ++tally.retries;
    };

    const auto ripStart = Clock::now();
    for (LONG track = first; track <= last; ++track) {
        if (!RipTrack(v, options, track, first == last, haveTexts, progress, trackStart, tally)) {
            break;
        }
    }
    const int requested = static_cast<int>(last - first + 1);
    std::fprintf(stderr, "ripped %d of %d tracks, %d errors, %d retries, %s%s\n", tally.ripped, requested,
                 tally.failures, tally.retries, FormatDuration(SecondsSince(ripStart)).c_str(),
                 tally.cancelled ? ", cancelled" : "");
    return tally.ripped == requested && tally.failures == 0 && !tally.cancelled ? 0 : 1;
}

} // namespace

void RequestCancel() {
    cancelRequested.store(true);
    platform::CancelBlockingWaits(); // a CDDB exchange in progress ends at once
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
    case Command::Help:
        break;
    }
    std::fputs(UsageText().data(), stdout);
    return 0;
}

} // namespace kv::tools
