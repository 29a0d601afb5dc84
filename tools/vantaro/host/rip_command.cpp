#include "tools/vantaro/host/rip_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "platform/platform.h"
#include "sim/drive_spec.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/toc_reader.h"
#include "tools/vantaro/ripping/cue_sheet.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/http_fetch.h"
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/name_template.h"
#include "tools/vantaro/ripping/output_formats.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/read_offset.h"
#include "tools/vantaro/ripping/rip_log.h"
#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools {
namespace fs = std::filesystem;
using namespace kv::automation;
using component::IVantaro2;

namespace {

constexpr std::int64_t kSectorBytes = 2352;
constexpr std::int64_t kSamplesPerSector = 588;

component::GrabModePreset GrabModeOf(Preset preset) {
    switch (preset) {
    case Preset::Play:
        return component::PLAY;
    case Preset::Burst:
        return component::BURST;
    case Preset::Synch:
        return component::SYNCH;
    case Preset::Secure:
        return component::SECURE;
    case Preset::Paranoid:
        return component::PARANOID;
    }
    return component::BURST;
}

component::GrabActionOnError GrabActionOf(ErrorAction action) {
    switch (action) {
    case ErrorAction::Stop:
        return component::STOPGRAB;
    case ErrorAction::Silence:
        return component::SILENCE;
    case ErrorAction::Cut:
        return component::CUT;
    }
    return component::STOPGRAB;
}

bool ApplyRipSettings(IVantaro2& v, const Options& options) {
    if (!Check(v.put_GrabModePreset(GrabModeOf(options.preset)), "choosing the preset")) {
        return false;
    }
    // The preset sets speed and retries; explicit options come after it.
    if (options.speed && !Check(v.put_driveSpeed(*options.speed), "setting the speed")) {
        return false;
    }
    if (options.retries && !Check(v.put_grabOnErrorRetries(*options.retries), "setting the retries")) {
        return false;
    }
    // The program's own default is to stop; the component's stays its own.
    return Check(v.put_grabOnErrorAction(GrabActionOf(options.onError)), "setting the error action");
}

// ".wav": the extension of the format's files.
std::string FileExtension(rip::OutputFormat format) {
    return "." + std::string(rip::Extension(format));
}

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

// Where the files go: a folder and each track's name in it (a relative
// path, UTF-8; a name template may put tracks in sub-folders), and the
// disc's CUE sheet and log beside the tracks.
struct OutputPlan {
    fs::path folder;
    std::vector<std::string> names; // one per requested track
    std::string cueName;
    std::string logName;
    // The final names that held a file before the run, and which file: the
    // only ones --overwrite may replace (never a file this run or another
    // program wrote since).
    std::map<std::string, FileIdentity> replaceable;
    bool MayReplace(const std::string& name, bool overwrite) const {
        const auto found = replaceable.find(name);
        return overwrite && found != replaceable.end() && IdentityOf(folder / name) == found->second;
    }
};

std::string Hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The files the rip reads (the cue sheets and BIN files its drive specs
// name), by device and inode, so that no name, a hard link's included,
// lets an output replace one. Read before the session leaves the folder the
// program was started in, against which the specs' paths resolve.
std::map<FileIdentity, fs::path> InputFilesOf(const std::string& drive) {
    std::vector<std::string> specs;
    if (!drive.empty() && !IsDriveNumber(drive)) {
        specs.push_back(drive);
    } else if (const char* configured = std::getenv("KV_DRIVES")) {
        std::string_view rest = configured;
        while (!rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            specs.emplace_back(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        }
    }
    std::map<FileIdentity, fs::path> inputs;
    for (const std::string& spec : specs) {
        const auto parsed = sim::ParseDriveSpec(spec);
        const auto disc = parsed.value ? (*parsed.value)->disc() : std::nullopt;
        for (const fs::path& file : disc ? disc->sourceFiles : std::vector<fs::path>{}) {
            if (const auto identity = IdentityOf(file)) {
                inputs.emplace(*identity, file);
            }
        }
    }
    return inputs;
}

// How --output is taken: a folder when it ends in '/' or names one; a file
// when it ends in the format's extension (one track only); any other name is
// a folder, made when missing. A file's CUE sheet and log take its name.
bool ResolveOutput(const Options& options, bool oneTrack, LONG tracks, OutputPlan& plan, std::string& error) {
    const std::string extension = FileExtension(options.format);
    const fs::path output = options.output; // already absolute
    std::error_code ec;
    const std::string given = output.extension().string();
    const auto formats = rip::OutputFormats();
    const bool audioName = std::any_of(formats.begin(), formats.end(), [&](const rip::OutputFormatInfo& f) {
        return given == "." + std::string(f.name);
    });
    if (options.output.ends_with('/') || fs::is_directory(output, ec) || !audioName) {
        plan.folder = output;
        return true;
    }
    if (given != extension) {
        error = "--output " + options.output + " names a " + given.substr(1) + " file, but --format is " +
                std::string(rip::Extension(options.format));
        return false;
    }
    if (!oneTrack) {
        error = options.output + " is a file name, but " + std::to_string(tracks) +
                " tracks are to be ripped; give a folder";
        return false;
    }
    plan.folder = output.parent_path();
    plan.names.push_back(output.filename().string());
    const std::string stem = output.stem().string();
    plan.cueName = stem + ".cue";
    plan.logName = stem + ".log";
    return true;
}

// Works out every file name before the drive reads a sector; an error names
// the path and says why.
bool PlanOutput(const Options& options, const DiscFacts& facts, LONG first, LONG last, OutputPlan& plan,
                std::string& error) {
    const std::string extension = FileExtension(options.format);
    if (!ResolveOutput(options, first == last, last - first + 1, plan, error)) {
        return false;
    }
    const bool singleFile = !plan.names.empty();
    for (LONG track = first; track <= last && !singleFile; ++track) {
        const int tocNumber = facts.tocNumbers[static_cast<std::size_t>(track - 1)];
        const std::string title = facts.texts.Title(tocNumber);
        std::string name;
        if (!options.nameTemplate.empty()) {
            rip::NameFields fields{facts.texts.artist, facts.texts.album, title, static_cast<int>(track),
                                   std::string(rip::Extension(options.format))};
            std::string why;
            const auto expanded = rip::ExpandNameTemplate(options.nameTemplate, fields, &why);
            if (!expanded) {
                error = "--name-template: " + why;
                return false;
            }
            name = *expanded;
        } else {
            name = TrackFileBase(static_cast<int>(track), title) + extension;
        }
        // One spelling of each name, so the plan's checks and the commit agree.
        plan.names.push_back(fs::path(name).lexically_normal().string());
    }
    for (const std::string& name : plan.names) {
        for (const auto& component : fs::path(name)) {
            if (!IsUsableFileName(component.string())) {
                error = (plan.folder / name).string() + ": not a usable file name (at most 255 bytes a part)";
                return false;
            }
        }
    }
    if (!singleFile) {
        // The disc's files are named from its texts like the tracks.
        std::string base = SafeFileComponent(facts.texts.artist.empty() || facts.texts.album.empty()
                                                 ? facts.texts.album
                                                 : facts.texts.artist + " - " + facts.texts.album);
        if (base.empty()) {
            base = "disc";
        }
        plan.cueName = base + ".cue";
        plan.logName = base + ".log";
    }
    return true;
}

// Every name the rip will write, with what it is for.
std::vector<std::pair<fs::path, std::string>> PlannedUses(const OutputPlan& plan, LONG first) {
    std::vector<std::pair<fs::path, std::string>> uses;
    for (std::size_t i = 0; i < plan.names.size(); ++i) {
        char track[16];
        std::snprintf(track, sizeof track, "track %02ld", static_cast<long>(first) + static_cast<long>(i));
        uses.emplace_back(fs::path(plan.names[i]), track);
    }
    uses.emplace_back(fs::path(plan.cueName), "the CUE sheet");
    uses.emplace_back(fs::path(plan.logName), "the rip log");
    return uses;
}

// Two uses of one name would leave only the last: refused, naming both.
// A name that another needs as its folder clashes too.
bool CheckPlanClashes(const OutputPlan& plan, LONG first, std::string& error) {
    std::map<fs::path, std::string> files;
    for (const auto& [path, use] : PlannedUses(plan, first)) {
        const auto [at, fresh] = files.emplace(path, use);
        if (!fresh) {
            error = (plan.folder / path).string() + " is planned twice: for " + at->second + " and for " +
                    use + "; give names that differ (--name-template, --output)";
            return false;
        }
    }
    for (const auto& [path, use] : files) {
        for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (const auto found = files.find(parent); found != files.end()) {
                error = (plan.folder / parent).string() + " is planned as the file of " + found->second +
                        " and as the folder of " + use + "; give names that differ";
                return false;
            }
        }
    }
    return true;
}

// Refuses, before any grab, final names already taken: an input of the rip
// always (status 2), any other file unless --overwrite (status 1), which
// then may replace it.
int CheckFreeNames(OutputPlan& plan, LONG first, bool overwrite,
                   const std::map<FileIdentity, fs::path>& inputs, std::string& error) {
    for (const auto& [name, use] : PlannedUses(plan, first)) {
        const fs::path path = plan.folder / name;
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            continue;
        }
        if (fs::is_symlink(status)) {
            error = path.string() + " is a symbolic link; it is never written through or replaced, with "
                                    "--overwrite neither (remove it, or choose another --output)";
            return kExitLost;
        }
        if (fs::is_directory(status)) {
            error = path.string() + " is a folder";
            return kExitLost;
        }
        const auto identity = IdentityOf(path);
        if (identity && inputs.contains(*identity)) {
            const fs::path& input = inputs.at(*identity);
            error = path.string() + " is an input of this rip" +
                    (input == path ? std::string() : " (" + input.string() + ")") +
                    "; it is never replaced (choose another --output)";
            return kExitUsage;
        }
        if (!overwrite) {
            error = path.string() + " exists; not replaced (use --overwrite)";
            return kExitLost;
        }
        if (identity) {
            plan.replaceable.emplace(name.string(), *identity);
        }
    }
    return kExitOk;
}

// The planning step of a rip, before the drive reads: names, clashes, names
// taken, folders made, and what killed runs left in them. Returns the exit
// status of a refusal, else 0.
int PlanRip(const Options& options, const DiscFacts& facts, LONG first, LONG last,
            const std::map<FileIdentity, fs::path>& inputs, OutputPlan& plan) {
    std::string error;
    int status = kExitOk;
    if (!PlanOutput(options, facts, first, last, plan, error) || !CheckPlanClashes(plan, first, error)) {
        status = kExitUsage;
    } else {
        status = CheckFreeNames(plan, first, options.overwrite, inputs, error);
    }
    if (status != kExitOk) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        return status;
    }
    std::set<fs::path> folders{plan.folder};
    for (const auto& name : plan.names) {
        folders.insert(plan.folder / fs::path(name).parent_path());
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            std::fprintf(stderr, "vantaro: %s: %s\n", VisibleText(folder.string()).c_str(),
                         ec ? ec.message().c_str() : "not a folder");
            return kExitUsage;
        }
        for (const std::string& line : RemoveHiddenFilesOfEndedRuns(folder)) {
            std::fprintf(stderr, "vantaro: %s\n", VisibleText(line).c_str());
        }
    }
    return kExitOk;
}

struct RipTally {
    int complete = 0;   // files under their final names with no loss
    int withLoss = 0;   // files under their final names with audio cut or silenced
    int failed = 0;     // no final file
    int mismatched = 0; // test and copy differ
    std::int64_t lostSectors = 0;
    int retries = 0;
    bool cancelled = false;
};

// What one grab does while the component reads.
struct TrackRun {
    ProgressSnapshot progress;
    Clock::time_point start;
    RetryWatch retryWatch{0};
    TrackFile* file = nullptr;
};

// The one place a track's loss account is told: its lines on stderr, its
// count in the summary's tally, its sectors and samples in the track's
// report (for the log and the JSON).
void TellAccount(const LossAccount& account, ErrorAction action, int number, std::int64_t expected,
                 std::int32_t trackStart, RipTally& tally, rip::TrackReport& report) {
    for (const auto& line : DescribeAccount(number, action, account, expected)) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    tally.lostSectors += account.LostSectors();
    const bool silenced = action == ErrorAction::Silence && !account.own.stopped;
    for (const LostRange& range : account.own.ranges) {
        for (std::int64_t s = 0; range.sector >= 0 && s < range.count; ++s) {
            report.lost.push_back({trackStart + static_cast<std::int32_t>(range.sector + s), silenced});
        }
    }
    for (const OffsetGap& gap : account.offsetGaps) {
        for (std::int64_t s = 0; s < gap.sectors; ++s) {
            report.lost.push_back({static_cast<std::int32_t>(gap.lba + s), true});
        }
    }
    report.offsetSilenceSamples = account.beyondDiscSamples;
    report.unreadSilenceSamples = account.OffsetGapSamples();
}

// One raw grab of a track by the component into a hidden file: the audio
// every output format is made from. The raw grab is exact for every preset
// (the WAVE grab reads the track edges plainly, so a jittering drive
// displaces them).
struct Grab {
    std::unique_ptr<TrackFile> file;
    std::int64_t expected = 0; // sectors
    std::int64_t written = 0;
    bool failed = false;  // the component reported a failure
    std::string message;  // a line of its own, before the settle
    std::string unusable; // why no track file can come of it
    TrackLoss loss;
};

std::int64_t ZeroSectorsAt(const TrackFile& file, std::int64_t sector, std::int64_t expected) {
    constexpr std::int64_t kChunk = 64;
    std::int64_t zeros = 0;
    for (std::int64_t at = sector; at < expected; at += kChunk) {
        const auto bytes = file.ReadAt(at * kSectorBytes, kChunk * kSectorBytes);
        for (std::size_t i = 0; i + kSectorBytes <= bytes.size(); i += kSectorBytes) {
            if (std::any_of(bytes.begin() + static_cast<long>(i),
                            bytes.begin() + static_cast<long>(i + kSectorBytes),
                            [](std::uint8_t b) { return b != 0; })) {
                return zeros;
            }
            ++zeros;
        }
        if (bytes.size() < kChunk * kSectorBytes) {
            break;
        }
    }
    return zeros;
}

class Ripper {
public:
    Ripper(IVantaro2& v, const Options& options, const DiscFacts& facts, const OutputPlan& plan,
           bool terminal)
        : v_(v), options_(options), facts_(facts), plan_(plan), terminal_(terminal) {}

    TrackRun& run() { return run_; }
    RipTally& tally() { return tally_; }
    std::vector<rip::TrackReport>& reports() { return reports_; }
    const rip::AccurateRipLookup* lookup = nullptr;

    void RipTrack(LONG track, std::size_t index);
    // Drops the grabs no track after this one needs.
    void Forget(LONG track);

private:
    std::unique_ptr<Grab> GrabRaw(LONG track, const char* kind = "grab");
    Grab* Cached(LONG track);
    // Feeds the track's output audio (read offset applied) to sink; the
    // disc sectors no grab holds, given as silence, are the gaps.
    void Assemble(LONG track, const Grab& own, bool complete,
                  const std::function<void(std::span<const std::uint8_t>)>& sink,
                  std::vector<OffsetGap>& gaps);
    void Settle(TrackFile& part, int number, const std::string& why);
    int TocNumber(LONG track) const { return facts_.tocNumbers[static_cast<std::size_t>(track - 1)]; }

    IVantaro2& v_;
    const Options& options_;
    const DiscFacts& facts_;
    const OutputPlan& plan_;
    bool terminal_;
    TrackRun run_;
    RipTally tally_;
    std::map<LONG, std::unique_ptr<Grab>> grabs_; // by the component's track number
    std::vector<rip::TrackReport> reports_;
};

std::unique_ptr<Grab> Ripper::GrabRaw(LONG track, const char* kind) {
    auto grab = std::make_unique<Grab>();
    const int number = static_cast<int>(track);
    if (!Check(v_.put_trackNum(track), "selecting the track")) {
        grab->unusable = "failed";
        return grab;
    }
    LONG samples = 0;
    v_.get_trackSamples(&samples);
    grab->expected = samples / kSamplesPerSector;
    std::string error;
    grab->file = TrackFile::Create(plan_.folder, "", number, ".raw", error, kind);
    if (!grab->file) {
        grab->message = "vantaro: track " + std::string(number < 10 ? "0" : "") + std::to_string(number) +
                        ": cannot create " + VisibleText(error);
        grab->unusable = "failed";
        return grab;
    }
    LONG retries = 0;
    v_.get_grabOnErrorRetries(&retries);
    run_.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run_.retryWatch = RetryWatch(static_cast<int>(retries));
    run_.file = grab->file.get();
    run_.start = Clock::now();
    BSTR name = Utf8ToBstr(grab->file->componentBase());
    LONG unused = 0;
    const HRESULT hr = v_.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    component::ErrorConstants lastError = component::NOERRORS;
    v_.get_LastErrorNum(&lastError);
    run_.file = nullptr;
    if (terminal_) {
        std::fputc('\n', stderr); // ends the progress line
    } else {
        std::fprintf(stderr, "%s\n", FormatProgress(run_.progress).c_str());
    }
    const std::int64_t size = grab->file->Size();
    grab->written = std::max<std::int64_t>(size, 0) / kSectorBytes;
    grab->failed = Failed(hr);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "track %02d", number);
    if (tally_.cancelled) {
        grab->unusable = "cancelled at " + FormatSectors(grab->written);
    } else if (Failed(hr) && lastError == component::FILEACCESS) {
        grab->message = "vantaro: " + std::string(prefix) + ": cannot write " +
                        VisibleText(grab->file->partPath().string()) + ": " + grab->file->ProbeWriteFailure();
        grab->unusable = "write failed";
    } else if (Failed(hr) && lastError != component::INVALIDOPERATION) {
        // A stopped grab ends in INVALIDOPERATION; anything else is a
        // failure of its own.
        grab->message = "vantaro: " + std::string(prefix) + " failed: " + DescribeFailure(hr);
        grab->unusable = "failed";
    } else if (size < 0 || size % kSectorBytes != 0) {
        grab->unusable = "the file's length does not match what was grabbed";
    } else {
        const TrackFile& file = *grab->file;
        const std::int64_t expected = grab->expected;
        grab->loss =
            AssessLoss(options_.onError, Failed(hr), expected, grab->written, run_.retryWatch.suspects(),
                       [&](std::int64_t sector) { return ZeroSectorsAt(file, sector, expected); });
        if (grab->loss.stopped || grab->loss.lost >= expected) {
            grab->unusable = grab->loss.stopped ? "stopped" : "nothing readable";
        }
    }
    return grab;
}

Grab* Ripper::Cached(LONG track) {
    auto& slot = grabs_[track];
    if (!slot) {
        slot = GrabRaw(track);
    }
    return slot.get();
}

void Ripper::Assemble(LONG track, const Grab& own, bool complete,
                      const std::function<void(std::span<const std::uint8_t>)>& sink,
                      std::vector<OffsetGap>& gaps) {
    const rip::RipTrack* entry = TocTrackOf(facts_.toc, TocNumber(track));
    const rip::OffsetReadPlan plan =
        rip::PlanOffsetRead(entry->start, entry->length, options_.readOffset, facts_.toc.AudioSessionEnd());
    rip::OffsetCutter cutter(plan, sink);
    // The plan's sectors, as the pieces of the tracks they lie in; the
    // cutter drops the plan's skip from the front of the first sector.
    rip::OffsetReadPlan sectors = plan;
    sectors.skipSamples = 0;
    sectors.audioSamples = std::uint64_t(plan.sectorCount) * kSamplesPerSector;
    gaps.clear();
    // Of the disc samples [from, from + count) given as silence, only those
    // inside the kept window reach the output; the cutter drops the rest.
    const std::uint64_t keepFrom = std::uint64_t(plan.firstSector) * kSamplesPerSector + plan.skipSamples;
    const std::uint64_t keepTo = keepFrom + plan.audioSamples;
    const auto gap = [&](std::uint64_t from, std::uint64_t count) {
        const std::uint64_t kept =
            std::min(from + count, keepTo) - std::min(std::max(from, keepFrom), keepTo);
        if (count == 0 || kept == 0) {
            return;
        }
        const auto first = static_cast<std::int64_t>(from / kSamplesPerSector);
        const auto end =
            static_cast<std::int64_t>((from + count + kSamplesPerSector - 1) / kSamplesPerSector);
        if (!gaps.empty() && gaps.back().lba + gaps.back().sectors >= first) {
            gaps.back().sectors = end - gaps.back().lba;
            gaps.back().samples += kept;
        } else {
            gaps.push_back({first, end - first, kept});
        }
    };
    constexpr std::size_t kChunk = 64 * kSectorBytes;
    static const std::vector<std::uint8_t> zeros(kChunk);
    // What no grab holds is silence, so the rest stays in place.
    const auto silence = [&](std::uint64_t samples) {
        for (std::uint64_t left = samples * 4; left > 0;) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            cutter.Feed(std::span(zeros.data(), take));
            left -= take;
        }
    };
    // Sample position on the disc of the next byte fed: sectors outside
    // every audio track (a pre-gap before track 1, a data track) have no grab.
    std::uint64_t at = std::uint64_t(plan.firstSector) * kSamplesPerSector;
    for (const rip::TrackPiece& piece : rip::PiecesByTrack(sectors, facts_.toc)) {
        const rip::RipTrack* pieceTrack = TocTrackOf(facts_.toc, piece.track);
        const std::uint64_t pieceAt = std::uint64_t(pieceTrack->start) * kSamplesPerSector + piece.from;
        if (pieceAt > at) {
            gap(at, pieceAt - at);
            silence(pieceAt - at);
        }
        at = pieceAt + piece.count;
        const Grab* source = &own;
        if (piece.track != TocNumber(track)) {
            LONG ordinal = 0;
            for (std::size_t i = 0; i < facts_.tocNumbers.size(); ++i) {
                if (facts_.tocNumbers[i] == piece.track) {
                    ordinal = static_cast<LONG>(i + 1);
                }
            }
            const auto found = grabs_.find(ordinal);
            source = found == grabs_.end() ? nullptr : found->second.get();
        }
        std::uint64_t got = 0;
        while (source != nullptr && source->file && got < piece.count * 4) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, piece.count * 4 - got));
            const auto bytes = source->file->ReadAt(static_cast<std::int64_t>(piece.from * 4 + got), want);
            if (bytes.empty()) {
                break;
            }
            cutter.Feed(bytes);
            got += bytes.size();
        }
        if (source != &own) {
            gap(pieceAt + got / 4, piece.count - got / 4);
            silence(piece.count - got / 4);
        }
    }
    if (complete) {
        // Sectors of the plan after the last audio piece (a data track) are
        // silence too, from the cutter.
        const std::uint64_t end = std::uint64_t(plan.firstSector + plan.sectorCount) * kSamplesPerSector;
        gap(at, end > at ? end - at : 0);
        cutter.Finish();
    }
}

void Ripper::Settle(TrackFile& part, int number, const std::string& why) {
    ++tally_.failed;
    if (!options_.keepPartial) {
        std::fprintf(stderr, "track %02d: %s; no file written\n", number, why.c_str());
        return;
    }
    std::string error;
    const auto kept = part.KeepPartial(error);
    std::fprintf(stderr, "track %02d: %s; the partial file is kept as %s\n", number, why.c_str(),
                 kept ? VisibleText(kept->string()).c_str() : "?");
    if (!error.empty()) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
    }
}

// Rips one track: its grabs, the output file through its part file, the
// checksums and the verdicts; the tally and the report say how it ended.
void Ripper::RipTrack(LONG track, std::size_t index) {
    const int number = static_cast<int>(track);
    rip::TrackReport report;
    report.number = TocNumber(track);
    const rip::RipTrack* entry = TocTrackOf(facts_.toc, report.number);
    const auto fail = [&](const std::string& problem) {
        report.ok = false;
        report.problem = problem;
        reports_.push_back(report);
    };
    // Test and copy: the first read is the test, unless the track was
    // already read as a neighbour's offset audio.
    std::unique_ptr<Grab> test;
    if (options_.verify && !grabs_.contains(track)) {
        test = GrabRaw(track, "test");
    }
    Grab* copy = tally_.cancelled ? nullptr : Cached(track);
    if (options_.verify && !test && !tally_.cancelled) {
        test = GrabRaw(track, "test");
    }
    Grab* bad = nullptr;
    if (tally_.cancelled) {
        bad = copy != nullptr ? copy : test.get();
    } else if (!copy->unusable.empty()) {
        bad = copy;
    } else if (test && !test->unusable.empty()) {
        bad = test.get();
    }
    if (tally_.cancelled || bad != nullptr) {
        std::string why = bad != nullptr ? bad->unusable : "cancelled";
        if (tally_.cancelled && bad != nullptr) {
            why = "cancelled at " + FormatSectors(bad->written);
        }
        if (bad != nullptr && !bad->message.empty()) {
            std::fprintf(stderr, "%s\n", bad->message.c_str());
        }
        if (bad != nullptr && !tally_.cancelled) {
            TellAccount({bad->loss, {}, 0}, options_.onError, number, bad->expected, entry->start, tally_,
                        report);
        }
        std::string error;
        auto part = bad && bad->file && options_.keepPartial
                        ? TrackFile::Create(plan_.folder / fs::path(plan_.names[index]).parent_path(),
                                            fs::path(plan_.names[index]).filename().string(), number,
                                            FileExtension(options_.format), error)
                        : nullptr;
        if (part) {
            std::vector<OffsetGap> unused;
            auto writer = rip::OpenTrackWriter(options_.format, part->openPath(), {}, 0, &error);
            if (writer) {
                Assemble(
                    track, *bad, false, [&](std::span<const std::uint8_t> b) { writer->Write(b); }, unused);
                writer->Finish();
            }
            Settle(*part, number, why);
        } else {
            ++tally_.failed;
            std::fprintf(stderr, "track %02d: %s; no file written\n", number, why.c_str());
        }
        fail(why);
        return;
    }
    const Grab& own = *copy;
    const bool complete = own.written == own.expected;
    // The neighbours' audio the read offset needs, read before any output.
    const rip::OffsetReadPlan plan =
        rip::PlanOffsetRead(entry->start, entry->length, options_.readOffset, facts_.toc.AudioSessionEnd());
    rip::OffsetReadPlan sectors = plan;
    sectors.skipSamples = 0;
    sectors.audioSamples = std::uint64_t(plan.sectorCount) * kSamplesPerSector;
    for (const rip::TrackPiece& piece : rip::PiecesByTrack(sectors, facts_.toc)) {
        for (std::size_t i = 0; i < facts_.tocNumbers.size(); ++i) {
            if (facts_.tocNumbers[i] == piece.track && static_cast<LONG>(i + 1) != track &&
                !tally_.cancelled) {
                Cached(static_cast<LONG>(i + 1));
            }
        }
    }
    std::string error;
    auto part = TrackFile::Create(plan_.folder / fs::path(plan_.names[index]).parent_path(),
                                  fs::path(plan_.names[index]).filename().string(), number,
                                  FileExtension(options_.format), error);
    if (tally_.cancelled) {
        ++tally_.failed;
        std::fprintf(stderr, "track %02d: cancelled; no file written\n", number);
        return fail("cancelled");
    }
    if (!part) {
        std::fprintf(stderr, "vantaro: track %02d: cannot create %s\n", number, VisibleText(error).c_str());
        ++tally_.failed;
        return fail("cannot create the file");
    }
    // The checksums come first: the FLAC file carries the AccurateRip result.
    const std::uint64_t samples = std::uint64_t(entry->length) * kSamplesPerSector;
    rip::TrackChecksums sums(samples, facts_.toc.IsFirstAudio(report.number),
                             facts_.toc.IsLastAudio(report.number));
    LossAccount account{own.loss, {}, plan.silenceSamples()};
    Assemble(
        track, own, complete, [&](std::span<const std::uint8_t> b) { sums.Update(b); }, account.offsetGaps);
    TellAccount(account, options_.onError, number, own.expected, entry->start, tally_, report);
    report.copyCrc = sums.crc32();
    report.accurateRip = sums.accurateRip();
    if (test) {
        rip::Crc32 testCrc;
        std::vector<OffsetGap> unused;
        Assemble(
            track, *test, test->written == test->expected,
            [&](std::span<const std::uint8_t> b) { testCrc.Update(b); }, unused);
        report.testCrc = testCrc.value();
    }
    int ordinal = 0;
    for (const rip::RipTrack* audio : facts_.toc.AudioTracks()) {
        ++ordinal;
        if (audio->number == report.number) {
            break;
        }
    }
    if (lookup != nullptr) {
        report.accurateRipResult = lookup->Judge(facts_.accurateRipId, ordinal, report.accurateRip).Text();
    }
    rip::RipReport tagSource;
    tagSource.toc = facts_.toc;
    tagSource.ids = facts_.ids;
    tagSource.texts = facts_.texts;
    auto writer = rip::OpenTrackWriter(options_.format, part->openPath(), rip::TagsOfTrack(tagSource, report),
                                       samples, &error);
    bool wrote = writer != nullptr;
    if (writer) {
        std::vector<OffsetGap> unused;
        Assemble(
            track, own, complete, [&](std::span<const std::uint8_t> b) { wrote = writer->Write(b) && wrote; },
            unused);
        wrote = writer->Finish() && wrote;
        error = writer->error();
    }
    if (!wrote) {
        std::fprintf(stderr, "vantaro: track %02d: cannot write %s: %s\n", number,
                     VisibleText(part->partPath().string()).c_str(), error.c_str());
        Settle(*part, number, "write failed");
        return fail("write failed");
    }
    std::string line = "track " + std::string(number < 10 ? "0" : "") + std::to_string(number) + ": CRC32 " +
                       Hex32(report.copyCrc);
    if (report.testCrc) {
        line += " (test " + Hex32(*report.testCrc) + ")";
    }
    line += ", AccurateRip v1 " + Hex32(report.accurateRip.v1) + " v2 " + Hex32(report.accurateRip.v2);
    if (!report.accurateRipResult.empty()) {
        line += ": " + report.accurateRipResult;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    const std::string& name = plan_.names[index];
    if (!part->Commit(plan_.MayReplace(name, options_.overwrite), error, !options_.overwrite)) {
        ++tally_.failed;
        std::fprintf(stderr, "vantaro: track %02d: %s\n", number, VisibleText(error).c_str());
        return fail(error);
    }
    report.file = plan_.names[index];
    const bool mismatch = report.testCrc && *report.testCrc != report.copyCrc;
    if (mismatch) {
        ++tally_.mismatched;
        std::fprintf(stderr, "track %02d: test and copy differ: test CRC32 %s, copy CRC32 %s\n", number,
                     Hex32(*report.testCrc).c_str(), Hex32(report.copyCrc).c_str());
        report.ok = false;
        report.problem = "test and copy CRC32s differ";
    } else if (account.AnyLoss()) {
        report.ok = false;
        report.problem = "audio missing or replaced";
    }
    if (account.AnyLoss()) {
        ++tally_.withLoss;
    } else if (!mismatch) {
        ++tally_.complete;
    }
    reports_.push_back(report);
    const std::string shown = VisibleText(part->finalPath().string());
    std::fprintf(options_.json ? stderr : stdout, "%s\n", shown.c_str());
    std::fflush(stdout);
}

void Ripper::Forget(LONG track) {
    // A track only ever needs its own grab and its neighbours'.
    const LONG keepFrom = options_.readOffset < 0 ? track : track + 1;
    while (!grabs_.empty() && grabs_.begin()->first < keepFrom) {
        grabs_.erase(grabs_.begin());
    }
}

// Writes a disc file (CUE sheet, log) through a part file, like the tracks.
bool WriteDiscFile(const OutputPlan& plan, const std::string& name, const std::string& text, bool overwrite) {
    std::string error;
    auto file = TrackFile::Create(plan.folder, name, 0, fs::path(name).extension().string(), error);
    bool ok = file != nullptr;
    if (file) {
        errno = 0;
        std::FILE* out = std::fopen(file->openPath().c_str(), "wb");
        ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
             std::fflush(out) == 0;
        const int reason = errno;
        errno = 0;
        const bool closed = out != nullptr && std::fclose(out) == 0;
        const int closeReason = errno;
        if (!ok || !closed) {
            const int why = !ok ? reason : closeReason;
            error = "cannot write " + file->partPath().string() + ": " +
                    (why != 0 ? std::strerror(why) : "the file cannot be written");
        }
        ok = ok && closed && file->Commit(plan.MayReplace(name, overwrite), error, !overwrite);
    }
    if (!ok) {
        std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
    }
    return ok;
}

} // namespace

int Rip(Options options) {
    // Paths given are resolved before the session moves into its state folder.
    options.output = fs::absolute(options.output).string();
    const auto inputs = InputFilesOf(options.drive);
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
    const DiscFacts facts = GatherDiscFacts(v, haveTexts);
    const LONG first = options.track == 0 ? 1 : options.track;
    const LONG last = options.track == 0 ? trackCount : options.track;
    OutputPlan plan;
    if (const int status = PlanRip(options, facts, first, last, inputs, plan); status != kExitOk) {
        return status;
    }

    std::fprintf(stderr, "disc ids: CDDB %s, MusicBrainz %s, AccurateRip %s\n", facts.ids.cddb.c_str(),
                 facts.ids.musicBrainz.empty() ? "-" : facts.ids.musicBrainz.c_str(),
                 facts.ids.accurateRip.c_str());
    // The database is asked before the drive reads: the verdicts need only
    // the disc's id, and a server that is down never holds up a grab.
    std::optional<rip::AccurateRipLookup> lookup;
    if (options.accurateRip) {
        const std::string server = options.accurateRipServer.empty() ? std::string(rip::kAccurateRipServer)
                                                                     : options.accurateRipServer;
        const auto address = rip::ParseServerAddress(server);
        rip::HttpLimits limits;
        lookup = rip::LookupAccurateRip(*platform::Current().sockets, *address, facts.accurateRipId, limits);
        std::fprintf(stderr, "%s\n", VisibleText(lookup->line).c_str());
    }

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    Ripper ripper(v, options, facts, plan, terminal);
    ripper.lookup = lookup ? &*lookup : nullptr;
    TrackRun& run = ripper.run();
    RipTally& tally = ripper.tally();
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
            run.retryWatch.OnRetry(run.file->Size());
        }
        cancelIfAsked();
    };

    const auto ripStart = Clock::now();
    for (LONG track = first; track <= last && !tally.cancelled; ++track) {
        if (CancelRequested()) {
            tally.cancelled = true;
            break;
        }
        ripper.RipTrack(track, static_cast<std::size_t>(track - first));
        ripper.Forget(track);
    }
    const int requested = static_cast<int>(last - first + 1);

    rip::RipReport report;
    report.programVersion = std::string(VersionText().substr(VersionText().find(' ') + 1));
    report.vendor = GetText(v, &IVantaro2::get_driveName);
    report.preset = NameOf(options.preset);
    report.settings = {{"speed", options.speed ? std::to_string(*options.speed) : "preset's"},
                       {"retries", options.retries ? std::to_string(*options.retries) : "preset's"},
                       {"on error", std::string(NameOf(options.onError))},
                       {"format", std::string(rip::Extension(options.format))},
                       {"test and copy", options.verify ? "yes" : "no"}};
    report.readOffset = options.readOffset;
    report.toc = facts.toc;
    report.ids = facts.ids;
    report.texts = facts.texts;
    report.accurateRipLine = lookup ? lookup->line : "AccurateRip: not asked (--no-accuraterip)";
    report.tracks = ripper.reports();
    bool discFiles = true;
    // Beside the tracks, when there are any.
    const bool anyFile = std::any_of(report.tracks.begin(), report.tracks.end(),
                                     [](const rip::TrackReport& t) { return !t.file.empty(); });
    if (!tally.cancelled && anyFile) {
        discFiles =
            WriteDiscFile(plan, plan.cueName, rip::CueSheetText(report, options.format), options.overwrite) &&
            discFiles;
        discFiles =
            WriteDiscFile(plan, plan.logName, rip::RipLogText(report), options.overwrite) && discFiles;
    }

    std::fprintf(stderr, "ripped %d of %d tracks complete", tally.complete, requested);
    if (tally.withLoss > 0) {
        std::fprintf(stderr, ", %d with audio missing or replaced", tally.withLoss);
    }
    if (tally.mismatched > 0) {
        std::fprintf(stderr, ", %d with test and copy differing", tally.mismatched);
    }
    if (tally.failed > 0) {
        std::fprintf(stderr, ", %d failed", tally.failed);
    }
    std::fprintf(stderr, ", %lld sectors lost, %d retries, %s%s\n", static_cast<long long>(tally.lostSectors),
                 tally.retries, FormatDuration(SecondsSince(ripStart)).c_str(),
                 tally.cancelled ? ", cancelled" : "");
    if (options.json) {
        std::printf("%s\n", rip::JsonText(rip::RipJson(report)).c_str());
        std::fflush(stdout);
    }
    if (tally.cancelled) {
        return kExitCancelled;
    }
    return tally.complete == requested && discFiles ? kExitOk : kExitLost;
}

} // namespace kv::tools
