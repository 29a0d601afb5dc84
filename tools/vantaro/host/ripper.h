// The rip of the tracks, one at a time, in steps: grab (rip_grab.cpp), then
// for each track (rip_track.cpp) give up or read the neighbours its read
// offset needs, account the losses and checksum, write (one file per
// format, or the track's part of the disc image, rip_image.cpp), and
// report. The plan of names comes before (ripping/output_plan.h), the
// disc's documents and the summary after (rip_command.cpp).
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/vantaro2.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/accuraterip_lookup.h"
#include "tools/vantaro/ripping/hidden_track.h"
#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/offset_assembly.h"
#include "tools/vantaro/ripping/other_pressing.h"
#include "tools/vantaro/ripping/output_plan.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/read_passes.h"
#include "tools/vantaro/ripping/replay_gain.h"
#include "tools/vantaro/ripping/rip_report.h"
#include "tools/vantaro/ripping/track_file.h"

namespace kv::tools {

using fs_path = std::filesystem::path;

struct KeptTrack; // rip_resume.h

struct RipTally {
    int complete = 0;   // files under their final names with no loss
    int withLoss = 0;   // files under their final names with audio cut or silenced
    int failed = 0;     // no final file
    int mismatched = 0; // test and copy differ
    int untagged = 0;   // files under their final names without the album's gain they were to get
    std::int64_t lostSectors = 0;
    int retries = 0;
    bool cancelled = false;
};

// The rip's exit status: 0 only when every requested track is complete, its
// files whole (tags too) and the disc's files written.
int RipExitStatus(const RipTally& tally, int requested, bool discFiles, bool hiddenTrackOk);

// What one grab does while the component reads.
struct TrackRun {
    ProgressSnapshot progress;
    Clock::time_point start;
    RetryWatch retryWatch{0};
    TrackFile* file = nullptr;
};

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

// The one place a track's loss account is told (rip_track.cpp): its lines
// on stderr, its count in the tally, its sectors in the report.
void TellAccount(const LossAccount& account, ErrorAction action, int number, std::int64_t expected,
                 std::int32_t trackStart, RipTally& tally, rip::TrackReport& report);
// The de-emphasis and the loudness meter in front of the encoder, on the
// encoder's thread (rip_track.cpp).
std::unique_ptr<rip::TrackWriter> StagesInFront(std::unique_ptr<rip::TrackWriter> encoder,
                                                rip::LoudnessMeter* meter, bool deemphasize);

// What becomes of the audio before track 1 (rip_hidden_track.cpp), known
// before the plan: none, skipped, not with these tracks, or to be read.
struct HiddenTrackStart {
    rip::HiddenTrackReport report;
    bool read = false; // track 00 is to be read (its name planned)
};
HiddenTrackStart HiddenTrackBeforeRip(const Options& options, const DiscFacts& facts,
                                      const std::vector<int>& tracks);

class Ripper {
public:
    Ripper(component::IVantaro2& v, const Options& options, const DiscFacts& facts,
           const rip::OutputPlan& plan, bool terminal)
        : v_(v), options_(options), facts_(facts), plan_(plan), terminal_(terminal) {}

    TrackRun& run() { return run_; }
    RipTally& tally() { return tally_; }
    std::vector<rip::TrackReport>& reports() { return reports_; }
    const rip::AccurateRipLookup* lookup = nullptr;

    // --image: the image's part files and writers, before the first track;
    // false with the line said when they cannot be made (rip_image.cpp).
    bool OpenImage();
    // Why the image can no longer be complete (a track failed); empty while it can.
    const std::string& ImageFailure() const;
    // The image completed and under its final names, its gain written; or,
    // after a failed track, removed (kept as partial with --keep-partial).
    void FinishImage();

    void RipTrack(automation::LONG track, std::size_t index);
    // Drops the grabs no track after this one needs.
    void Forget(automation::LONG track);
    // A track not read at all (the drive went away before it): failed, with why.
    void Abandon(automation::LONG track, const std::string& why);
    // A track --resume kept from the earlier rip, in its place (rip_resume.cpp).
    void Keep(KeptTrack kept);
    // The album's ReplayGain added to the files of the rip, once every
    // audio track of the disc has its file (rip_loudness.cpp).
    void WriteAlbumGain();
    // Track 00, read by the program itself from sector 0 up to track 1's
    // INDEX 01, written when it is not digital silence (rip_hidden_track.cpp).
    void RipHiddenTrack();
    rip::HiddenTrackReport hidden; // what became of it
    // False when track 00 was read and lost audio or has no file.
    bool HiddenTrackOk() const;

private:
    // The grabs of one track: the copy, the test of test and copy, and the
    // one of them no file can come of, if any.
    struct TrackGrabs {
        Grab* copy = nullptr;
        std::unique_ptr<Grab> test;
        Grab* bad = nullptr;
    };

    // Grab step (rip_grab.cpp).
    struct GrabEnd {
        automation::HRESULT hr = 0;
        component::ErrorConstants lastError = component::NOERRORS;
    };
    std::unique_ptr<Grab> GrabRaw(automation::LONG track, const char* kind = "grab");
    GrabEnd RunGrab(TrackFile& file, int number, automation::LONG samples);
    void JudgeGrab(Grab& grab, int number, const GrabEnd& end);
    Grab* Cached(automation::LONG track);
    TrackGrabs GrabTrack(automation::LONG track);

    // Read step (rip_reads.cpp): the reads compared until they settle the track.
    struct ReadSums {
        std::uint32_t crc = 0;
        rip::AccurateRipSums accurateRip;
    };
    // The reads so far, and the grab of each still held (nullptr: the copy,
    // which the grabs hold, or a read let go).
    struct ReadsInHand {
        std::vector<rip::ReadPass> passes;
        std::vector<std::unique_ptr<Grab>> grabs;
    };
    ReadSums SumsOfRead(automation::LONG track, const Grab& grab) const;
    rip::ArVerdict JudgeRead(automation::LONG track, const rip::AccurateRipSums& sums) const;
    rip::ReadPass PassOf(automation::LONG track, const Grab& grab, const char* kind) const;
    Grab* SettleReads(automation::LONG track, TrackGrabs& grabs, rip::TrackReport& report);
    void ReadAgain(automation::LONG track, ReadsInHand& reads, int rounds,
                   std::initializer_list<const char*> kinds);
    Grab* KeepSettled(automation::LONG track, TrackGrabs& grabs, ReadsInHand& reads,
                      rip::TrackReport& report);

    // Track steps (rip_track.cpp).
    void GiveUp(automation::LONG track, std::size_t index, const Grab* bad, rip::TrackReport& report);
    void GrabNeighbours(automation::LONG track);
    LossAccount ChecksumAndAccount(automation::LONG track, const Grab& own, const Grab* test,
                                   rip::TrackReport& report);
    // A track's part files, one per format; none for a track of an image.
    using Parts = std::vector<std::unique_ptr<TrackFile>>;
    bool WriteTrack(automation::LONG track, const Grab& own, const Parts& parts,
                    const rip::TrackReport& report);
    void ReportTrack(automation::LONG track, std::size_t index, Parts& parts, const LossAccount& account,
                     rip::TrackReport& report);
    // Every part file under its final name; false with the line said at the
    // first that cannot be (those before it stay, listed in the report).
    bool CommitParts(std::size_t index, Parts& parts, rip::TrackReport& report);
    void Fail(rip::TrackReport& report, const std::string& problem);
    // Feeds the track's output audio (read offset applied) to sink; the
    // disc sectors no grab holds, given as silence, are the gaps.
    void Assemble(automation::LONG track, const Grab& own, bool complete, const rip::OffsetCutter::Sink& sink,
                  std::vector<OffsetGap>& gaps) const;
    // The same at another read offset (the other pressings' window).
    void Assemble(automation::LONG track, const Grab& own, bool complete, int readOffset,
                  const rip::OffsetCutter::Sink& sink, std::vector<OffsetGap>& gaps) const;
    // Pressing step (rip_pressing.cpp): the strongest database entry at
    // another offset that our samples match; reads the neighbours when the
    // grabs do not hold them yet.
    std::optional<rip::PressingMatch> OtherPressing(automation::LONG track, const Grab& own, int ordinal);
    // A failed track's files: the track counted failed once, each part
    // file removed or, with --keep-partial, kept as partial; their names.
    std::vector<std::filesystem::path> Settle(Parts& parts, int number, const std::string& why);
    std::unique_ptr<TrackFile> CreatePart(const std::string& name, int number, rip::OutputFormat format,
                                          std::string& error, std::string_view kind = "part") const;
    // One per format; none with the error set when one cannot be created.
    Parts CreateParts(std::size_t index, int number, std::string& error) const;
    // The writer side of a track's (or the image's) pipeline: one writer per
    // format into its part file, each on a thread of its own behind its
    // stages (de-emphasis, its loudness meter when meters is given), all
    // fed by one fan-out. nullptr with the error when a file cannot be made.
    std::unique_ptr<rip::TrackWriter> OpenOutputs(const Parts& parts, const rip::TrackTags& tags,
                                                  std::uint64_t samples, bool deemphasize,
                                                  std::vector<std::unique_ptr<rip::LoudnessMeter>>* meters,
                                                  std::string& error) const;

    // Loudness steps (rip_loudness.cpp): a meter for a file when its format
    // takes the tags, and the file's gain written once its audio is.
    std::unique_ptr<rip::LoudnessMeter> MeterFor(rip::OutputFormat format) const;
    bool WriteTrackGain(const fs_path& file, rip::OutputFormat format, const rip::LoudnessMeter& meter,
                        std::string* error) const;
    struct MeasuredFile {
        fs_path path; // under its final name
        rip::OutputFormat format;
        std::unique_ptr<rip::LoudnessMeter> meter;
    };
    // The disc image of --image (rip_image.cpp): part files and writers of
    // every format, fed by each track in turn.
    struct DiscImage {
        Parts parts;
        std::vector<std::unique_ptr<rip::LoudnessMeter>> meters;
        std::unique_ptr<rip::TrackWriter> writer;
        std::string failure; // the first track that failed, and why
        // The reports of the tracks in the image, and the tally count each
        // is in: until the image is committed, they have no file.
        std::vector<std::pair<std::size_t, int RipTally::*>> held;
    };
    std::unique_ptr<rip::TrackWriter> ImageWriterForTrack(bool deemphasize);
    void FailImage(int number, const std::string& why);
    void WithdrawImageTracks(const std::string& why);

    component::IVantaro2& v_;
    const Options& options_;
    const DiscFacts& facts_;
    const rip::OutputPlan& plan_;
    bool terminal_;
    TrackRun run_;
    RipTally tally_;
    std::map<automation::LONG, std::unique_ptr<Grab>> grabs_; // by the component's track number
    std::vector<rip::TrackReport> reports_;
    std::vector<std::unique_ptr<rip::LoudnessMeter>> trackMeters_; // of the track being written, per format
    std::vector<MeasuredFile> measured_;                           // the files that take the album's gain
    std::vector<MeasuredFile> hiddenMeasured_; // track 00's, per format, part of the album's loudness
    std::unique_ptr<DiscImage> image_;         // with --image

    // Hidden track steps (rip_hidden_track.cpp).
    struct HiddenRead;
    bool ReadHiddenInto(HiddenRead& read, rip::TrackWriter& writer);
    void EndHiddenTrack(HiddenRead& read, Parts& parts, bool wrote, const std::string& error);
};

} // namespace kv::tools
