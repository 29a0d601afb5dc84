#include <cstdio>
#include <filesystem>

#include "platform/cd_sector.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/encoder_thread.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/peak_level.h"
#include "tools/vantaro/ripping/writer_stages.h"

// The steps of one track's rip after its grab: give up, or read the
// neighbours the read offset needs, checksum and account the losses, write
// the file through its part file, and report.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;

namespace {

std::string Hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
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

// The de-emphasis and the loudness meter in front of the encoder, all of
// them on a thread of their own: the reading thread only hands blocks on.
std::unique_ptr<rip::TrackWriter> StagesInFront(std::unique_ptr<rip::TrackWriter> encoder,
                                                rip::LoudnessMeter* meter, bool deemphasize) {
    if (meter != nullptr) {
        encoder = std::make_unique<rip::LoudnessStage>(std::move(encoder), *meter);
    }
    if (deemphasize) {
        encoder = std::make_unique<rip::DeemphasisStage>(std::move(encoder));
    }
    return std::make_unique<rip::EncoderThreadWriter>(std::move(encoder));
}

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

// Rips one track: its grabs, the output file through its part file, the
// checksums and the verdicts; the tally and the report say how it ended.
void Ripper::RipTrack(LONG track, std::size_t index) {
    rip::TrackReport report;
    report.number = facts_.TocNumber(track);
    const auto readStart = Clock::now();
    TrackGrabs grabs = GrabTrack(track);
    report.readSpeed = ReadSpeed(facts_, report.number, grabs.test ? 2 : 1, SecondsSince(readStart));
    if (tally_.cancelled || grabs.bad != nullptr) {
        return GiveUp(track, index, grabs.bad, report);
    }
    GrabNeighbours(track);
    const Grab& own = *SettleReads(track, grabs, report);
    const int number = static_cast<int>(track);
    std::string error;
    Parts parts = image_ ? Parts() : CreateParts(index, number, error);
    if (tally_.cancelled) {
        ++tally_.failed;
        std::fprintf(stderr, "%s: cancelled; no file written\n", TrackLabel(number).c_str());
        return Fail(report, "cancelled");
    }
    if (!image_ && parts.empty()) {
        std::fprintf(stderr, "vantaro: %s: cannot create %s\n", TrackLabel(number).c_str(),
                     VisibleText(error).c_str());
        ++tally_.failed;
        return Fail(report, "cannot create the file");
    }
    // The checksums come first: the FLAC file carries the AccurateRip result.
    const LossAccount account =
        ChecksumAndAccount(track, own, report.reads.empty() ? grabs.test.get() : nullptr, report);
    if (!WriteTrack(track, own, parts, report)) {
        // One format lost is the track lost: none of its files is kept.
        Settle(parts, number, "write failed");
        return Fail(report, "write failed");
    }
    ReportTrack(track, index, parts, account, report);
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

std::unique_ptr<TrackFile> Ripper::CreatePart(const std::string& name, int number, rip::OutputFormat format,
                                              std::string& error, std::string_view kind) const {
    const fs::path path(name);
    return TrackFile::Create(plan_.folder / path.parent_path(), path.filename().string(), number,
                             rip::FileExtension(format), error, kind);
}

Ripper::Parts Ripper::CreateParts(std::size_t index, int number, std::string& error) const {
    Parts parts;
    for (std::size_t f = 0; f < plan_.formats.size() && index < plan_.names.size(); ++f) {
        auto part = CreatePart(plan_.names[index][f], number, plan_.formats[f], error);
        if (!part) {
            return {};
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

std::unique_ptr<rip::TrackWriter>
Ripper::OpenOutputs(const Parts& parts, const rip::TrackTags& tags, std::uint64_t samples, bool deemphasize,
                    std::vector<std::unique_ptr<rip::LoudnessMeter>>* meters, std::string& error) const {
    std::vector<rip::FanOutStage::Branch> branches;
    for (std::size_t f = 0; f < parts.size() && f < plan_.formats.size(); ++f) {
        const rip::OutputFormat format = plan_.formats[f];
        auto encoder =
            rip::OpenTrackWriter(format, parts[f]->openPath(), tags, samples, options_.encoder, &error);
        if (!encoder) {
            error = parts[f]->partPath().string() + ": " + error;
            return nullptr;
        }
        rip::LoudnessMeter* meter = nullptr;
        if (meters != nullptr) {
            meters->push_back(MeterFor(format));
            meter = meters->back().get();
        }
        branches.push_back({VisibleText(parts[f]->partPath().string()),
                            StagesInFront(std::move(encoder), meter, deemphasize)});
    }
    return std::make_unique<rip::FanOutStage>(std::move(branches));
}

// No file of the track's own (stopped, failed, cancelled): its loss told,
// and with --keep-partial what was read kept under a partial name.
void Ripper::GiveUp(LONG track, std::size_t index, const Grab* bad, rip::TrackReport& report) {
    const int number = static_cast<int>(track);
    const rip::RipTrack* entry = facts_.toc.Find(report.number);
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
    // An image's partial file is the image's own (FinishImage).
    Parts parts =
        bad && bad->file && options_.keepPartial && !image_ ? CreateParts(index, number, error) : Parts();
    if (!parts.empty()) {
        std::vector<OffsetGap> unused;
        auto writer = OpenOutputs(parts, {}, 0, false, nullptr, error);
        if (writer) {
            Assemble(
                track, *bad, false, [&](std::span<const std::uint8_t> b) { writer->Write(b); }, unused);
            writer->Finish();
        }
        Settle(parts, number, why);
    } else {
        ++tally_.failed;
        std::fprintf(stderr, "%s: %s; no file written\n", TrackLabel(number).c_str(), why.c_str());
    }
    Fail(report, why);
}

// The neighbours' audio the read offset needs, read before any output.
void Ripper::GrabNeighbours(LONG track) {
    const rip::RipTrack* entry = facts_.toc.Find(facts_.TocNumber(track));
    const rip::OffsetReadPlan plan =
        rip::PlanOffsetRead(entry->start, entry->length, options_.readOffset, facts_.toc.AudioSessionEnd());
    for (const rip::TrackPiece& piece : rip::PiecesByTrack(rip::WholeSectorsOf(plan), facts_.toc)) {
        const LONG neighbour = facts_.ComponentTrackOf(piece.track);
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
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    rip::TrackChecksums sums(samples, facts_.toc.IsFirstAudio(report.number),
                             facts_.toc.IsLastAudio(report.number));
    rip::PeakLevel peak;
    LossAccount account{own.loss, {}, plan.silenceSamples()};
    Assemble(
        track, own, own.written == own.expected,
        [&](std::span<const std::uint8_t> b) {
            sums.Update(b);
            peak.Update(b);
        },
        account.offsetGaps);
    TellAccount(account, options_.onError, static_cast<int>(track), own.expected, entry->start, tally_,
                report);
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
    report.peakDbfs = peak.DbfsText();
    if (lookup != nullptr) {
        const int ordinal = facts_.ComponentTrackOf(report.number);
        const rip::ArVerdict verdict = lookup->Judge(facts_.accurateRipId, ordinal, report.accurateRip);
        report.accurateRipResult = verdict.Text();
        const auto pressing =
            verdict.status == rip::ArStatus::NotMatched ? OtherPressing(track, own, ordinal) : std::nullopt;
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

// The files of the formats, tagged, from the same audio the checksums saw
// (or the track's part of the image); false with the line said when one
// cannot be written.
bool Ripper::WriteTrack(LONG track, const Grab& own, const Parts& parts, const rip::TrackReport& report) {
    const rip::RipTrack* entry = facts_.toc.Find(report.number);
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    // The checksums are of the disc's audio; only the files are filtered.
    const bool deemphasize = options_.deemphasis && entry->preEmphasis;
    rip::RipReport tagSource;
    tagSource.toc = facts_.toc;
    tagSource.ids = facts_.ids;
    tagSource.texts = facts_.texts;
    std::string error;
    trackMeters_.clear();
    auto writer = image_ ? ImageWriterForTrack(deemphasize)
                         : OpenOutputs(parts, rip::TagsOfTrack(tagSource, report), samples, deemphasize,
                                       &trackMeters_, error);
    bool wrote = writer != nullptr;
    if (writer) {
        std::vector<OffsetGap> unused;
        Assemble(
            track, own, own.written == own.expected,
            [&](std::span<const std::uint8_t> b) { wrote = wrote && writer->Write(b); }, unused);
        wrote = writer->Finish() && wrote;
        error = writer->error();
        for (std::size_t f = 0; wrote && f < parts.size() && f < trackMeters_.size(); ++f) {
            if (trackMeters_[f]) {
                wrote = WriteTrackGain(parts[f]->openPath(), plan_.formats[f], *trackMeters_[f], &error);
                error = wrote ? error : VisibleText(parts[f]->partPath().string()) + ": " + error;
            }
        }
    }
    if (!wrote) {
        std::fprintf(stderr, "vantaro: %s: cannot write %s\n", TrackLabel(static_cast<int>(track)).c_str(),
                     error.c_str());
    }
    return wrote;
}

// The track's line of sums and verdict, the file under its final name, and
// the tally.
void Ripper::ReportTrack(LONG track, std::size_t index, Parts& parts, const LossAccount& account,
                         rip::TrackReport& report) {
    const int number = static_cast<int>(track);
    std::string line = TrackLabel(number) + ": CRC32 " + Hex32(report.copyCrc);
    if (report.testCrc) {
        line += " (test " + Hex32(*report.testCrc) + ")";
    }
    line += ", AccurateRip v1 " + Hex32(report.accurateRip.v1) + " v2 " + Hex32(report.accurateRip.v2);
    if (!report.accurateRipResult.empty()) {
        line += ": " + report.accurateRipResult;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!report.reads.empty() && report.readsVerdict == rip::ReadsVerdict::NoneAgree) {
        // Audio no two reads gave is kept only as a partial file, which the
        // log and the JSON name with every read's CRC32.
        const auto kept = Settle(parts, number, "no two reads agree");
        for (std::size_t f = 0; f < kept.size() && index < plan_.names.size(); ++f) {
            report.files.push_back(
                (fs::path(plan_.names[index][f]).parent_path() / kept[f].filename()).string());
        }
        return Fail(report, "no two reads agree");
    }
    if (!CommitParts(index, parts, report)) {
        return;
    }
    // Reads that settled the track say themselves whether test and copy
    // count as differing (a read AccurateRip matched is accepted).
    const bool mismatch = report.testCrc && *report.testCrc != report.copyCrc && report.reads.empty();
    if (mismatch) {
        ++tally_.mismatched;
        std::fprintf(stderr, "%s: test and copy differ: test CRC32 %s, copy CRC32 %s\n",
                     TrackLabel(number).c_str(), Hex32(*report.testCrc).c_str(),
                     Hex32(report.copyCrc).c_str());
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
    for (const auto& part : parts) {
        const std::string shown = VisibleText(part->finalPath().string());
        std::fprintf(options_.json ? stderr : stdout, "%s\n", shown.c_str());
    }
    std::fflush(stdout);
}

bool Ripper::CommitParts(std::size_t index, Parts& parts, rip::TrackReport& report) {
    for (std::size_t f = 0; f < parts.size(); ++f) {
        const std::string& name = plan_.names[index][f];
        std::string error;
        if (!parts[f]->Commit(plan_.MayReplace(name, options_.overwrite), error, !options_.overwrite)) {
            ++tally_.failed;
            std::fprintf(stderr, "vantaro: %s: %s\n", TrackLabel(report.number).c_str(),
                         VisibleText(error).c_str());
            Fail(report, error);
            return false;
        }
        report.files.push_back(name);
        if (f < trackMeters_.size() && trackMeters_[f]) {
            measured_.push_back({parts[f]->finalPath(), plan_.formats[f], std::move(trackMeters_[f])});
        }
    }
    return true;
}

void Ripper::Assemble(LONG track, const Grab& own, bool complete, const rip::OffsetCutter::Sink& sink,
                      std::vector<OffsetGap>& gaps) const {
    Assemble(track, own, complete, options_.readOffset, sink, gaps);
}

void Ripper::Assemble(LONG track, const Grab& own, bool complete, int readOffset,
                      const rip::OffsetCutter::Sink& sink, std::vector<OffsetGap>& gaps) const {
    const auto grabOf = [this](int tocNumber) -> const TrackFile* {
        const auto found = grabs_.find(facts_.ComponentTrackOf(tocNumber));
        return found == grabs_.end() || !found->second ? nullptr : found->second->file.get();
    };
    rip::AssembleTrack(facts_.toc, facts_.TocNumber(track), readOffset, own.file.get(), complete, grabOf,
                       sink, gaps);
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
