#include "tools/vantaro/host/rip_resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/cd_sector.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/earlier_run.h"
#include "tools/vantaro/ripping/file_audio.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools {
namespace fs = std::filesystem;

namespace {

void Say(const std::string& line) {
    std::fprintf(stderr, "%s\n", VisibleText(line).c_str());
}

// The whole file when it is a plain file no larger than a record can be;
// nullopt when there is none.
std::optional<std::string> ReadRecordFile(const fs::path& path, std::string& error) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        error = "it is not a plain file";
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(rip::kMaxEarlierRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!in && !in.eof())) {
        error = "it cannot be read";
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

struct FoundRecord {
    std::optional<rip::EarlierRun> run;
    fs::path path;
    bool refused = false; // a record that exists and cannot be trusted
};

// The progress record of a rip that did not finish, else the log of one
// that did. A progress record that cannot be read is passed over for the
// log; a log that cannot be trusted stops the resume.
FoundRecord FindEarlierRun(const rip::OutputPlan& plan) {
    FoundRecord found;
    const fs::path progress = plan.folder / rip::ProgressRecordName(plan.logName);
    std::string error;
    if (const auto text = ReadRecordFile(progress, error)) {
        auto reading = error.empty() ? rip::ReadProgressRecord(*text) : rip::EarlierRunReading{};
        if (reading.run) {
            return {std::move(reading.run), progress};
        }
        Say("vantaro: --resume: the progress record " + progress.string() +
            " is passed over: " + (error.empty() ? reading.problem : error));
    }
    const fs::path log = plan.folder / plan.logName;
    error.clear();
    if (const auto text = ReadRecordFile(log, error)) {
        auto reading = error.empty() ? rip::ReadRipLog(*text) : rip::EarlierRunReading{};
        if (reading.run) {
            return {std::move(reading.run), log};
        }
        Say("vantaro: --resume: the earlier run's log " + log.string() + " cannot be trusted: " +
            (error.empty() ? reading.problem : error) + "; remove it, or rip without --resume");
        found.refused = true;
    }
    return found;
}

// A changed disc or another read offset: the earlier files are not this
// rip's audio, and replacing them would lose them.
bool SameRip(const rip::EarlierRun& run, const fs::path& record, const Options& options,
             const DiscFacts& facts) {
    const rip::DiscIds& was = run.ids;
    if (was.cddb != facts.ids.cddb || was.musicBrainz != facts.ids.musicBrainz ||
        was.accurateRip != facts.ids.accurateRip) {
        Say("vantaro: --resume: " + record.string() + " is of another disc (AccurateRip disc id " +
            was.accurateRip + ", the disc in the drive " + facts.ids.accurateRip + "); not resumed");
        return false;
    }
    if (run.readOffset != options.readOffset) {
        Say("vantaro: --resume: the earlier run read at offset " + std::to_string(run.readOffset) +
            " samples, this one at " + std::to_string(options.readOffset) +
            "; its files are not this rip's audio (give --offset " + std::to_string(run.readOffset) +
            ", or rip without --resume)");
        return false;
    }
    return true;
}

const rip::EarlierTrack* EarlierTrackOf(const rip::EarlierRun& run, int tocNumber) {
    for (const rip::EarlierTrack& track : run.tracks) {
        if (track.report.number == tocNumber) {
            return &track;
        }
    }
    return nullptr;
}

// Why the record's entry cannot stand for the planned track before its
// files are read; empty when it can. The earlier run may have written more
// formats than this one asks for: each of the plan's must be among them.
std::string EntryProblem(const rip::EarlierTrack& earlier, const std::vector<std::string>& names,
                         bool deemphasized) {
    const rip::TrackReport& t = earlier.report;
    if (!earlier.unusable.empty()) {
        return earlier.unusable;
    }
    if (!t.ok) {
        return "the earlier run ended it with an error (" + t.problem + ")";
    }
    for (const std::string& name : names) {
        if (std::find(t.files.begin(), t.files.end(), name) == t.files.end()) {
            return "the earlier run wrote no " + name;
        }
    }
    if (deemphasized) {
        // The CRC32 is of the disc's audio, the file is filtered.
        return "its file is de-emphasized, so its CRC32 cannot check it";
    }
    return {};
}

// Reads the file back and holds it against the record: every sample of the
// track, and the CRC32 the earlier run took.
std::string FileProblem(const fs::path& path, rip::OutputFormat format, const rip::TrackReport& earlier,
                        std::uint64_t samples, rip::LoudnessMeter* meter) {
    // A file far larger than the track's audio and its tags (a cover
    // included) is not the track's: it is not read through.
    constexpr std::uintmax_t kTagRoom = 16u << 20;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > samples * 4 + kTagRoom) {
        return "its file holds " + std::to_string(size) + " bytes, more than the track's audio";
    }
    rip::Crc32 crc;
    const rip::FileAudio audio = rip::ReadFileAudio(path, format, [&](std::span<const std::uint8_t> pcm) {
        crc.Update(pcm);
        if (meter != nullptr) {
            meter->Add(pcm);
        }
    });
    if (!audio.ok) {
        return path.string() + ": " + audio.error;
    }
    if (audio.samples != samples) {
        return "its file holds " + std::to_string(audio.samples) + " samples of the track's " +
               std::to_string(samples);
    }
    if (crc.value() != earlier.copyCrc) {
        return "its file's audio has CRC32 " + rip::HexChecksum(crc.value()) + ", the earlier run's " +
               rip::HexChecksum(earlier.copyCrc);
    }
    if (meter != nullptr && !meter->error().empty()) {
        return "its loudness cannot be measured (" + meter->error() + ")";
    }
    return {};
}

// Every format's file of the planned track checked, in the plan's format
// order; the first problem stops it.
std::string FilesProblem(const Options& options, const rip::OutputPlan& plan, std::size_t index,
                         const rip::TrackReport& earlier, std::uint64_t samples,
                         std::vector<KeptFile>& files) {
    for (std::size_t f = 0; f < plan.formats.size() && f < plan.names[index].size(); ++f) {
        const rip::OutputFormat format = plan.formats[f];
        const bool metered = options.replayGain && rip::InfoOf(format).tagged;
        KeptFile file{plan.folder / plan.names[index][f], format,
                      metered ? std::make_unique<rip::LoudnessMeter>() : nullptr};
        if (std::string problem = FileProblem(file.path, format, earlier, samples, file.meter.get());
            !problem.empty()) {
            return problem;
        }
        files.push_back(std::move(file));
    }
    return {};
}

} // namespace

bool ResumableRip(const Options& options) {
    if (!options.resume) {
        return true;
    }
    if (options.image) {
        std::fprintf(stderr,
                     "vantaro: --resume cannot take --image: an image is written whole, in one run\n");
        return false;
    }
    for (const rip::OutputFormat format : options.formats) {
        if (!rip::HasAudioReader(format)) {
            std::fprintf(stderr,
                         "vantaro: --resume needs --format wav, flac or raw: a lossy (%s) file does not give "
                         "back the audio whose CRC32 the earlier run recorded\n",
                         std::string(rip::Extension(format)).c_str());
            return false;
        }
    }
    return true;
}

ResumeDecision DecideResume(const Options& options, const DiscFacts& facts, const rip::OutputPlan& plan,
                            const std::vector<int>& tracks) {
    ResumeDecision decision;
    FoundRecord found = FindEarlierRun(plan);
    if (found.refused) {
        decision.status = kExitUsage;
        return decision;
    }
    if (!found.run) {
        Say("resume: no earlier run in " + plan.folder.string() +
            " (no rip log or progress record); every "
            "track is ripped");
        // Files of no known rip are not the earlier run's to replace.
        if (!options.overwrite && !plan.replaceable.empty()) {
            Say("vantaro: " + (plan.folder / plan.replaceable.begin()->first).string() +
                " exists; not replaced (use --overwrite)");
            decision.status = kExitLost;
        }
        return decision;
    }
    if (!SameRip(*found.run, found.path, options, facts)) {
        decision.status = kExitUsage;
        return decision;
    }
    decision.earlierRun = true;
    for (std::size_t i = 0; i < tracks.size() && i < plan.names.size(); ++i) {
        const int number = facts.TocNumber(tracks[i]);
        const rip::RipTrack* entry = facts.toc.Find(number);
        const rip::EarlierTrack* earlier = EarlierTrackOf(*found.run, number);
        if (earlier == nullptr || entry == nullptr) {
            continue;
        }
        const std::string label = TrackLabel(tracks[i]);
        std::string problem = EntryProblem(*earlier, plan.names[i], options.deemphasis && entry->preEmphasis);
        std::vector<KeptFile> files;
        if (problem.empty()) {
            const std::uint64_t samples = std::uint64_t(entry->length) * platform::kSamplesPerSector;
            problem = FilesProblem(options, plan, i, earlier->report, samples, files);
        }
        if (!problem.empty()) {
            Say(label + ": ripped again: " + problem);
            continue;
        }
        KeptTrack kept{earlier->report, std::move(files)};
        // Of the earlier run's files, this rip's formats only.
        kept.report.files = plan.names[i];
        kept.report.keptFromEarlierRun = true;
        Say(label + ": kept from the earlier run (CRC32 " + rip::HexChecksum(kept.report.copyCrc) +
            " checked)");
        decision.kept.emplace(i, std::move(kept));
    }
    if (!plan.hiddenNames.empty()) {
        // A few seconds at most: reading it again is cheaper than a check of its own.
        Say("track 00: read again (hidden track one audio is never kept)");
    }
    Say("resume: " + std::to_string(decision.kept.size()) + " of " + std::to_string(tracks.size()) +
        " tracks kept from the earlier run (" + found.path.filename().string() + "), " +
        std::to_string(tracks.size() - decision.kept.size()) + " to rip");
    return decision;
}

void ProgressRecord::Save(const std::vector<rip::TrackReport>& finished,
                          const std::map<std::size_t, KeptTrack>& kept) {
    std::vector<rip::TrackReport> reports = finished;
    for (const auto& [place, track] : kept) {
        reports.push_back(track.report);
    }
    const bool anyFile = std::any_of(reports.begin(), reports.end(),
                                     [](const rip::TrackReport& t) { return !t.files.empty(); });
    if (!anyFile || failed_) {
        return;
    }
    const std::string name = rip::ProgressRecordName(plan_.logName);
    const std::string text = rip::ProgressRecordText(facts_.ids, readOffset_, reports);
    std::string error;
    auto file = TrackFile::Create(plan_.folder, name, 0, ".json", error);
    bool saved = file != nullptr;
    if (file) {
        const int fd = ::open(file->openPath().c_str(), O_WRONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (fd >= 0 && done < text.size()) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote <= 0 && errno != EINTR) {
                break;
            }
            done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        }
        saved = fd >= 0 && done == text.size();
        if (!saved) {
            error = file->partPath().string() + ": " + std::strerror(errno);
        }
        saved = (fd < 0 || ::close(fd) == 0) && saved;
        // The record is ours alone: each save replaces the one before.
        saved = saved && file->Commit(true, error);
    }
    if (!saved) {
        failed_ = true;
        Say("vantaro: cannot keep the rip's progress record (" + error +
            "); a --resume after this rip cannot keep its tracks");
    }
}

void ProgressRecord::Remove() {
    const fs::path path = plan_.folder / rip::ProgressRecordName(plan_.logName);
    std::error_code ec;
    const bool there = fs::is_regular_file(fs::symlink_status(path, ec));
    ec.clear();
    if (there && !fs::remove(path, ec) && ec) {
        Say("vantaro: cannot remove the progress record " + path.string() + ": " + ec.message());
    }
}

// The kept track takes its place among the rip's results: a complete file,
// and the album's gain counts it.
void Ripper::Keep(KeptTrack kept) {
    ++tally_.complete;
    for (KeptFile& file : kept.files) {
        if (file.meter) {
            measured_.push_back({file.path, file.format, std::move(file.meter)});
        }
    }
    reports_.push_back(std::move(kept.report));
}

} // namespace kv::tools
