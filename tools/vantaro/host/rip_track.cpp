#include <cstdio>
#include <filesystem>

#include "platform/cd_sector.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/file_names.h"

// The steps of one track's rip after its grab: give up, or end its
// outputs with the neighbours the read offset needs, account the losses,
// finish the files (one per format, or the track's part of the image), and
// report.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;

namespace {

// Seconds of audio read per second of reading, over every read of the track.
double ReadSpeed(const DiscFacts& facts, int number, int reads, double seconds) {
    const rip::RipTrack* entry = facts.toc.Find(number);
    if (entry == nullptr || seconds <= 0) {
        return 0;
    }
    return reads * (entry->length / double{platform::kSectorsPerSecond}) / seconds;
}

} // namespace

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

// Rips one track: its grabs streamed into their outputs, the outputs
// ended with the neighbours' pieces, the reads settled, the file finished
// and committed; the tally and the report say how it ended.
void Ripper::RipTrack(LONG track, std::size_t index) {
    currentIndex_ = index;
    rip::TrackReport report;
    report.number = facts_.TocNumber(track);
    const auto readStart = Clock::now();
    TrackGrabs grabs = GrabTrack(track);
    report.readSpeed = ReadSpeed(facts_, report.number, grabs.test ? 2 : 1, SecondsSince(readStart));
    if (tally_.cancelled || grabs.bad != nullptr) {
        return GiveUp(track, grabs, report);
    }
    GrabNeighbours(track);
    EndOutput(*grabs.copy);
    if (grabs.test) {
        EndOutput(*grabs.test);
    }
    Grab* settled = SettleReads(track, grabs, report);
    const int number = static_cast<int>(track);
    if (tally_.cancelled) {
        ++tally_.failed;
        std::fprintf(stderr, "%s: cancelled; no file written\n", TrackLabel(number).c_str());
        return Fail(report, "cancelled");
    }
    if (settled == nullptr) {
        ++tally_.failed;
        const std::string why = "the reads agree on other audio than the image's copy";
        std::fprintf(stderr, "%s: %s; no file written\n", TrackLabel(number).c_str(), why.c_str());
        return Fail(report, why);
    }
    Grab& own = *settled;
    const LossAccount account =
        ChecksumAndAccount(track, own, report.reads.empty() ? grabs.test.get() : nullptr, report);
    if (!WriteTrack(track, own, report)) {
        // One format lost is the track lost: none of its files is kept.
        Settle(own.output->parts, number, "write failed");
        return Fail(report, "write failed");
    }
    ReportTrack(track, index, *own.output, account, report);
}

void Ripper::Fail(rip::TrackReport& report, const std::string& problem) {
    report.ok = false;
    report.problem = problem;
    reports_.push_back(report);
    FailImage(report.number, problem);
}

void Ripper::Abandon(LONG track, const std::string& why) {
    ++tally_.failed;
    rip::TrackReport report;
    report.number = facts_.TocNumber(track);
    report.ok = false;
    report.problem = "not ripped: " + why;
    reports_.push_back(report);
    FailImage(report.number, report.problem);
    std::fprintf(stderr, "%s: not ripped (%s)\n", TrackLabel(static_cast<int>(track)).c_str(), why.c_str());
}

// No file of the track's own (stopped, failed, cancelled): its loss told,
// and with --keep-partial what was read kept under partial names (an
// image's partial file is the image's own, FinishImage).
void Ripper::GiveUp(LONG track, TrackGrabs& grabs, rip::TrackReport& report) {
    const int number = static_cast<int>(track);
    const rip::RipTrack* entry = facts_.toc.Find(report.number);
    const Grab* bad = grabs.bad;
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
    // What was written: the bad read's file, or (a test read, only
    // checksummed) the copy's.
    ReadOutput* kept = nullptr;
    for (Grab* grab : {grabs.bad, grabs.copy}) {
        if (kept == nullptr && grab != nullptr && grab->output && !grab->output->parts.empty()) {
            kept = grab->output.get();
        }
    }
    if (kept != nullptr && options_.keepPartial) {
        kept->writer->Finish();
        Settle(kept->parts, number, why);
    } else {
        ++tally_.failed;
        std::fprintf(stderr, "%s: %s; no file written\n", TrackLabel(number).c_str(), why.c_str());
    }
    Fail(report, why);
}

// The neighbours after the track whose audio its output ends with (a
// positive read offset); those before it were read before its own grabs.
void Ripper::GrabNeighbours(LONG track) {
    const int number = facts_.TocNumber(track);
    for (const int after : rip::NeighboursAt(facts_.toc, number, options_.readOffset).after) {
        const LONG neighbour = facts_.ComponentTrackOf(after);
        if (neighbour != 0 && neighbour != track && !tally_.cancelled) {
            Cached(neighbour);
        }
    }
}

// The checksums of the output audio (and of the test read), the loss
// account told, and the AccurateRip verdict.
LossAccount Ripper::ChecksumAndAccount(LONG track, const Grab& own, const Grab* test,
                                       rip::TrackReport& report) {
    const rip::RipTrack* entry = facts_.toc.Find(report.number);
    const rip::OffsetReadPlan plan =
        rip::PlanOffsetRead(entry->start, entry->length, options_.readOffset, facts_.toc.AudioSessionEnd());
    const ReadOutput& output = *own.output;
    LossAccount account{own.loss, output.assembly->gaps(), plan.silenceSamples()};
    TellAccount(account, options_.onError, static_cast<int>(track), own.expected, entry->start, tally_,
                report);
    report.copyCrc = output.sums->crc32();
    report.accurateRip = output.sums->accurateRip();
    if (test) {
        report.testCrc = test->output->sums->crc32();
    }
    report.peakDbfs = output.peak.DbfsText();
    if (lookup != nullptr) {
        const int ordinal = facts_.ComponentTrackOf(report.number);
        const rip::ArVerdict verdict = lookup->Judge(facts_.accurateRipId, ordinal, report.accurateRip);
        report.accurateRipResult = verdict.Text();
        const auto pressing = verdict.status == rip::ArStatus::NotMatched
                                  ? OtherPressing(track, own, report.copyCrc, ordinal)
                                  : std::nullopt;
        report.accurateRipVerdict = rip::ArResultOf(verdict, pressing);
        if (pressing) {
            report.accurateRipResult = pressing->Text();
        } else if (verdict.status == rip::ArStatus::NotMatched) {
            for (const rip::DbarTrack& held :
                 rip::TrackEntries(lookup->file, facts_.accurateRipId, ordinal)) {
                report.databaseSums.emplace_back(held.checksum, held.confidence);
            }
        }
    } else {
        report.accurateRipVerdict.reason = "not asked (--no-accuraterip)";
    }
    return account;
}

// The files finished and tagged (or the track's part of the image), from
// the same audio the checksums saw; false with the line said when one
// cannot be written.
bool Ripper::WriteTrack(LONG track, Grab& own, const rip::TrackReport& report) {
    std::string error;
    if (FinishFile(*own.output, report, &error)) {
        return true;
    }
    std::fprintf(stderr, "vantaro: %s: cannot write %s\n", TrackLabel(static_cast<int>(track)).c_str(),
                 error.c_str());
    return false;
}

// The track's line of sums and verdict, the files under their final
// names (an image's track: held until the image is), and the tally.
void Ripper::ReportTrack(LONG track, std::size_t index, ReadOutput& output, const LossAccount& account,
                         rip::TrackReport& report) {
    const int number = static_cast<int>(track);
    std::string line = TrackLabel(number) + ": CRC32 " + rip::HexChecksum(report.copyCrc);
    if (report.testCrc) {
        line += " (test " + rip::HexChecksum(*report.testCrc) + ")";
    }
    line += ", AccurateRip v1 " + rip::HexChecksum(report.accurateRip.v1) + " v2 " +
            rip::HexChecksum(report.accurateRip.v2);
    if (!report.accurateRipResult.empty()) {
        line += ": " + report.accurateRipResult;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!report.reads.empty() && report.readsVerdict == rip::ReadsVerdict::NoneAgree) {
        // Audio no two reads gave is kept only as a partial file, which the
        // log and the JSON name with every read's CRC32.
        const auto kept = Settle(output.parts, number, "no two reads agree");
        for (std::size_t f = 0; f < kept.size() && index < plan_.names.size(); ++f) {
            report.files.push_back(
                (fs::path(plan_.names[index][f]).parent_path() / kept[f].filename()).string());
        }
        return Fail(report, "no two reads agree");
    }
    if (!CommitParts(index, output, report)) {
        return;
    }
    // Reads that settled the track say themselves whether test and copy
    // count as differing (a read AccurateRip matched is accepted).
    const bool mismatch = report.testCrc && *report.testCrc != report.copyCrc && report.reads.empty();
    if (mismatch) {
        ++tally_.mismatched;
        std::fprintf(stderr, "%s: test and copy differ: test CRC32 %s, copy CRC32 %s\n",
                     TrackLabel(number).c_str(), rip::HexChecksum(*report.testCrc).c_str(),
                     rip::HexChecksum(report.copyCrc).c_str());
        report.ok = false;
        report.problem = "test and copy CRC32s differ";
    } else if (account.AnyLoss()) {
        report.ok = false;
        report.problem = "audio missing or replaced";
    }
    // (A track whose reads differed stays counted so whatever becomes of its file.)
    int RipTally::*counted = nullptr;
    if (account.AnyLoss()) {
        counted = &RipTally::withLoss;
    } else if (!mismatch) {
        counted = &RipTally::complete;
    }
    if (counted != nullptr) {
        ++(tally_.*counted);
    }
    if (image_) {
        image_->held.emplace_back(reports_.size(), counted);
    }
    reports_.push_back(report);
    for (const auto& part : output.parts) {
        const std::string shown = VisibleText(part->finalPath().string());
        std::fprintf(options_.json ? stderr : stdout, "%s\n", shown.c_str());
    }
    std::fflush(stdout);
}

bool Ripper::CommitParts(std::size_t index, ReadOutput& output, rip::TrackReport& report) {
    for (std::size_t f = 0; f < output.parts.size(); ++f) {
        const std::string& name = plan_.names[index][f];
        std::string error;
        if (!output.parts[f]->Commit(plan_.MayReplace(name, options_.overwrite), error,
                                     !options_.overwrite)) {
            ++tally_.failed;
            std::fprintf(stderr, "vantaro: %s: %s\n", TrackLabel(report.number).c_str(),
                         VisibleText(error).c_str());
            Fail(report, error);
            return false;
        }
        report.files.push_back(name);
        if (f < output.meters.size() && output.meters[f]) {
            measured_.push_back(
                {output.parts[f]->finalPath(), plan_.formats[f], std::move(output.meters[f])});
        }
    }
    return true;
}

std::vector<fs::path> Ripper::Settle(Parts& parts, int number, const std::string& why) {
    ++tally_.failed;
    if (!options_.keepPartial || parts.empty()) {
        std::fprintf(stderr, "%s: %s; no file written\n", TrackLabel(number).c_str(), why.c_str());
        return {};
    }
    std::vector<fs::path> kept;
    for (const auto& part : parts) {
        std::string error;
        const auto path = part->KeepPartial(error);
        std::fprintf(stderr, "%s: %s; the partial file is kept as %s\n", TrackLabel(number).c_str(),
                     why.c_str(), path ? VisibleText(path->string()).c_str() : "?");
        if (!error.empty()) {
            std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        }
        if (path) {
            kept.push_back(*path);
        }
    }
    return kept;
}

} // namespace kv::tools
