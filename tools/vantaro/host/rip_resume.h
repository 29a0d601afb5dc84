// --resume: what an earlier rip into the same folder left is read back
// (ripping/earlier_run.h), each of its tracks whose file still decodes to
// the CRC32 it recorded is kept with its results, and the rest is ripped.
// While a rip runs, a progress record of its finished tracks stays beside
// them, so that a rip that is killed can be resumed too.
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/ripping/output_plan.h"
#include "tools/vantaro/ripping/replay_gain.h"
#include "tools/vantaro/ripping/rip_report.h"

namespace kv::tools {

// One format's file of a kept track, with its loudness when the format
// takes ReplayGain tags (for the album's gain).
struct KeptFile {
    std::filesystem::path path;
    rip::OutputFormat format;
    std::unique_ptr<rip::LoudnessMeter> meter;
};

// A track whose files the earlier run left complete: its results, and
// every format's file of the plan.
struct KeptTrack {
    rip::TrackReport report;
    std::vector<KeptFile> files;
};

struct ResumeDecision {
    int status = kExitOk;                  // else not resumed (the line said why)
    bool earlierRun = false;               // an account of this disc's earlier rip was found
    std::map<std::size_t, KeptTrack> kept; // by the track's place in the plan
};

// A lossy format cannot be resumed: its files do not give back the audio
// whose CRC32 the record holds; nor can an image, which is written whole.
// False with the line said.
bool ResumableRip(const Options& options);

// Reads the earlier run's record in the plan's folder and checks each
// planned track's file against it; tracks are the component's numbers, in
// the plan's order. Says on stderr what it keeps, what it rips again and why.
// Track 00 is never kept: it is short, and read again.
ResumeDecision DecideResume(const Options& options, const DiscFacts& facts, const rip::OutputPlan& plan,
                            const std::vector<int>& tracks);

// The progress record of the rip that runs: saved after each track, so
// that it always names the files finished, and removed once the log is
// written (the log then tells the same).
class ProgressRecord {
public:
    ProgressRecord(const rip::OutputPlan& plan, const DiscFacts& facts, int readOffset)
        : plan_(plan), facts_(facts), readOffset_(readOffset) {}
    // The tracks done so far and those kept that are still to take their
    // places: a rip cut short must not forget a kept track.
    void Save(const std::vector<rip::TrackReport>& reports, const std::map<std::size_t, KeptTrack>& kept);
    void Remove();

private:
    const rip::OutputPlan& plan_;
    const DiscFacts& facts_;
    int readOffset_;
    bool failed_ = false; // said once
};

} // namespace kv::tools
