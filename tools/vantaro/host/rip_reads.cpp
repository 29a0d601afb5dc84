#include <cstdio>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/audio_checksums.h"

// The reads of a track compared until they settle what its file holds: with
// test and copy, reads again while they differ; without, a read the
// AccurateRip database does not match is read once more.
namespace kv::tools {
using automation::LONG;

Ripper::ReadSums Ripper::SumsOfRead(LONG /*track*/, const Grab& grab) const {
    const rip::TrackChecksums& sums = *grab.output->sums;
    return {sums.crc32(), sums.accurateRip()};
}

// A read only checksummed (the test of test and copy) is not a file: its
// AccurateRip match alone cannot settle the track, whose file must hold
// the read chosen. Agreeing with it still can (the newest of two that
// agree, a written one, is kept).
std::optional<rip::PassChoice> Ripper::Accepted(const ReadsInHand& reads) {
    std::vector<rip::ReadPass> passes = reads.passes;
    for (std::size_t i = 0; i < passes.size() && i < reads.written.size(); ++i) {
        passes[i].accurateRipMatch = passes[i].accurateRipMatch && reads.written[i];
    }
    return rip::AcceptedPass(passes);
}

rip::ArVerdict Ripper::JudgeRead(LONG track, const rip::AccurateRipSums& sums) const {
    return lookup->Judge(facts_.accurateRipId, facts_.ComponentTrackOf(facts_.TocNumber(track)), sums);
}

rip::ReadPass Ripper::PassOf(LONG track, const Grab& grab, const char* kind) const {
    const ReadSums sums = SumsOfRead(track, grab);
    bool matched = false;
    if (lookup != nullptr) {
        const rip::ArVerdict verdict = JudgeRead(track, sums.accurateRip);
        matched = verdict.status == rip::ArStatus::Matched && verdict.confidence >= 1;
    }
    return {kind, sums.crc, matched};
}

// The copy when its reads need no comparing; else the read they settle on,
// which from here on is the track's grab (its neighbours' offset audio too).
Grab* Ripper::SettleReads(LONG track, TrackGrabs& grabs, rip::TrackReport& report) {
    ReadsInHand reads;
    if (options_.verify && grabs.test) {
        reads.passes = {PassOf(track, *grabs.test, "test"), PassOf(track, *grabs.copy, "copy")};
        reads.written = {false, true};
        if (reads.passes[0].crc == reads.passes[1].crc) {
            return grabs.copy;
        }
        std::fprintf(stderr, "%s: test and copy differ: test CRC32 %s, copy CRC32 %s\n",
                     TrackLabel(static_cast<int>(track)).c_str(),
                     rip::HexChecksum(reads.passes[0].crc).c_str(),
                     rip::HexChecksum(reads.passes[1].crc).c_str());
        reads.grabs.push_back(std::move(grabs.test));
        reads.grabs.push_back(nullptr);
        ReadAgain(track, reads, options_.maxRetries, {"test", "copy"});
    } else if (!options_.verify && lookup != nullptr && lookup->found) {
        const ReadSums sums = SumsOfRead(track, *grabs.copy);
        if (JudgeRead(track, sums.accurateRip).status != rip::ArStatus::NotMatched) {
            return grabs.copy;
        }
        std::fprintf(stderr, "%s: not matched by AccurateRip; reading it again\n",
                     TrackLabel(static_cast<int>(track)).c_str());
        reads.passes = {{"copy", sums.crc, false}};
        reads.written = {true};
        reads.grabs.push_back(nullptr);
        ReadAgain(track, reads, 1, {"re-read"});
        if (reads.passes.size() < 2) {
            return grabs.copy; // the second read failed: its line said why
        }
    } else {
        return grabs.copy;
    }
    return KeepSettled(track, grabs, reads, report);
}

// Up to rounds more rounds of reads of the kinds given, until the reads in
// hand settle the track; a read that cannot be used ends them.
void Ripper::ReadAgain(LONG track, ReadsInHand& reads, int rounds, std::initializer_list<const char*> kinds) {
    const std::string label = TrackLabel(static_cast<int>(track));
    for (int round = 0; round < rounds && !Accepted(reads); ++round) {
        for (const char* kind : kinds) {
            if (tally_.cancelled || Accepted(reads)) {
                return;
            }
            // One hidden re-read at a time: the newest is the only one a
            // later read can agree with and still be kept.
            for (auto& held : reads.grabs) {
                held.reset();
            }
            // Each re-read is written into files of its own, so the read
            // kept is one a file holds. The image holds the copy already:
            // its re-reads are only checksummed, to confirm it.
            auto grab = GrabRaw(track, IntoImage() ? ReadUse::Checksummed : ReadUse::Written, "read");
            if (!grab->message.empty()) {
                std::fprintf(stderr, "%s\n", grab->message.c_str());
            }
            if (!grab->unusable.empty()) {
                std::fprintf(stderr, "%s: read %zu: %s; no more reads\n", label.c_str(),
                             reads.passes.size() + 1, grab->unusable.c_str());
                return;
            }
            EndOutput(*grab);
            reads.passes.push_back(PassOf(track, *grab, kind));
            reads.written.push_back(grab->output->written());
            reads.grabs.push_back(std::move(grab));
            std::fprintf(stderr, "%s: read %zu (%s): CRC32 %s\n", label.c_str(), reads.passes.size(), kind,
                         rip::HexChecksum(reads.passes.back().crc).c_str());
        }
    }
}

// The read the track keeps and the report of every read. When none agree
// every CRC32 differs, so the most shared is the first copy, still in hand.
// nullptr: the reads settled on audio the image does not hold.
Grab* Ripper::KeepSettled(LONG track, TrackGrabs& grabs, ReadsInHand& reads, rip::TrackReport& report) {
    const auto accepted = Accepted(reads);
    const rip::PassChoice choice = accepted ? *accepted : rip::MostAgreedPass(reads.passes);
    report.reads = reads.passes;
    report.keptRead = choice.kept;
    report.readsVerdict = choice.verdict;
    const std::uint32_t keptCrc = reads.passes[choice.kept].crc;
    if (options_.verify) {
        report.testCrc = choice.verdict == rip::ReadsVerdict::TwoAgree ? keptCrc : reads.passes[0].crc;
    }
    std::fprintf(stderr, "%s: %zu reads, %s: read %zu kept (CRC32 %s)\n",
                 TrackLabel(static_cast<int>(track)).c_str(), reads.passes.size(),
                 std::string(rip::VerdictText(choice.verdict)).c_str(), choice.kept + 1,
                 rip::HexChecksum(keptCrc).c_str());
    std::unique_ptr<Grab>& held = reads.grabs[choice.kept];
    if (!held || !held->output->written()) {
        // The copy (a read let go or only checksummed is never chosen:
        // the newest read is the one accepted, and among equals a copy),
        // or an image's re-read, which can only confirm the copy the image
        // holds: two others agreeing leave the image without their audio.
        return keptCrc == grabs.copy->output->sums->crc32() ? grabs.copy : nullptr;
    }
    auto& slot = grabs_[track];
    slot = std::move(held);
    return slot.get();
}

} // namespace kv::tools
