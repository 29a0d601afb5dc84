#include <algorithm>
#include <cstdio>

#include "automation/bstr.h"
#include "platform/cd_sector.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/file_names.h"

// The grab step: the component's raw grab of a track into a hidden file,
// and what the program makes of how it ended.
namespace kv::tools {
using namespace kv::automation;

namespace {

// The sector in the 64-bit arithmetic of file sizes.
constexpr std::int64_t kSectorBytes = platform::kSectorBytes;
constexpr std::int64_t kSamplesPerSector = platform::kSamplesPerSector;

std::int64_t ZeroSectorsAt(const TrackFile& file, std::int64_t sector, std::int64_t expected) {
    constexpr std::int64_t kChunk = 64;
    std::int64_t zeros = 0;
    for (std::int64_t at = sector; at < expected; at += kChunk) {
        const auto bytes = file.ReadAt(at * kSectorBytes, kChunk * kSectorBytes);
        for (std::size_t i = 0; i + kSectorBytes <= bytes.size(); i += kSectorBytes) {
            if (std::any_of(bytes.begin() + static_cast<long>(i),
                            bytes.begin() + static_cast<long>(i + kSectorBytes),
                            [](std::uint8_t b) { return b != 0; })) {
                return zeros;
            }
            ++zeros;
        }
        if (bytes.size() < kChunk * kSectorBytes) {
            break;
        }
    }
    return zeros;
}

} // namespace

std::unique_ptr<Grab> Ripper::GrabRaw(LONG track, const char* kind) {
    auto grab = std::make_unique<Grab>();
    const int number = static_cast<int>(track);
    if (!Check(v_.put_trackNum(track), "selecting the track")) {
        grab->unusable = "failed";
        return grab;
    }
    LONG samples = 0;
    v_.get_trackSamples(&samples);
    grab->expected = samples / kSamplesPerSector;
    std::string error;
    grab->file = TrackFile::Create(plan_.folder, "", number, ".raw", error, kind);
    if (!grab->file) {
        grab->message = "vantaro: " + TrackLabel(number) + ": cannot create " + VisibleText(error);
        grab->unusable = "failed";
        return grab;
    }
    const GrabEnd end = RunGrab(*grab->file, number, samples);
    JudgeGrab(*grab, number, end);
    return grab;
}

// The component's grab into the hidden file, with the run's progress and
// retry watch; the progress line ends with it.
Ripper::GrabEnd Ripper::RunGrab(TrackFile& file, int number, LONG samples) {
    LONG retries = 0;
    v_.get_grabOnErrorRetries(&retries);
    run_.progress = ProgressSnapshot{number, 0, 0, samples / 44100.0, 0};
    run_.retryWatch = RetryWatch(static_cast<int>(retries));
    run_.file = &file;
    run_.start = Clock::now();
    BSTR name = Utf8ToBstr(file.componentBase());
    LONG unused = 0;
    GrabEnd end;
    end.hr = v_.GrabTrackToRaw(name, &unused);
    SysFreeString(name);
    v_.get_LastErrorNum(&end.lastError);
    run_.file = nullptr;
    if (terminal_) {
        std::fputc('\n', stderr); // ends the progress line
    } else {
        std::fprintf(stderr, "%s\n", FormatProgress(run_.progress).c_str());
    }
    return end;
}

// What came of a grab: the sectors written, and why no track file can come
// of it (cancelled, a write failure, a failure of its own, stopped), or its
// loss.
void Ripper::JudgeGrab(Grab& grab, int number, const GrabEnd& end) {
    const HRESULT hr = end.hr;
    const component::ErrorConstants lastError = end.lastError;
    const std::int64_t size = grab.file->Size();
    grab.written = std::max<std::int64_t>(size, 0) / kSectorBytes;
    grab.failed = Failed(hr);
    const std::string prefix = TrackLabel(number);
    if (tally_.cancelled) {
        grab.unusable = "cancelled at " + FormatSectors(grab.written);
    } else if (Failed(hr) && lastError == component::FILEACCESS) {
        grab.message = "vantaro: " + prefix + ": cannot write " +
                       VisibleText(grab.file->partPath().string()) + ": " + grab.file->ProbeWriteFailure();
        grab.unusable = "write failed";
    } else if (Failed(hr) && lastError != component::INVALIDOPERATION) {
        // A stopped grab ends in INVALIDOPERATION; anything else is a
        // failure of its own.
        grab.message = "vantaro: " + prefix + " failed: " + DescribeFailure(hr);
        grab.unusable = "failed";
    } else if (size < 0 || size % kSectorBytes != 0) {
        grab.unusable = "the file's length does not match what was grabbed";
    } else {
        const TrackFile& file = *grab.file;
        const std::int64_t expected = grab.expected;
        grab.loss =
            AssessLoss(options_.onError, Failed(hr), expected, grab.written, run_.retryWatch.suspects(),
                       [&](std::int64_t sector) { return ZeroSectorsAt(file, sector, expected); });
        if (grab.loss.stopped || grab.loss.lost >= expected) {
            grab.unusable = grab.loss.stopped ? "stopped" : "nothing readable";
        }
    }
}

Grab* Ripper::Cached(LONG track) {
    auto& slot = grabs_[track];
    if (!slot) {
        slot = GrabRaw(track);
    }
    return slot.get();
}

// Test and copy: the first read is the test, unless the track was already
// read as a neighbour's offset audio.
Ripper::TrackGrabs Ripper::GrabTrack(LONG track) {
    TrackGrabs grabs;
    if (options_.verify && !grabs_.contains(track)) {
        grabs.test = GrabRaw(track, "test");
    }
    grabs.copy = tally_.cancelled ? nullptr : Cached(track);
    if (options_.verify && !grabs.test && !tally_.cancelled) {
        grabs.test = GrabRaw(track, "test");
    }
    if (tally_.cancelled) {
        grabs.bad = grabs.copy != nullptr ? grabs.copy : grabs.test.get();
    } else if (!grabs.copy->unusable.empty()) {
        grabs.bad = grabs.copy;
    } else if (grabs.test && !grabs.test->unusable.empty()) {
        grabs.bad = grabs.test.get();
    }
    return grabs;
}

void Ripper::Forget(LONG track) {
    // A track only ever needs its own grab and its neighbours'.
    // The other pressings' window of the next track needs this one's end.
    const bool pressings = lookup != nullptr && lookup->found;
    const LONG keepFrom = options_.readOffset < 0 || pressings ? track : track + 1;
    while (!grabs_.empty() && grabs_.begin()->first < keepFrom) {
        grabs_.erase(grabs_.begin());
    }
}

} // namespace kv::tools
