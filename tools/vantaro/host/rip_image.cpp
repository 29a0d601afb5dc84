#include <cstdio>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/image_layout.h"
#include "tools/vantaro/ripping/writer_stages.h"

// --image: the whole disc as one file of each format. Its writers are made
// before the first track and fed by every track in turn; the image gets
// its final names only once the last track is in it. A track that fails
// fails the image: the tracks after it are not read, and the image is
// removed (kept as partial with --keep-partial).
namespace kv::tools {

namespace {

rip::GainTags StyleOf(rip::TaggedFormat format) {
    return format == rip::TaggedFormat::Opus ? rip::GainTags::R128 : rip::GainTags::ReplayGain;
}

} // namespace

bool Ripper::OpenImage() {
    auto image = std::make_unique<DiscImage>();
    std::string error;
    for (std::size_t f = 0; f < plan_.formats.size() && f < plan_.imageNames.size(); ++f) {
        // Its own kind: a track 00 of the disc (audio before track 1) may
        // have a part file of the same format at the same time.
        auto part = CreatePart(plan_.imageNames[f], 0, plan_.formats[f], error, "image");
        if (!part) {
            std::fprintf(stderr, "vantaro: the image: cannot create %s\n", VisibleText(error).c_str());
            return false;
        }
        image->parts.push_back(std::move(part));
    }
    rip::RipReport tagSource;
    tagSource.toc = facts_.toc;
    tagSource.ids = facts_.ids;
    tagSource.texts = facts_.texts;
    rip::TrackTags tags = rip::TagsOfImage(tagSource);
    const rip::ImageLayout layout = rip::LayoutOfImage(facts_.toc);
    // FLAC keeps the sheet inside the file too; the other formats ignore it.
    tags.cueSheet = std::make_shared<rip::EmbeddedCueSheet>(rip::CueSheetBlockOf(layout, facts_.toc));
    const std::uint64_t samples = std::uint64_t(layout.sectors) * rip::kSamplesPerSector;
    image->writer = OpenOutputs(image->parts, tags, samples, false, &image->meters, error);
    if (!image->writer) {
        std::fprintf(stderr, "vantaro: the image: %s\n", VisibleText(error).c_str());
        return false;
    }
    image_ = std::move(image);
    return true;
}

const std::string& Ripper::ImageFailure() const {
    static const std::string kNone;
    return image_ ? image_->failure : kNone;
}

void Ripper::FailImage(int number, const std::string& why) {
    if (image_ && image_->failure.empty()) {
        image_->failure = TrackLabel(number) + " " + why;
    }
}

// A track's audio into the image. De-emphasis is of the flagged tracks
// only, so its filter runs here, on the reading thread, in front of the
// image's writers (a rare track, and a cheap filter).
std::unique_ptr<rip::TrackWriter> Ripper::ImageWriterForTrack(bool deemphasize) {
    std::unique_ptr<rip::TrackWriter> writer = std::make_unique<rip::LentWriterStage>(*image_->writer);
    if (deemphasize) {
        writer = std::make_unique<rip::DeemphasisStage>(std::move(writer));
    }
    return writer;
}

// The tracks counted complete (or with loss) have no whole image after all.
void Ripper::WithdrawImageTracks(const std::string& why) {
    for (const auto& [at, counter] : image_->held) {
        if (counter != nullptr) {
            --(tally_.*counter);
        }
        ++tally_.failed;
        reports_[at].ok = false;
        reports_[at].problem = "the image is not complete: " + why;
    }
    image_->held.clear();
}

void Ripper::FinishImage() {
    if (!image_) {
        return;
    }
    DiscImage& image = *image_;
    std::string why = tally_.cancelled ? std::string("cancelled") : image.failure;
    // Finished in any case, so that every writer closes its file.
    if (!image.writer->Finish() && why.empty()) {
        why = "cannot write " + image.writer->error();
    }
    // The image is one programme: its track gain is the album's.
    for (std::size_t f = 0; why.empty() && f < image.parts.size() && f < image.meters.size(); ++f) {
        if (!image.meters[f]) {
            continue;
        }
        const rip::TaggedFormat tagged = *rip::InfoOf(plan_.formats[f]).tagged;
        const rip::Loudness loudness = image.meters[f]->Result();
        rip::TrackTags gains;
        rip::AddGainTags(gains, StyleOf(tagged), loudness, loudness);
        std::string error;
        if (!gains.comments.empty() &&
            !rip::WriteFileTags(tagged, image.parts[f]->openPath(), gains, &error)) {
            why = "cannot write " + VisibleText(image.parts[f]->partPath().string()) + ": " + error;
        }
    }
    // A name taken during the rip stops the renames there: the images
    // renamed before it stay, and are listed.
    std::size_t committed = 0;
    for (; why.empty() && committed < image.parts.size(); ++committed) {
        const std::string& name = plan_.imageNames[committed];
        std::string error;
        if (!image.parts[committed]->Commit(plan_.MayReplace(name, options_.overwrite), error,
                                            !options_.overwrite)) {
            why = VisibleText(error);
            break;
        }
        std::fprintf(options_.json ? stderr : stdout, "%s\n",
                     VisibleText(image.parts[committed]->finalPath().string()).c_str());
    }
    std::fflush(stdout);
    const std::vector<std::string> written(plan_.imageNames.begin(),
                                           plan_.imageNames.begin() + static_cast<std::ptrdiff_t>(committed));
    for (const auto& [at, counter] : image.held) {
        reports_[at].files = written;
    }
    if (why.empty()) {
        return;
    }
    WithdrawImageTracks(why);
    for (std::size_t f = committed; f < image.parts.size(); ++f) {
        const auto& part = image.parts[f];
        std::string error;
        const auto kept = options_.keepPartial ? part->KeepPartial(error) : std::nullopt;
        std::fprintf(stderr, "the image: %s; %s%s\n", why.c_str(),
                     kept ? "the partial file is kept as " : "no file written",
                     kept ? VisibleText(kept->string()).c_str() : "");
        if (!error.empty()) {
            std::fprintf(stderr, "vantaro: %s\n", VisibleText(error).c_str());
        }
    }
    image.parts.clear(); // the hidden files not kept go now
}

} // namespace kv::tools
