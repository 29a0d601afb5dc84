#include "tools/vantaro/host/rip_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/drive_spec.h"
#include "tools/vantaro/host/device_errors.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/drive_devices.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/json_failure.h"
#include "tools/vantaro/host/metadata_sources.h"
#include "tools/vantaro/host/rip_resume.h"
#include "tools/vantaro/host/rip_settings.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/stored_drive_settings.h"
#include "tools/vantaro/ripping/accuraterip_lookup.h"
#include "tools/vantaro/ripping/cue_sheet.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/json_documents.h"
#include "tools/vantaro/ripping/log_proof.h"
#include "tools/vantaro/ripping/output_plan.h"
#include "tools/vantaro/ripping/rip_log.h"

// The rip command in its steps: gather the metadata, plan every name, ask
// AccurateRip, rip the tracks (ripper.h), then the disc's documents and the
// summary.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;
using component::IVantaro2;
using rip::FileIdentity;
using rip::OutputPlan;

namespace {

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
            if (const auto identity = rip::IdentityOf(file)) {
                inputs.emplace(*identity, file);
            }
        }
    }
    return inputs;
}

// The plan step's request: the options, the disc's texts for the tracks
// (the component's numbers) and the cover file, if any.
rip::PlanRequest PlanRequestOf(const Options& options, const DiscFacts& facts,
                               const MetadataOutcome& metadata, const std::vector<int>& tracks,
                               bool hiddenTrack) {
    rip::PlanRequest request;
    request.output = options.output;
    request.formats = options.formats;
    request.image = options.image;
    request.nameTemplate = options.nameTemplate;
    // --resume replaces the plan's files that fail its check; which, it
    // knows only once the earlier rip's record is read.
    request.overwrite = options.overwrite || options.resume;
    request.texts = facts.texts;
    if (metadata.coverFile) {
        request.coverExtension = metadata.coverFile->extension;
    }
    request.tracks = tracks;
    request.hiddenTrack = hiddenTrack;
    for (const int track : tracks) {
        request.titles.push_back(facts.texts.Title(facts.TocNumber(track)));
    }
    return request;
}

int ExitStatusOf(rip::PlanVerdict verdict) {
    switch (verdict) {
    case rip::PlanVerdict::Ready:
        return kExitOk;
    case rip::PlanVerdict::Refused:
        return kExitUsage;
    case rip::PlanVerdict::Taken:
        return kExitLost;
    }
    return kExitUsage;
}

// The database is asked before the drive reads: the verdicts need only
// the disc's id, and a server that is down never holds up a grab.
std::optional<rip::AccurateRipLookup> LookUpAccurateRip(const Options& options, const DiscFacts& facts) {
    if (!options.accurateRip) {
        return std::nullopt;
    }
    const std::string server =
        options.accurateRipServer.empty() ? std::string(rip::kAccurateRipServer) : options.accurateRipServer;
    const auto address = rip::ParseServerAddress(server);
    rip::HttpLimits limits;
    auto lookup = rip::LookupAccurateRip(*address, facts.accurateRipId, limits);
    std::fprintf(stderr, "%s\n", VisibleText(lookup.line).c_str());
    return lookup;
}

// A drive that went away fails every track left, each after all its
// retries: said once, and the tracks after the one that failed are left
// (those --resume kept take their places).
bool LeftIfDriveGone(Ripper& ripper, const std::string& letter, std::span<const int> left, std::size_t first,
                     std::map<std::size_t, KeptTrack>& kept) {
    if (left.empty() || letter.empty()) {
        return false;
    }
    const std::string gone = UnreachableDrive(letter[0]);
    if (gone.empty()) {
        return false;
    }
    std::fprintf(stderr, "vantaro: %s\n", gone.c_str());
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (auto found = kept.extract(first + i)) {
            ripper.Keep(std::move(found.mapped()));
        } else {
            ripper.Abandon(left[i], "the drive no longer answers");
        }
    }
    return true;
}

// The grab step for every track, one at a time, with the component's
// events shown as progress and a cancel asked for on the object's thread.
// The progress record names each track as soon as it is done.
void RipTracks(HostSession& session, Ripper& ripper, const std::vector<int>& tracks,
               std::map<std::size_t, KeptTrack>& kept, ProgressRecord& progress, bool terminal,
               bool hiddenTrack) {
    IVantaro2& v = session.vantaro();
    TrackRun& run = ripper.run();
    RipTally& tally = ripper.tally();
    auto cancelIfAsked = [&] {
        if (CancelRequested() && !tally.cancelled) {
            tally.cancelled = true;
            v.CancelGrab();
        }
    };
    session.handlers().grabBlock = [&, terminal](int percent) {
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
        if (run.tap != nullptr) {
            // The grab stands where the retried block goes: a block filled
            // in with silence will start there.
            const auto bytes = static_cast<std::int64_t>(run.tap->bytes());
            run.retryWatch.OnRetry(bytes);
            run.tap->zeros().Watch(bytes / rip::kBytesPerSector);
        }
        cancelIfAsked();
    };
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    for (const auto& [index, unused] : kept) {
        ripper.WillKeep(tracks[index]);
    }
    // Track 00 comes first, as on the disc.
    if (hiddenTrack && !CancelRequested()) {
        ripper.RipHiddenTrack();
    }
    for (std::size_t i = 0; i < tracks.size() && !tally.cancelled; ++i) {
        if (CancelRequested()) {
            tally.cancelled = true;
            break;
        }
        if (auto found = kept.extract(i)) {
            ripper.Keep(std::move(found.mapped()));
            continue;
        }
        const int troubledBefore = tally.failed + tally.withLoss;
        ripper.RipTrack(tracks[i], i);
        ripper.Forget(tracks[i]);
        progress.Save(ripper.reports(), kept);
        if (tally.failed + tally.withLoss > troubledBefore &&
            LeftIfDriveGone(ripper, letter, std::span(tracks).subspan(i + 1), i + 1, kept)) {
            break;
        }
        // An image that lost a track cannot be complete: the rest is not read for it.
        if (const std::string& failure = ripper.ImageFailure(); !failure.empty() && !tally.cancelled) {
            for (const int left : std::span(tracks).subspan(i + 1)) {
                ripper.Abandon(left, "the image cannot be complete (" + failure + ")");
            }
            break;
        }
    }
}

// What the log and the JSON tell of the whole rip.
rip::RipReport DiscReport(IVantaro2& v, const Options& options, const DiscFacts& facts,
                          const MetadataOutcome& metadata,
                          const std::optional<rip::AccurateRipLookup>& lookup, Ripper& ripper) {
    rip::RipReport report;
    report.programVersion = std::string(VersionText().substr(VersionText().find(' ') + 1));
    // The drive's own INQUIRY fields, each apart (the component's drive
    // name runs them together with its address).
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const DriveIdentity identity = IdentifyDrive(letter.empty() ? char{0} : letter[0]);
    report.vendor = identity.vendor;
    report.product = identity.product;
    report.revision = identity.revision;
    report.preset = NameOf(options.preset);
    report.settings = {{"speed", options.speed ? std::to_string(*options.speed) : "preset's"},
                       {"retries", options.retries ? std::to_string(*options.retries) : "preset's"},
                       {"on error", std::string(NameOf(options.onError))},
                       {"format", rip::FormatListText(options.formats)},
                       {"test and copy", options.verify ? "yes" : "no"},
                       {"metadata", metadata.summary}};
    report.readOffset = options.readOffset;
    report.toc = facts.toc;
    report.ids = facts.ids;
    report.texts = facts.texts;
    report.accurateRipLine = lookup ? lookup->line : "AccurateRip: not asked (--no-accuraterip)";
    if (options.image) {
        report.settings.emplace_back("image", "yes");
    }
    report.tracks = ripper.reports();
    report.formats = options.formats;
    report.image = options.image;
    report.commandLine = options.commandLine;
    report.hiddenTrack = ripper.hidden;
    return report;
}

// Writes a disc file (CUE sheet, log, cover) through a part file, like the tracks.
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

bool AnyTrackFile(const rip::RipReport& report) {
    return std::any_of(report.tracks.begin(), report.tracks.end(),
                       [](const rip::TrackReport& t) { return !t.files.empty(); });
}

// The CUE sheet, the log and the cover beside the tracks, when there are
// any; false when the CUE sheet or the log could not be written.
bool WriteDiscFiles(const OutputPlan& plan, const rip::RipReport& report, const MetadataOutcome& metadata,
                    const Options& options, bool cancelled) {
    const bool anyFile = AnyTrackFile(report);
    bool written = true;
    if (!cancelled && anyFile) {
        for (std::size_t f = 0; f < plan.cueNames.size(); ++f) {
            written =
                WriteDiscFile(plan, plan.cueNames[f], rip::CueSheetText(report, f), options.overwrite) &&
                written;
        }
        // The log is sealed: a change made after the rip shows in verify-log.
        const auto sealed = rip::SealLog(rip::RipLogText(report));
        if (!sealed) {
            std::fprintf(stderr, "vantaro: cannot compute the log's checksum; no log written\n");
        }
        written = sealed && WriteDiscFile(plan, plan.logName, *sealed, options.overwrite) && written;
        // The cover is metadata: one that cannot be written gives its line only.
        if (metadata.coverFile) {
            const auto& data = metadata.coverFile->data;
            WriteDiscFile(plan, plan.coverName, std::string(data.begin(), data.end()), options.overwrite);
        }
    }
    return written;
}

void PrintSummary(const RipTally& tally, int requested, Clock::time_point ripStart) {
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
    if (tally.untagged > 0) {
        std::fprintf(stderr, ", %d without the album's ReplayGain", tally.untagged);
    }
    std::fprintf(stderr, ", %lld sectors lost, %d retries, %s%s\n", static_cast<long long>(tally.lostSectors),
                 tally.retries, FormatDuration(SecondsSince(ripStart)).c_str(),
                 tally.cancelled ? ", cancelled" : "");
}

// The tracks asked for, or every track of the disc; a number beyond the
// disc is refused with the disc's count.
std::optional<std::vector<int>> TracksOnDisc(const std::vector<int>& asked, LONG trackCount) {
    if (!asked.empty() && asked.back() > trackCount) {
        std::fprintf(stderr, "vantaro: the disc has %d audio tracks\n", static_cast<int>(trackCount));
        return std::nullopt;
    }
    if (!asked.empty()) {
        return asked;
    }
    std::vector<int> every;
    for (int track = 1; track <= trackCount; ++track) {
        every.push_back(track);
    }
    return every;
}

// The tray opens after the rip when asked for that outcome.
int EjectAfter(IVantaro2& v, EjectWhen when, int status) {
    const bool wanted = when == EjectWhen::Always || (when == EjectWhen::Success && status == kExitOk) ||
                        (when == EjectWhen::Failure && status != kExitOk);
    if (wanted && !Check(v.Eject(), "ejecting")) {
        // The rip is done; a tray that stays shut still fails the run.
        return status == kExitOk ? kExitLost : status;
    }
    return status;
}

// The rip of a disc in the drive: its exit status.
int RipOnDisc(HostSession& session, const Options& options, const std::map<FileIdentity, fs::path>& inputs,
              const DriveSettingsInUse& drive) {
    IVantaro2& v = session.vantaro();
    LONG trackCount = 0;
    v.get_trackCount(&trackCount);
    const auto tracks = TracksOnDisc(options.tracks, trackCount);
    if (!tracks) {
        return kExitUsage;
    }
    if (options.image && static_cast<LONG>(tracks->size()) != trackCount) {
        std::fprintf(stderr,
                     "vantaro: --image is the whole disc: every one of its %d audio tracks (leave "
                     "out --track)\n",
                     static_cast<int>(trackCount));
        return kExitUsage;
    }
    if (!SpeedWithinDrive(v, options) || !ApplyRipSettings(v, options)) {
        return kExitUsage;
    }
    // The first source of --metadata that knows the disc names and tags the files.
    DiscFacts facts = GatherDiscFacts(v, false);
    const MetadataOutcome metadata = GatherMetadata(v, options, facts);
    const HiddenTrackStart hidden = HiddenTrackBeforeRip(options, facts, *tracks);
    OutputPlan plan;
    if (const int status = ExitStatusOf(
            rip::PlanRip(PlanRequestOf(options, facts, metadata, *tracks, hidden.read), inputs, plan));
        status != kExitOk) {
        return status;
    }
    if (hidden.report.status != rip::HiddenTrackStatus::None && !hidden.read) {
        std::fprintf(stderr, "%s\n", rip::HiddenTrackLine(hidden.report).c_str());
    }

    std::fprintf(stderr, "disc ids: CDDB %s, MusicBrainz %s, AccurateRip %s\n", facts.ids.cddb.c_str(),
                 facts.ids.musicBrainz.empty() ? "-" : facts.ids.musicBrainz.c_str(),
                 facts.ids.accurateRip.c_str());
    ResumeDecision resume;
    if (options.resume) {
        resume = DecideResume(options, facts, plan, *tracks);
        if (resume.status != kExitOk) {
            return resume.status;
        }
    }
    // The earlier rip's files of the plan that were not kept are replaced.
    Options ripOptions = options;
    ripOptions.overwrite = options.overwrite || resume.earlierRun;
    const auto lookup = LookUpAccurateRip(options, facts);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    Ripper ripper(v, ripOptions, facts, plan, *tracks, terminal);
    ripper.lookup = lookup ? &*lookup : nullptr;
    ripper.hidden = hidden.report;
    if (options.image && !ripper.OpenImage()) {
        return kExitLost;
    }
    const auto ripStart = Clock::now();
    const std::string startedUtc = UtcNowText();
    ProgressRecord progress(plan, facts, options.readOffset);
    RipTracks(session, ripper, *tracks, resume.kept, progress, terminal, hidden.read);
    ripper.FinishImage();
    ripper.WriteAlbumGain();
    const RipTally& tally = ripper.tally();
    const int requested = static_cast<int>(tracks->size());

    rip::RipReport report = DiscReport(v, options, facts, metadata, lookup, ripper);
    report.startedUtc = startedUtc;
    report.readOffsetSource = drive.offsetSource;
    report.readOffsetNote = drive.offsetNote;
    report.driveFeatures = drive.features;
    const bool discFiles = WriteDiscFiles(plan, report, metadata, ripOptions, tally.cancelled);
    if (!tally.cancelled && discFiles && AnyTrackFile(report)) {
        progress.Remove(); // the log tells the same now
    }
    PrintSummary(tally, requested, ripStart);
    if (options.json) {
        PrintDocument(rip::RipJson(report));
    }
    return RipExitStatus(tally, requested, discFiles, ripper.HiddenTrackOk());
}

} // namespace

int RipExitStatus(const RipTally& tally, int requested, bool discFiles, bool hiddenTrackOk) {
    if (tally.cancelled) {
        return kExitCancelled;
    }
    return tally.complete == requested && tally.untagged == 0 && discFiles && hiddenTrackOk ? kExitOk
                                                                                            : kExitLost;
}

int Rip(Options options) {
    // Paths given are resolved before the session moves into its state folder.
    options.output = fs::absolute(options.output).string();
    if (!ResumableRip(options)) {
        return kExitUsage;
    }
    const auto inputs = InputFilesOf(options.drive);
    HostSession session;
    if (const int status = StartOnDisc(session, options, true); status != 0) {
        return status;
    }
    const DriveSettingsInUse drive = UseDriveSettings(session.vantaro(), options);
    return EjectAfter(session.vantaro(), options.eject, RipOnDisc(session, options, inputs, drive));
}

} // namespace kv::tools
