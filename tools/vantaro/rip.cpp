/*
 * Rips the requested tracks of a disc into WAVE or raw files and reports what was lost. Rip
 * settles everything that can be refused early (speed, settings, file names, names already taken)
 * before the first grab, then runs RipTrack for one track after another. RipTrack lets the
 * component write a part file, checks its length and losses, and only then commits it under the
 * final name. While a grab runs, the component's events reach handlers set up in Rip, which share
 * a TrackRun and a RipTally with RipTrack. Cancelling travels the same way, through those handlers
 * and the track loop.
 */
#include "tools/vantaro/rip.h"

#include <unistd.h>

#include <algorithm>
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

// One sector is 588 stereo samples of 4 bytes: 588 * 4 = 2352.
constexpr std::int64_t kSectorBytes = 2352;
constexpr std::int64_t kSamplesPerSector = 588;
// Made up of 12 bytes of RIFF header, 8 + 18 of format chunk and 8 of data chunk header. The data
// length therefore sits at offset 42, where WaveHeaderTellsLength reads it.
constexpr std::int64_t kWaveHeaderBytes = 46; // the component's WAVE header

// Whatever is neither "silence" nor "cut" means Stop, including the empty string left when no
// --on-error was given.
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
        // The setter runs only for the preset whose name matches, because && skips it for the
        // rest.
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
    // Index 0 belongs to the first requested track, not to track 1; Rip passes track - first as
    // the index.
    std::vector<std::string> names; // one per requested track, UTF-8
};

// Works out every file name before the drive reads a sector; an error names
// the path and says why.
bool PlanOutput(IVantaro2& v, const Options& options, LONG first, LONG last, bool haveTexts, OutputPlan& plan,
                std::string& error) {
    const std::string extension = "." + options.format;
    const fs::path output = options.output; // already absolute
    std::error_code ec;
    // A trailing slash marks a folder even when it does not exist yet.
    const bool isFolder = fs::is_directory(output, ec) || options.output.ends_with('/');
    const bool oneTrack = first == last;
    std::string singleName;
    if (!isFolder) {
        // Output that is no folder is taken as a file name if something already has that name, if
        // it ends in the format's extension, or if one track is asked for. Otherwise it is a
        // folder still to be made. symlink_status makes a dangling link count as existing.
        if (fs::exists(fs::symlink_status(output, ec)) || output.extension() == extension || oneTrack) {
            if (!oneTrack) {
                error = options.output + " is a file name, but " + std::to_string(last - first + 1) +
                        " tracks are to be ripped; give a folder";
                return false;
            }
            singleName = output.filename().string();
            // The extension is added, not exchanged: for wav, "song" becomes "song.wav" and
            // "song.flac" becomes "song.flac.wav".
            if (output.extension() != extension) {
                singleName += extension;
            }
        }
    }
    // An empty singleName means the output is a folder, and each track then gets a name of its own
    // below.
    plan.folder = singleName.empty() ? output : output.parent_path();
    // An existing folder is no error here. A new one is created at this point, so it remains even
    // if a later check refuses the rip.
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
        // Looks at the name itself and not at a link's target, so a dangling link also counts as
        // taken.
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            error = path.string() + " is a symbolic link; it is left alone (remove it, or use --overwrite to "
                                    "replace the link itself)";
            return false;
        }
        // Refused even with overwrite, which is consulted only further down.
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

// Each RipTrack call adds one to exactly one of complete, withLoss and failed. Tracks not reached
// after a cancel are in none of them, so the three can sum to less than the number requested.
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
    // One instance serves the whole rip: RipTrack refills it before each grab, and the event
    // handlers in Rip update it during the grab.
    ProgressSnapshot progress;
    Clock::time_point start;
    RetryWatch retryWatch{0};
    // Borrowed, and set only while a grab runs; the retry handler tests it for null.
    TrackFile* file = nullptr;
    std::int64_t headerBytes = 0;
};

void PrintLossLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// How the component's grab into the part file ended.
struct GrabOutcome {
    HRESULT hr = S_OK;
    component::ErrorConstants lastError = component::NOERRORS;
};

// The way audio is obtained and written: the component grabs the track into
// the part file, WAVE or raw. A writer of other formats replaces this step
// and keeps the checks and the commit around it.
GrabOutcome GrabIntoPartFile(IVantaro2& v, const TrackFile& file, bool wave) {
    // The caller owns this string, so it is freed here once the grab has returned, whether it
    // succeeded or not.
    BSTR name = Utf8ToBstr(file.componentBase());
    LONG unused = 0;
    GrabOutcome outcome;
    outcome.hr = wave ? v.GrabTrackToWav(name, &unused) : v.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    // Read right after the grab, since RipTrack needs this number to tell a stop, a write failure
    // and other failures apart.
    v.get_LastErrorNum(&outcome.lastError);
    return outcome;
}

// Reads four bytes, lowest first: 30 09 00 00 gives 2352. Missing bytes give 0xFFFFFFFF instead of
// a read past the end. The top byte is cast before the shift because shifting it as an int could
// reach the sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes.size() < at + 4 ? 0xFFFFFFFFu
                                 : bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                       static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A WAVE header must tell the length the file has.
bool WaveHeaderTellsLength(const TrackFile& file, std::int64_t size) {
    const auto header = file.ReadAt(0, kWaveHeaderBytes);
    // Offset 4 holds the file length less the first 8 bytes, offset 42 the length of the samples.
    // A file with one sector has 46 + 2352 = 2398 bytes, so the fields must say 2390 and 2352.
    return Le32(header, 4) == static_cast<std::uint32_t>(size - 8) &&
           Le32(header, 42) == static_cast<std::uint32_t>(size - kWaveHeaderBytes);
}

// The all-zero sectors of the file's samples from sector on.
std::int64_t ZeroSectorsAt(const TrackFile& file, std::int64_t headerBytes, std::int64_t sector,
                           std::int64_t expected) {
    // Counts only the unbroken run that starts at sector and returns at the first sector with a
    // nonzero byte. Reading 64 sectors at a time keeps a long silent stretch from being loaded
    // whole.
    constexpr std::int64_t kChunk = 64;
    std::int64_t zeros = 0;
    for (std::int64_t at = sector; at < expected; at += kChunk) {
        const auto bytes = file.ReadAt(headerBytes + at * kSectorBytes, kChunk * kSectorBytes);
        // Only whole sectors count; a remainder shorter than 2352 bytes is passed over.
        for (std::size_t i = 0; i + kSectorBytes <= bytes.size(); i += kSectorBytes) {
            if (std::any_of(bytes.begin() + static_cast<long>(i),
                            bytes.begin() + static_cast<long>(i + kSectorBytes),
                            [](std::uint8_t b) { return b != 0; })) {
                return zeros;
            }
            ++zeros;
        }
        // A short chunk means the file has ended. From sector 90 of a 100-sector file, 10 sectors
        // come back instead of 64, and the loop stops here.
        if (bytes.size() < kChunk * kSectorBytes) {
            break;
        }
    }
    return zeros;
}

// An incomplete track: its part file is removed, or kept when asked.
void SettleIncomplete(TrackFile& file, const Options& options, int number, const std::string& why,
                      RipTally& tally) {
    // The track counts as failed even when its partial file is kept, as it has no file under its
    // final name.
    ++tally.failed;
    if (!options.keepPartial) {
        std::fprintf(stderr, "track %02d: %s; no file written\n", number, why.c_str());
        return;
    }
    std::string error;
    const auto kept = file.KeepPartial(error);
    // When keeping the file fails there is no path to show, so a question mark stands in and the
    // reason follows on its own line.
    std::fprintf(stderr, "track %02d: %s; the partial file is kept as %s\n", number, why.c_str(),
                 kept ? VisibleText(kept->string()).c_str() : "?");
    if (!error.empty()) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
    }
}

// Rips one track through its part file; the tally says how it ended.
void RipTrack(IVantaro2& v, const Options& options, LONG track, const OutputPlan& plan, std::size_t index,
              TrackRun& run, RipTally& tally, bool terminal) {
    const int number = static_cast<int>(track);
    const bool wave = options.format == "wav";
    // The track must be selected first: the sample count and the grab below take no track number
    // and work on the selected one.
    if (!Check(v.put_trackNum(track), "selecting the track")) {
        ++tally.failed;
        return;
    }
    LONG samples = 0;
    v.get_trackSamples(&samples);
    // Four minutes are 10,584,000 samples, or 18,000 sectors. If the count stays 0, expected is 0
    // and the track ends below as having nothing readable.
    const std::int64_t expected = samples / kSamplesPerSector;
    std::string error;
    auto file = TrackFile::Create(plan.folder, plan.names[index], number, "." + options.format, error);
    if (!file) {
        std::fprintf(stderr, "vantaro: track %02d: cannot create %s\n", number, VisibleText(error).c_str());
        ++tally.failed;
        return;
    }
    LONG retries = 0;
    // Asked of the component and not taken from options, because the preset may have set the
    // number when --retries was not given.
    v.get_grabOnErrorRetries(&retries);
    run.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run.retryWatch = RetryWatch(static_cast<int>(retries));
    run.file = file.get();
    run.headerBytes = wave ? kWaveHeaderBytes : 0;
    run.start = Clock::now();
    const GrabOutcome grab = GrabIntoPartFile(v, *file, wave);
    // run outlives this function but file does not, so the pointer must not stay behind for a
    // later retry event.
    run.file = nullptr;
    if (terminal) {
        std::fputc('\n', stderr); // ends the progress line
    } else {
        // Without a terminal the handler prints no running progress, so the final state is written
        // once here.
        std::fprintf(stderr, "%s\n", FormatProgress(run.progress).c_str());
    }

    const std::int64_t size = file->Size();
    const std::int64_t dataBytes = size - run.headerBytes;
    // A file shorter than its header would give a negative size; it counts as zero sectors
    // written.
    const std::int64_t written = std::max<std::int64_t>(dataBytes, 0) / kSectorBytes;
    // Judged before the error codes, so a cancelled grab is not reported as a stop or a failure. A
    // cancel accepted during the last block also discards a track whose grab succeeded.
    if (tally.cancelled) {
        SettleIncomplete(*file, options, number, "cancelled at " + FormatSectors(written), tally);
        return;
    }
    if (Failed(grab.hr) && grab.lastError == component::FILEACCESS) {
        std::fprintf(stderr, "vantaro: track %02d: cannot write %s: %s\n", number,
                     VisibleText(file->partPath().string()).c_str(), file->ProbeWriteFailure().c_str());
        SettleIncomplete(*file, options, number, "write failed", tally);
        return;
    }
    // A stopped grab ends in INVALIDOPERATION; anything else is a failure
    // of its own.
    if (Failed(grab.hr) && grab.lastError != component::INVALIDOPERATION) {
        std::fprintf(stderr, "vantaro: track %02d failed: %s\n", number, DescribeFailure(grab.hr).c_str());
        SettleIncomplete(*file, options, number, "failed", tally);
        return;
    }
    // The samples must fill whole sectors. The header is compared only after a successful WAVE
    // grab; a stopped one goes on to the loss assessment without it.
    if (dataBytes < 0 || dataBytes % kSectorBytes != 0 ||
        (wave && Succeeded(grab.hr) && !WaveHeaderTellsLength(*file, size))) {
        SettleIncomplete(*file, options, number, "the file's length does not match what was grabbed", tally);
        return;
    }
    const ErrorAction action = ActionOf(options);
    // A stopped grab arrives here as a failed one, along with the sectors expected and written and
    // the places where retries occurred. The zero count is handed over as a callback, so the file
    // is read back only when the assessment calls it.
    const TrackLoss loss = AssessLoss(
        action, Failed(grab.hr), expected, written, run.retryWatch.suspects(),
        [&](std::int64_t sector) { return ZeroSectorsAt(*file, run.headerBytes, sector, expected); });
    PrintLossLines(DescribeLoss(number, action, loss, expected));
    // Added before the decision below, so the total includes losses of tracks that end without a
    // file.
    tally.lostSectors += loss.lost;
    // Also true when expected is 0, so an empty track is never committed.
    if (loss.stopped || loss.lost >= expected) {
        SettleIncomplete(*file, options, number, loss.stopped ? "stopped" : "nothing readable", tally);
        return;
    }
    // Takes the overwrite choice again, since the early check of the names was made before the
    // grabbing began.
    if (!file->Commit(options.overwrite, error)) {
        ++tally.failed;
        std::fprintf(stderr, "vantaro: track %02d: %s\n", number, VisibleText(error).c_str());
        return;
    }
    loss.lost > 0 ? ++tally.withLoss : ++tally.complete;
    // In this file only finished paths go to stdout, with messages and progress on stderr, so the
    // output can be piped. The flush lets a reader see each path as soon as its track is done.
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
    // The parser admits numbers up to 99 without knowing the disc; the real limit can be checked
    // only here.
    if (options.track > trackCount) {
        std::fprintf(stderr, "vantaro: the disc has %d audio tracks\n", trackCount);
        return kExitUsage;
    }
    if (options.speed) {
        const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
        // Without a drive letter TopSpeed gets 0 and returns empty, which skips the check, as does
        // a drive that does not tell its speed. For one that reports 48, --speed 52 is refused.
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
    // Comes before PlanOutput because the track titles can go into the file names.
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

    // Tested on stderr, where the progress line is written, so redirecting stdout does not change
    // it.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TrackRun run;
    RipTally tally;
    auto cancelIfAsked = [&] {
        // tally.cancelled makes sure CancelGrab is called once, however many events follow. The
        // request takes effect at the next block or retry event.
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
            // The header is subtracted so that the position counts sample bytes alone, for WAVE
            // and raw alike.
            run.retryWatch.OnRetry(run.file->Size() - run.headerBytes);
        }
        cancelIfAsked();
    };

    const auto ripStart = Clock::now();
    for (LONG track = first; track <= last && !tally.cancelled; ++track) {
        // No handler runs between tracks, so a request made there is caught here before the next
        // track starts.
        if (CancelRequested()) {
            tally.cancelled = true;
            break;
        }
        // With --track 5, first is 5 and the index is 0, the only name in the plan.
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
    // A track with loss has a file but still spoils the result: 11 complete and 1 with loss out of
    // 12 give kExitLost.
    return tally.complete == requested ? kExitOk : kExitLost;
}

} // namespace kv::tools
