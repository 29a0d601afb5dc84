/*
 * Decides whether the audio before track 1 is read at all, then reads it in one pass, judges the
 * result and gives its files their names. RipHiddenTrack opens one part file per format,
 * ReadHiddenInto pushes the sectors through the offset cutter into the checksums and the writer,
 * and EndHiddenTrack turns what came of it into a status and a report. The steps share one
 * HiddenRead and the member hidden, whose sector count must be set before RipHiddenTrack runs. The
 * writer is finished before EndHiddenTrack, which tags and commits the part files.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/vantaro/host/drive_reader.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/peak_level.h"
#include "tools/vantaro/ripping/read_offset.h"
#include "tools/vantaro/ripping/sector_reads.h"

// Track 00: the audio before track 1's INDEX 01. The component's tracks
// start at INDEX 01, so the program reads these sectors itself, by plain
// READ CD through the device layer, with the rip's retries and error action
// and the read offset applied as for any track. The file is written as the
// audio arrives and kept only when some sample is not digital zero.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;

namespace {

constexpr const char* kHiddenTrackUse = "track 00";

} // namespace

HiddenTrackStart HiddenTrackBeforeRip(const Options& options, const DiscFacts& facts,
                                      const std::vector<int>& tracks) {
    HiddenTrackStart start;
    const auto sectors = rip::HiddenTrackSectors(facts.toc);
    if (!sectors) {
        return start;
    }
    // Recorded before the choice below, so that a skipped or unripped track 00 is still reported
    // with its length.
    start.report.sectors = *sectors;
    if (options.htoa == rip::HtoaChoice::Skip) {
        start.report.status = rip::HiddenTrackStatus::Skipped;
    } else if (std::find(tracks.begin(), tracks.end(), 1) == tracks.end()) {
        // Track 00 belongs with track 1, whose pregap it is.
        start.report.status = rip::HiddenTrackStatus::NotRipped;
        start.report.reason = "track 1 is not among the tracks ripped";
    } else {
        start.read = true;
    }
    return start;
}

// Skipped, silent and not ripped all count as fine. A ripped track 00 fails here when its audio
// had losses, since EndHiddenTrack then leaves the status at Ripped but clears track.ok.
bool Ripper::HiddenTrackOk() const {
    return hidden.status != rip::HiddenTrackStatus::Error &&
           (hidden.status != rip::HiddenTrackStatus::Ripped || hidden.track.ok);
}

// One read of track 00 into its writer, and what it gave.
struct Ripper::HiddenRead {
    rip::OffsetReadPlan plan;
    rip::SectorRunResult run;
    rip::Crc32 crc;
    rip::PeakLevel peak;
    rip::SilenceCheck silence;
    // Same index as the plan's formats; an entry may be null, so each use tests it first.
    std::vector<std::unique_ptr<rip::LoudnessMeter>> meters; // per format
};

void Ripper::RipHiddenTrack() {
    hidden.track.number = 0;
    // No planned name means there is nowhere to write, which is an outcome to report and not an
    // error: HiddenTrackOk stays true.
    if (plan_.hiddenNames.empty()) {
        hidden.status = rip::HiddenTrackStatus::NotRipped;
        hidden.reason =
            options_.image ? "--image starts at track 1's INDEX 01" : "--output names one track's file";
        std::fprintf(stderr, "%s\n", rip::HiddenTrackLine(hidden).c_str());
        return;
    }
    HiddenRead read;
    read.plan = rip::PlanOffsetRead(0, hidden.sectors, options_.readOffset, facts_.toc.AudioSessionEnd());
    std::string error;
    Parts parts;
    for (std::size_t f = 0; f < plan_.formats.size() && f < plan_.hiddenNames.size(); ++f) {
        auto part = CreatePart(plan_.hiddenNames[f], 0, plan_.formats[f], error);
        if (!part) {
            // All formats or none: dropping the parts already made leaves the writer null, and the
            // error of this part is the one reported below.
            parts.clear();
            break;
        }
        parts.push_back(std::move(part));
    }
    std::unique_ptr<rip::TrackWriter> writer;
    if (!parts.empty()) {
        rip::RipReport tagSource;
        tagSource.toc = facts_.toc;
        tagSource.ids = facts_.ids;
        tagSource.texts = facts_.texts;
        // Widened before the multiplication. A CD sector holds 588 samples per channel, so 150
        // sectors give 88200 samples, two seconds.
        const std::uint64_t samples = std::uint64_t(hidden.sectors) * rip::kSamplesPerSector;
        // Track 00 has no entry of its own in the table of contents, so track 1's pre-emphasis
        // flag decides for it. Track 1 must therefore be in the table when de-emphasis is asked
        // for.
        const rip::RipTrack* first = facts_.toc.Find(1);
        writer = OpenOutputs(parts, rip::TagsOfHiddenTrack(tagSource), samples,
                             options_.deemphasis && first->preEmphasis, &read.meters, error);
    }
    // Reached by a part that could not be created as well as by outputs that could not be opened;
    // error holds the text of whichever failed.
    if (!writer) {
        std::fprintf(stderr, "vantaro: %s: cannot create %s\n", kHiddenTrackUse, VisibleText(error).c_str());
        hidden.status = rip::HiddenTrackStatus::Error;
        hidden.reason = "cannot create the file";
        hidden.track.ok = false;
        hidden.track.problem = hidden.reason;
        return;
    }
    bool wrote = ReadHiddenInto(read, *writer);
    // Finish stands on the left so that it runs even after a failed write; the other way round, &&
    // would skip it.
    wrote = writer->Finish() && wrote;
    EndHiddenTrack(read, parts, wrote, writer->error());
}

// Reads the sectors the plan needs (read offset applied) and feeds the
// output audio to the checksums, the silence test and the writer.
bool Ripper::ReadHiddenInto(HiddenRead& read, rip::TrackWriter& writer) {
    const std::string letter = GetText(v_, &component::IVantaro2::get_driveLetter);
    DriveReader drive(letter.empty() ? char{0} : letter[0]);
    LONG retries = 0;
    v_.get_grabOnErrorRetries(&retries);
    rip::SectorRunSettings settings;
    settings.retries = static_cast<int>(retries);
    settings.action = options_.onError;
    bool wrote = true;
    rip::OffsetCutter cutter(read.plan, [&](std::span<const std::uint8_t> pcm) {
        // The checksum, peak and silence test take the samples ahead of the writer, so they
        // describe the audio as read with the offset applied, before any de-emphasis.
        read.crc.Update(pcm);
        read.peak.Update(pcm);
        read.silence.Update(pcm);
        // One failed write keeps wrote false for good, whatever later writes return.
        wrote = writer.Write(pcm) && wrote;
    });
    std::fprintf(stderr, "%s: reading the audio before track 1 (%d sectors)\n", kHiddenTrackUse,
                 static_cast<int>(hidden.sectors));
    read.run = rip::ReadSectorRun(
        read.plan.firstSector, read.plan.sectorCount, settings,
        [&drive](std::int32_t lba, std::int32_t count) -> std::optional<std::vector<std::uint8_t>> {
            AudioAnswer answer = drive.ReadAudio(lba, static_cast<std::uint32_t>(count));
            // An empty optional is how a failed read is told to the sector run, which has the
            // retry count and the error action in its settings.
            return answer.ok ? std::optional(std::move(answer.bytes)) : std::nullopt;
        },
        [&cutter](std::span<const std::uint8_t> bytes) { cutter.Feed(bytes); },
        [this] {
            // Latched in the tally, so a cancel noticed here also holds for the rest of the rip.
            tally_.cancelled = tally_.cancelled || CancelRequested();
            return tally_.cancelled;
        });
    tally_.retries += read.run.retries;
    // Sectors cut out leave the file short by as much; only a run that
    // lost nothing that way is made whole (the offset's silence).
    const bool cut = options_.onError == ErrorAction::Cut && read.run.loss.lost > 0;
    // A stopped or cancelled run is not padded either: its output ends with the audio that
    // arrived.
    if (!cut && !read.run.loss.stopped && !read.run.cancelled) {
        cutter.Finish();
    }
    return wrote;
}

// Track 00's end: cancelled, stopped, silent, or its file under its name,
// each told on stderr and in the report.
void Ripper::EndHiddenTrack(HiddenRead& read, Parts& parts, bool wrote, const std::string& error) {
    rip::TrackReport& report = hidden.track;
    // Sets every field before printing, because the line is made from hidden itself.
    auto fail = [&](std::string why) {
        hidden.status = rip::HiddenTrackStatus::Error;
        hidden.reason = why;
        report.ok = false;
        report.problem = std::move(why);
        std::fprintf(stderr, "%s\n", rip::HiddenTrackLine(hidden).c_str());
    };
    if (read.run.cancelled) {
        return fail("cancelled");
    }
    const LossAccount account{read.run.loss, {}, read.plan.silenceSamples()};
    TellAccount(account, options_.onError, 0, read.plan.sectorCount, read.plan.firstSector, tally_, report);
    report.copyCrc = read.crc.value();
    report.peakDbfs = read.peak.DbfsText();
    // Tested before the stopped case, so a file with a failed write is never kept as a partial
    // one.
    if (!wrote) {
        std::fprintf(stderr, "vantaro: %s: cannot write %s\n", kHiddenTrackUse, error.c_str());
        return fail("write failed");
    }
    if (read.run.loss.stopped) {
        for (std::size_t f = 0; options_.keepPartial && f < parts.size(); ++f) {
            const auto& part = parts[f];
            std::string keepError;
            if (const auto kept = part->KeepPartial(keepError)) {
                // Listed under the planned folder, as complete files are: with Album/00.flac
                // planned and a part kept as 00.part, the report says Album/00.part.
                report.files.push_back(
                    (fs::path(plan_.hiddenNames[f]).parent_path() / kept->filename()).string());
                std::fprintf(stderr, "%s: the partial file is kept as %s\n", kHiddenTrackUse,
                             VisibleText(kept->string()).c_str());
            }
        }
        return fail("unreadable sectors, stopped");
    }
    if (read.silence.Silent()) {
        if (account.AnyLoss()) {
            // Silence where it could be read says nothing of what could not.
            return fail("unreadable sectors, the rest digital silence");
        }
        hidden.status = rip::HiddenTrackStatus::Silent;
        std::fprintf(stderr, "%s\n", rip::HiddenTrackLine(hidden).c_str());
        return; // the part files go with their objects
    }
    // The gain is known only after the last sample, and it is written while the file is still a
    // part, so no file gets its final name without it.
    for (std::size_t f = 0; f < parts.size() && f < read.meters.size(); ++f) {
        std::string gainError;
        if (read.meters[f] &&
            !WriteTrackGain(parts[f]->openPath(), plan_.formats[f], *read.meters[f], &gainError)) {
            std::fprintf(stderr, "vantaro: %s: cannot write %s: %s\n", kHiddenTrackUse,
                         VisibleText(parts[f]->partPath().string()).c_str(), gainError.c_str());
            return fail("write failed");
        }
    }
    // Each name is listed right after its own commit. If the second format fails, the first keeps
    // its final name and stays in the report, while the status becomes Error.
    for (std::size_t f = 0; f < parts.size(); ++f) {
        std::string commitError;
        const std::string& name = plan_.hiddenNames[f];
        if (!parts[f]->Commit(plan_.MayReplace(name, options_.overwrite), commitError, !options_.overwrite)) {
            std::fprintf(stderr, "vantaro: %s: %s\n", kHiddenTrackUse, VisibleText(commitError).c_str());
            return fail(commitError);
        }
        report.files.push_back(name);
    }
    hidden.status = rip::HiddenTrackStatus::Ripped;
    if (account.AnyLoss()) {
        report.ok = false;
        report.problem = "audio missing or replaced";
    }
    // Done last, as the meters are moved out of the read here and the tagging above still needed
    // them.
    for (std::size_t f = 0; f < parts.size() && f < read.meters.size(); ++f) {
        if (read.meters[f]) {
            hiddenMeasured_.push_back({parts[f]->finalPath(), plan_.formats[f], std::move(read.meters[f])});
        }
    }
    std::fprintf(stderr, "%s\n%s: CRC32 %s, AccurateRip: %s\n", rip::HiddenTrackLine(hidden).c_str(),
                 kHiddenTrackUse, rip::HexChecksum(report.copyCrc).c_str(),
                 std::string(rip::kHiddenTrackAccurateRip).c_str());
    // With JSON output the paths go to stderr, which keeps them out of stdout.
    for (const auto& part : parts) {
        std::fprintf(options_.json ? stderr : stdout, "%s\n",
                     VisibleText(part->finalPath().string()).c_str());
    }
    std::fflush(stdout);
}

} // namespace kv::tools
