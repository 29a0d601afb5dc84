// The rip of the tracks, one at a time, in steps: grab (rip_grab.cpp), the
// grab's bytes streaming from the component's memory into the read's
// output (rip_output.cpp: offset, checksums, the writer chain, in one
// pass; one file per format, or the track's part of the disc image,
// rip_image.cpp), then for each track (rip_track.cpp) give up or end the
// output with the neighbours its read offset needs, account the losses,
// settle the reads (rip_reads.cpp), finish the files, and report. The
// plan of names comes before (ripping/output_plan.h), the disc's documents
// and the summary after (rip_command.cpp).
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interface/vantaro2.h"
#include "tools/vantaro/host/disc_facts.h"
#include "tools/vantaro/host/options.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/ripping/accuraterip_id.h"
#include "tools/vantaro/ripping/accuraterip_lookup.h"
#include "tools/vantaro/ripping/audio_checksums.h"
#include "tools/vantaro/ripping/grab_stream.h"
#include "tools/vantaro/ripping/grab_tap.h"
#include "tools/vantaro/ripping/hidden_track.h"
#include "tools/vantaro/ripping/loss_account.h"
#include "tools/vantaro/ripping/offset_assembly.h"
#include "tools/vantaro/ripping/other_pressing.h"
#include "tools/vantaro/ripping/output_plan.h"
#include "tools/vantaro/ripping/peak_level.h"
#include "tools/vantaro/ripping/progress.h"
#include "tools/vantaro/ripping/read_passes.h"
#include "tools/vantaro/ripping/replay_gain.h"
#include "tools/vantaro/ripping/rip_report.h"
#include "tools/vantaro/ripping/track_file.h"
#include "tools/vantaro/ripping/track_writer.h"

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
    rip::GrabTap* tap = nullptr; // of the grab under way
};

// A track's part files, one per format.
using TrackParts = std::vector<std::unique_ptr<TrackFile>>;

// Where one read of a track goes as the component grabs it: the track's
// output audio (read offset applied) put together, checksummed and, for a
// read that is written, fed through the writer side: one writer chain per
// format into its own hidden part file, behind one fan-out, or the disc
// image's lent writer. Members are destroyed in reverse: the writers
// (their threads) before the meters they feed and the part files they write.
struct ReadOutput {
    TrackParts parts; // none: a read only checksummed, or a track of the image
    std::vector<std::unique_ptr<rip::LoudnessMeter>> meters; // per format of parts
    std::unique_ptr<rip::TrackWriter> writer;                // none: a read only checksummed
    std::unique_ptr<rip::TrackAssembly> assembly;
    std::unique_ptr<rip::TrackChecksums> sums;
    rip::PeakLevel peak;
    bool writing = false; // a writer that has not failed
    bool ended = false;   // the assembly's End was given
    bool written() const { return writer != nullptr; }
};

// One raw grab of a track by the component, received in memory: what it
// kept of the audio (rip::GrabTap) and, for a read of a track the rip
// writes or checks, its output. The raw grab is exact for every preset
// (the WAVE grab reads the track edges plainly, so a jittering drive
// displaces them).
struct Grab {
    rip::GrabTap tap;
    std::unique_ptr<ReadOutput> output; // none: a neighbour read for its edges only
    std::int64_t expected = 0;          // sectors
    std::int64_t written = 0;
    bool failed = false;  // the component reported a failure
    std::string message;  // a line of its own, before the settle
    std::string unusable; // why no track file can come of it
    TrackLoss loss;
};

// What a read is for: the edges a neighbour's read offset needs, the sums
// of a test read, or the track's files (or its part of the image).
enum class ReadUse : std::uint8_t { Edges, Checksummed, Written };

// The one place a track's loss account is told (rip_track.cpp): its lines
// on stderr, its count in the tally, its sectors in the report.
void TellAccount(const LossAccount& account, ErrorAction action, int number, std::int64_t expected,
                 std::int32_t trackStart, RipTally& tally, rip::TrackReport& report);
// The de-emphasis and the loudness meter in front of the encoder, on the
// encoder's thread; a writer that does not encode, with nothing in front,
// stays on the reading thread (rip_output.cpp).
std::unique_ptr<rip::TrackWriter> StagesInFront(std::unique_ptr<rip::TrackWriter> encoder, bool encodes,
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
    // tracks: the component's numbers of the tracks ripped, in the plan's order.
    Ripper(component::IVantaro2& v, const Options& options, const DiscFacts& facts,
           const rip::OutputPlan& plan, std::vector<int> tracks, bool terminal)
        : v_(v), options_(options), facts_(facts), plan_(plan), tracks_(std::move(tracks)),
          terminal_(terminal) {}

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
    // Before the first track: a track that will be kept is never read as
    // a file's copy, only for the edges a neighbour's read offset needs.
    void WillKeep(automation::LONG track) { willKeep_.insert(track); }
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
    using Parts = TrackParts;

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
        std::string streamFailure; // why the in-memory stream refused a call
    };
    // A grab of the track for use; a written read's part files are of the
    // hidden kind fileKind. extra, when given, also takes the grab's bytes.
    std::unique_ptr<Grab> GrabRaw(automation::LONG track, ReadUse use, const char* fileKind = "part",
                                  const rip::GrabStream::Sink& extra = nullptr);
    GrabEnd RunGrab(Grab& grab, int number, automation::LONG samples, const rip::GrabStream::Sink& extra);
    void JudgeGrab(Grab& grab, int number, const GrabEnd& end);
    // The grab the rip keeps of a track; read (as the track's copy when the
    // rip is still to write it) when there is none yet. An image's track
    // comes after the one before it: read ahead, it is only checksummed
    // (its test, with --verify), and read again as its copy in its turn.
    Grab* Cached(automation::LONG track);
    TrackGrabs GrabTrack(automation::LONG track);

    // Output steps (rip_output.cpp): where a read's audio goes.
    std::unique_ptr<ReadOutput> OpenOutput(automation::LONG track, ReadUse use, const char* fileKind,
                                           std::string& error);
    // Whether the track's copy goes into the disc image (--image).
    bool IntoImage() const { return image_ != nullptr; }
    // The writer side a written read's audio goes into: its part files'
    // (OpenOutputs), or the image's lent writer.
    bool OpenWriters(automation::LONG track, const char* fileKind, ReadOutput& output, std::string& error);
    // The grabs of the neighbours before the track that its output starts
    // with (a negative read offset), read before its own.
    void GrabNeighboursBefore(automation::LONG track);
    rip::GrabOf EdgesOfGrabs() const;
    // The output's end: the neighbours' pieces after the track, and the
    // trailing silence when the grab held the whole track.
    void EndOutput(Grab& grab);
    // The writers finished and the tags known only after the audio (the
    // AccurateRip result, each format's track gain) added; false with *error.
    bool FinishFile(ReadOutput& output, const rip::TrackReport& report, std::string* error);

    // Read step (rip_reads.cpp): the reads compared until they settle the track.
    struct ReadSums {
        std::uint32_t crc = 0;
        rip::AccurateRipSums accurateRip;
    };
    // The reads so far, and the grab of each still held (nullptr: the copy,
    // which the grabs hold, or a read let go); written: whether each read's
    // output went into files (of an image's track, only the copy does).
    struct ReadsInHand {
        std::vector<rip::ReadPass> passes;
        std::vector<std::unique_ptr<Grab>> grabs;
        std::vector<bool> written;
    };
    // The choice the reads settle on, among those a file holds.
    static std::optional<rip::PassChoice> Accepted(const ReadsInHand& reads);
    ReadSums SumsOfRead(automation::LONG track, const Grab& grab) const;
    rip::ArVerdict JudgeRead(automation::LONG track, const rip::AccurateRipSums& sums) const;
    rip::ReadPass PassOf(automation::LONG track, const Grab& grab, const char* kind) const;
    Grab* SettleReads(automation::LONG track, TrackGrabs& grabs, rip::TrackReport& report);
    void ReadAgain(automation::LONG track, ReadsInHand& reads, int rounds,
                   std::initializer_list<const char*> kinds);
    Grab* KeepSettled(automation::LONG track, TrackGrabs& grabs, ReadsInHand& reads,
                      rip::TrackReport& report);

    // Track steps (rip_track.cpp).
    void GiveUp(automation::LONG track, TrackGrabs& grabs, rip::TrackReport& report);
    void GrabNeighbours(automation::LONG track);
    LossAccount ChecksumAndAccount(automation::LONG track, const Grab& own, const Grab* test,
                                   rip::TrackReport& report);
    bool WriteTrack(automation::LONG track, Grab& own, const rip::TrackReport& report);
    void ReportTrack(automation::LONG track, std::size_t index, ReadOutput& output,
                     const LossAccount& account, rip::TrackReport& report);
    // Every part file under its final name; false with the line said at the
    // first that cannot be (those before it stay, listed in the report).
    bool CommitParts(std::size_t index, ReadOutput& output, rip::TrackReport& report);
    void Fail(rip::TrackReport& report, const std::string& problem);
    // Pressing step (rip_pressing.cpp): the strongest database entry at
    // another offset that our samples match, from a read of the track's
    // window (and the neighbours' edges, read when the grabs do not hold
    // them yet); nothing when that read does not give the kept audio.
    std::optional<rip::PressingMatch> OtherPressing(automation::LONG track, const Grab& own,
                                                    std::uint32_t keptCrc, int ordinal);
    // A failed track's files: the track counted failed once, each part
    // file removed or, with --keep-partial, kept as partial; their names.
    std::vector<std::filesystem::path> Settle(Parts& parts, int number, const std::string& why);
    std::unique_ptr<TrackFile> CreatePart(const std::string& name, int number, rip::OutputFormat format,
                                          std::string& error, std::string_view kind = "part") const;
    // One per format; none with the error set when one cannot be created.
    Parts CreateParts(std::size_t index, int number, std::string& error,
                      std::string_view kind = "part") const;
    // The writer side of a track's (or the image's) pipeline: one writer per
    // format into its part file, each on a thread of its own behind its
    // stages (de-emphasis, its loudness meter when meters is given), all
    // fed by one fan-out. nullptr with the error when a file cannot be made.
    std::unique_ptr<rip::TrackWriter> OpenOutputs(const Parts& parts, const rip::TrackTags& tags,
                                                  std::uint64_t samples, bool deemphasize,
                                                  std::vector<std::unique_ptr<rip::LoudnessMeter>>* meters,
                                                  std::string& error) const;
    // The track's place in the plan; nullopt for a track the rip does not write.
    std::optional<std::size_t> PlanIndexOf(automation::LONG track) const;

    // Loudness steps (rip_loudness.cpp): a meter for a file when its format
    // takes the tags, and the file's gain among the tags written once its
    // audio is.
    std::unique_ptr<rip::LoudnessMeter> MeterFor(rip::OutputFormat format) const;
    void AddTrackGain(rip::TrackTags& tags, rip::OutputFormat format, const rip::LoudnessMeter& meter) const;
    bool WriteTrackGain(const fs_path& file, rip::OutputFormat format, const rip::LoudnessMeter& meter,
                        std::string* error) const;
    struct MeasuredFile {
        fs_path path; // under its final name
        rip::OutputFormat format;
        std::unique_ptr<rip::LoudnessMeter> meter;
    };
    // The disc image of --image (rip_image.cpp): part files and writers of
    // every format, fed by each track's copy in turn.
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
    std::vector<int> tracks_;
    std::size_t currentIndex_ = 0; // of the track being ripped, in tracks_
    std::set<automation::LONG> willKeep_;
    bool terminal_;
    TrackRun run_;
    RipTally tally_;
    std::map<automation::LONG, std::unique_ptr<Grab>> grabs_; // by the component's track number
    std::vector<rip::TrackReport> reports_;
    std::vector<MeasuredFile> measured_;       // the files that take the album's gain
    std::vector<MeasuredFile> hiddenMeasured_; // track 00's, per format, part of the album's loudness
    std::unique_ptr<DiscImage> image_;         // with --image

    // Hidden track steps (rip_hidden_track.cpp).
    struct HiddenRead;
    bool ReadHiddenInto(HiddenRead& read, rip::TrackWriter& writer);
    void EndHiddenTrack(HiddenRead& read, Parts& parts, bool wrote, const std::string& error);
};

} // namespace kv::tools
