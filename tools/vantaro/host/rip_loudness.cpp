#include <cstdio>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/file_tags.h"

// ReplayGain of the rip's files: measured as the audio is written, the
// track's gain added to the file as soon as it is complete, the album's to
// every file once the last track is written. Tags go into finished files,
// so the audio never waits for a measurement.
namespace kv::tools {

namespace {

rip::GainTags StyleOf(rip::TaggedFormat format) {
    return format == rip::TaggedFormat::Opus ? rip::GainTags::R128 : rip::GainTags::ReplayGain;
}

} // namespace

std::unique_ptr<rip::LoudnessMeter> Ripper::MeterForTrack() const {
    if (!options_.replayGain || !rip::InfoOf(options_.format).tagged) {
        return nullptr;
    }
    return std::make_unique<rip::LoudnessMeter>();
}

void Ripper::AddTrackGain(rip::TrackTags& tags, const rip::LoudnessMeter& meter) const {
    rip::AddGainTags(tags, StyleOf(*rip::InfoOf(options_.format).tagged), meter.Result(), {});
}

void Ripper::WriteAlbumGain() {
    if (measured_.empty()) {
        return;
    }
    // An album gain of some of the disc's tracks would be the gain of
    // another programme: it is written only for a rip of the whole disc.
    // (`--track 1-N` naming every track is the whole disc too.)
    if (tally_.cancelled || measured_.size() != reports_.size() ||
        reports_.size() != facts_.toc.AudioTracks().size()) {
        std::fprintf(stderr, "ReplayGain: no album gain (not every track of the disc has its file)\n");
        return;
    }
    std::vector<const rip::LoudnessMeter*> meters;
    for (const MeasuredFile& file : measured_) {
        meters.push_back(file.meter.get());
    }
    const rip::Loudness album = rip::AlbumLoudness(meters);
    const rip::TaggedFormat format = *rip::InfoOf(options_.format).tagged;
    for (const MeasuredFile& file : measured_) {
        rip::TrackTags tags;
        rip::AddGainTags(tags, StyleOf(format), file.meter->Result(), album);
        std::string error;
        if (!tags.comments.empty() && !rip::WriteFileTags(format, file.path, tags, &error)) {
            ++tally_.failed;
            std::fprintf(stderr, "vantaro: cannot write the album's ReplayGain to %s: %s\n",
                         VisibleText(file.path.string()).c_str(), error.c_str());
        }
    }
}

} // namespace kv::tools
