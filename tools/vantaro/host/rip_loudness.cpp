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

std::unique_ptr<rip::LoudnessMeter> Ripper::MeterFor(rip::OutputFormat format) const {
    if (!options_.replayGain || !rip::InfoOf(format).tagged) {
        return nullptr;
    }
    return std::make_unique<rip::LoudnessMeter>();
}

void Ripper::AddTrackGain(rip::TrackTags& tags, rip::OutputFormat format,
                          const rip::LoudnessMeter& meter) const {
    rip::AddGainTags(tags, StyleOf(*rip::InfoOf(format).tagged), meter.Result(), {});
}

bool Ripper::WriteTrackGain(const fs_path& file, rip::OutputFormat format, const rip::LoudnessMeter& meter,
                            std::string* error) const {
    rip::TrackTags tags;
    AddTrackGain(tags, format, meter);
    return tags.comments.empty() || rip::WriteFileTags(*rip::InfoOf(format).tagged, file, tags, error);
}

// Each format's files take the album gain of that format's meters: the
// same audio, but each measured on its own encoder's thread.
void Ripper::WriteAlbumGain() {
    if (measured_.empty()) {
        return;
    }
    // An album gain of some of the disc's tracks would be the gain of
    // another programme: it is written only for a rip of the whole disc.
    // (`--track 1-N` naming every track is the whole disc too.)
    for (const rip::OutputFormat format : plan_.formats) {
        std::vector<const MeasuredFile*> files;
        for (const MeasuredFile& file : measured_) {
            if (file.format == format) {
                files.push_back(&file);
            }
        }
        if (files.empty()) {
            continue;
        }
        if (tally_.cancelled || files.size() != reports_.size() ||
            reports_.size() != facts_.toc.AudioTracks().size()) {
            std::fprintf(stderr, "ReplayGain: no album gain (not every track of the disc has its file)\n");
            return;
        }
        // Track 00 is the disc's audio too: part of the album, when written,
        // though the rule above counts the disc's own tracks.
        for (const MeasuredFile& file : hiddenMeasured_) {
            if (file.format == format) {
                files.push_back(&file);
            }
        }
        std::vector<const rip::LoudnessMeter*> meters;
        for (const MeasuredFile* file : files) {
            meters.push_back(file->meter.get());
        }
        const rip::Loudness album = rip::AlbumLoudness(meters);
        const rip::TaggedFormat tagged = *rip::InfoOf(format).tagged;
        for (const MeasuredFile* file : files) {
            rip::TrackTags tags;
            rip::AddGainTags(tags, StyleOf(tagged), file->meter->Result(), album);
            std::string error;
            if (!tags.comments.empty() && !rip::WriteFileTags(tagged, file->path, tags, &error)) {
                ++tally_.untagged;
                std::fprintf(stderr, "vantaro: cannot write the album's ReplayGain to %s: %s\n",
                             VisibleText(file->path.string()).c_str(), error.c_str());
            }
        }
    }
}

} // namespace kv::tools
