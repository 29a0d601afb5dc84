#include <algorithm>
#include <cstdio>

#include "automation/bstr.h"
#include "platform/cd_sector.h"
#include "tools/vantaro/host/grab_route.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/file_names.h"

// The grab step: the component's raw grab of a track, received in memory
// and streamed into the read's output as it comes, and what the program
// makes of how it ended.
namespace kv::tools {
using namespace kv::automation;

namespace {

// The sector in the 64-bit arithmetic of file sizes.
constexpr std::int64_t kSectorBytes = platform::kSectorBytes;
constexpr std::int64_t kSamplesPerSector = platform::kSamplesPerSector;

// Why the grab's bytes could not be taken: the stream's own refusal (a
// seek back), else the writer's failure.
std::string TakeFailure(const Grab& grab, const std::string& streamFailure) {
    if (!streamFailure.empty()) {
        return streamFailure;
    }
    const ReadOutput* output = grab.output.get();
    if (output != nullptr && output->writer && !output->writing && !output->writer->error().empty()) {
        return output->writer->error();
    }
    return "the grab could not be received";
}

} // namespace

std::unique_ptr<Grab> Ripper::GrabRaw(LONG track, ReadUse use, const char* fileKind,
                                      const rip::GrabStream::Sink& extra) {
    auto grab = std::make_unique<Grab>();
    const int number = static_cast<int>(track);
    if (use != ReadUse::Edges) {
        GrabNeighboursBefore(track);
    }
    if (tally_.cancelled) {
        grab->unusable = "cancelled at " + FormatSectors(0);
        return grab;
    }
    if (!Check(v_.put_trackNum(track), "selecting the track")) {
        grab->unusable = "failed";
        return grab;
    }
    LONG samples = 0;
    v_.get_trackSamples(&samples);
    grab->expected = samples / kSamplesPerSector;
    if (use != ReadUse::Edges) {
        std::string error;
        grab->output = OpenOutput(track, use, fileKind, error);
        if (!grab->output) {
            // A neighbour read first for the track being ripped is still
            // read: that track's output needs its edges.
            if (PlanIndexOf(track) != currentIndex_) {
                JudgeGrab(*grab, number, RunGrab(*grab, number, samples, extra));
            }
            grab->message = "vantaro: " + TrackLabel(number) + ": " + VisibleText(error);
            grab->unusable = "cannot create the file";
            return grab;
        }
    }
    const GrabEnd end = RunGrab(*grab, number, samples, extra);
    JudgeGrab(*grab, number, end);
    return grab;
}

// The component's grab into the read's output, with the run's progress and
// retry watch; the progress line ends with it.
Ripper::GrabEnd Ripper::RunGrab(Grab& grab, int number, LONG samples, const rip::GrabStream::Sink& extra) {
    LONG retries = 0;
    v_.get_grabOnErrorRetries(&retries);
    run_.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run_.retryWatch = RetryWatch(static_cast<int>(retries));
    run_.tap = &grab.tap;
    run_.start = Clock::now();
    GrabRoute& route = InstalledGrabRoute();
    Grab* into = &grab;
    const std::string base = route.Arm(number, [into, &extra](std::span<const std::uint8_t> bytes) {
        into->tap.Take(bytes);
        if (extra && !extra(bytes)) {
            return false;
        }
        ReadOutput* output = into->output.get();
        if (output == nullptr) {
            return true;
        }
        output->assembly->Own(bytes);
        // A file that cannot be written ends the grab: reading on would
        // only lose the drive's time.
        return !output->writer || output->writing;
    });
    BSTR name = Utf8ToBstr(base);
    LONG unused = 0;
    GrabEnd end;
    end.hr = v_.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    v_.get_LastErrorNum(&end.lastError);
    end.streamFailure = route.failure();
    route.Disarm();
    run_.tap = nullptr;
    if (terminal_) {
        std::fputc('\n', stderr); // ends the progress line
    } else {
        std::fprintf(stderr, "%s\n", FormatProgress(run_.progress).c_str());
    }
    return end;
}

// What came of a grab: the sectors delivered, and why no track file can
// come of it (cancelled, a write failure, a failure of its own, stopped),
// or its loss.
void Ripper::JudgeGrab(Grab& grab, int number, const GrabEnd& end) {
    const HRESULT hr = end.hr;
    const component::ErrorConstants lastError = end.lastError;
    const auto size = static_cast<std::int64_t>(grab.tap.bytes());
    grab.written = size / kSectorBytes;
    grab.failed = Failed(hr);
    const std::string prefix = TrackLabel(number);
    if (tally_.cancelled) {
        grab.unusable = "cancelled at " + FormatSectors(grab.written);
    } else if (Failed(hr) && lastError == component::FILEACCESS) {
        // A writer's failure names its file (the fan-out's branch); the
        // stream's own refusal is the grab's.
        const ReadOutput* output = grab.output.get();
        const bool byWriter = output != nullptr && output->written() && end.streamFailure.empty();
        grab.message = "vantaro: " + prefix + ": cannot write " + (byWriter ? "" : "the grab: ") +
                       TakeFailure(grab, end.streamFailure);
        grab.unusable = "write failed";
    } else if (Failed(hr) && lastError != component::INVALIDOPERATION) {
        // A stopped grab ends in INVALIDOPERATION; anything else is a
        // failure of its own.
        grab.message = "vantaro: " + prefix + " failed: " + DescribeFailure(hr);
        grab.unusable = "failed";
    } else if (size % kSectorBytes != 0) {
        grab.unusable = "the grab's length does not match what was grabbed";
    } else {
        const rip::ZeroRuns& zeros = grab.tap.zeros();
        grab.loss =
            AssessLoss(options_.onError, Failed(hr), grab.expected, grab.written, run_.retryWatch.suspects(),
                       [&](std::int64_t sector) { return zeros.ZerosFrom(sector); });
        if (grab.loss.stopped || grab.loss.lost >= grab.expected) {
            grab.unusable = grab.loss.stopped ? "stopped" : "nothing readable";
        }
    }
}

Grab* Ripper::Cached(LONG track) {
    auto& slot = grabs_[track];
    const auto index = PlanIndexOf(track);
    const bool toWrite = index && *index >= currentIndex_ && !willKeep_.contains(track);
    const bool current = index && *index == currentIndex_;
    // The image takes its tracks' audio in disc order, so a track read
    // ahead of its turn cannot go into it yet.
    if (slot && current && IntoImage() && (!slot->output || !slot->output->written())) {
        slot.reset();
    }
    if (!slot) {
        // A track the rip is still to write is read as its copy, so that
        // the read a neighbour needed is the one its file is made of.
        ReadUse use = toWrite ? ReadUse::Written : ReadUse::Edges;
        if (toWrite && !current && IntoImage()) {
            use = ReadUse::Checksummed;
        }
        slot = GrabRaw(track, use);
    }
    return slot.get();
}

// Test and copy: the first read is the test, unless the track was already
// read as a neighbour's offset audio (an image's track read ahead, only
// checksummed, is the test).
Ripper::TrackGrabs Ripper::GrabTrack(LONG track) {
    TrackGrabs grabs;
    const auto ahead = grabs_.find(track);
    if (options_.verify && ahead != grabs_.end() && ahead->second && ahead->second->output &&
        !ahead->second->output->written() && IntoImage()) {
        grabs.test = std::move(ahead->second);
        grabs_.erase(ahead);
    }
    if (options_.verify && !grabs.test && !grabs_.contains(track)) {
        grabs.test = GrabRaw(track, ReadUse::Checksummed);
    }
    grabs.copy = tally_.cancelled ? nullptr : Cached(track);
    if (options_.verify && !grabs.test && !tally_.cancelled) {
        grabs.test = GrabRaw(track, ReadUse::Checksummed);
    }
    if (tally_.cancelled) {
        grabs.bad = grabs.copy != nullptr ? grabs.copy : grabs.test.get();
    } else if (!grabs.copy->unusable.empty()) {
        grabs.bad = grabs.copy;
    } else if (!grabs.copy->output || !grabs.copy->output->written()) {
        // A grab kept for its edges only (a track read as a neighbour after
        // its own rip) holds no file: never taken as the track's copy.
        grabs.copy->unusable = "failed";
        grabs.bad = grabs.copy;
    } else if (grabs.test && !grabs.test->unusable.empty()) {
        grabs.bad = grabs.test.get();
    }
    return grabs;
}

void Ripper::Forget(LONG track) {
    // A track only ever needs its own grab and its neighbours' edges.
    // The other pressings' window of the next track needs this one's end.
    const bool pressings = lookup != nullptr && lookup->found;
    const LONG keepFrom = options_.readOffset < 0 || pressings ? track : track + 1;
    while (!grabs_.empty() && grabs_.begin()->first < keepFrom) {
        grabs_.erase(grabs_.begin());
    }
}

} // namespace kv::tools
