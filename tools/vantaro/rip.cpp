#include "tools/vantaro/rip.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "tools/vantaro/file_names.h"
#include "tools/vantaro/host_session.h"
#include "tools/vantaro/loss_report.h"
#include "tools/vantaro/progress.h"
#include "tools/vantaro/session_helpers.h"
#include "tools/vantaro/toc_reader.h"
#include "tools/vantaro/track_writer.h"

namespace kv::tools {
namespace fs = std::filesystem;
using namespace kv::automation;
using component::IVantaro2;

namespace {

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
    const bool isFolder = fs::is_directory(output, ec) || options.output.ends_with('/');
    const bool oneTrack = first == last;
    std::string singleName;
    if (!isFolder) {
        if (fs::exists(fs::symlink_status(output, ec)) || output.extension() == extension || oneTrack) {
            if (!oneTrack) {
                error = options.output + " is a file name, but " + std::to_string(last - first + 1) +
                        " tracks are to be ripped; give a folder";
                return false;
            }
            singleName = output.filename().string();
            if (output.extension() != extension) {
                singleName += extension;
            }
        }
    }
    plan.folder = singleName.empty() ? output : output.parent_path();
    fs::create_directories(plan.folder, ec);
    if (ec || !fs::is_directory(plan.folder)) {
        error = plan.folder.string() + ": " + (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    for (LONG track = first; track <= last; ++track) {
        std::string name = singleName;
        if (name.empty()) {
            name = TrackFileBase(static_cast<int>(track), TrackTitle(v, haveTexts, track)) + extension;
        }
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
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            error = path.string() + " is a symbolic link; it is left alone (remove it, or use --overwrite to "
                                    "replace the link itself)";
            return false;
        }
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

struct RipTally {
    int complete = 0; // files under their final names with no loss
    int withLoss = 0; // files under their final names with audio cut or silenced
    int failed = 0;   // no final file
    std::int64_t lostSectors = 0;
    int retries = 0;
    bool cancelled = false;
};

// What the rip of one track does while the component grabs.
struct TrackRun {
    ProgressSnapshot progress;
    Clock::time_point start;
    RetryWatch retryWatch{0};
    TrackFile* file = nullptr;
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
    const std::int64_t expected = samples / 588;
    std::string error;
    auto file = TrackFile::Create(plan.folder, plan.names[index], number, extension, error);
    if (!file) {
        std::fprintf(stderr, "vantaro: track %02d: cannot create %s\n", number, VisibleText(error).c_str());
        ++tally.failed;
        return;
    }
    LONG retries = 0;
    v.get_grabOnErrorRetries(&retries);
    run.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run.retryWatch = RetryWatch(static_cast<int>(retries));
    run.file = file.get();
    run.headerBytes = wave ? 46 : 0;
    run.start = Clock::now();

    BSTR name = Utf8ToBstr(file->componentBase());
    LONG unused = 0;
    const HRESULT hr = wave ? v.GrabTrackToWav(name, &unused) : v.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    component::ErrorConstants lastError = component::NOERRORS;
    v.get_LastErrorNum(&lastError);
    run.file = nullptr;
    if (terminal) {
        std::fprintf(stderr, "\n");
    } else {
        std::fprintf(stderr, "%s\n", FormatProgress(run.progress).c_str());
    }

    const std::int64_t size = file->Size();
    const std::int64_t dataBytes = size - run.headerBytes;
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
        auto field = [&](std::size_t at) {
            return header.size() < at + 4 ? 0xFFFFFFFFu
                                          : header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                                static_cast<std::uint32_t>(header[at + 3]) << 24;
        };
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
                if (bytes.size() < 64 * 2352) {
                    break;
                }
            }
            return zeros;
        });
    PrintLossLines(DescribeLoss(number, action, loss, expected));
    tally.lostSectors += loss.lost;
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
    std::printf("%s\n", VisibleText(file->finalPath().string()).c_str());
    std::fflush(stdout);
}

} // namespace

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
    const bool haveTexts = LookUpDisc(v, options);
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
    auto cancelIfAsked = [&] {
        if (CancelRequested() && !tally.cancelled) {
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
            run.retryWatch.OnRetry(run.file->Size() - run.headerBytes);
        }
        cancelIfAsked();
    };

    const auto ripStart = Clock::now();
    for (LONG track = first; track <= last && !tally.cancelled; ++track) {
        if (CancelRequested()) {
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
    return tally.complete == requested ? kExitOk : kExitLost;
}

} // namespace kv::tools
