#include <algorithm>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/encoder_thread.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/writer_stages.h"

// The output step: where a read's audio goes while the component grabs it.
// The bytes pass once, in memory: read offset applied (the neighbours'
// pieces from their grabs' edges), checksummed, and for a written read
// handed to the writer side: one writer chain per format in front of its
// hidden part file, all behind one fan-out, or the disc image's lent writer.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;

// The de-emphasis and the loudness meter in front of the encoder, all of
// them on a thread of their own: the reading thread only hands blocks on.
// A writer that only copies the bytes into the page cache (the untagged
// formats, WAVE and raw) with nothing in front stays on the reading thread:
// handing a block over costs more than writing it.
std::unique_ptr<rip::TrackWriter> StagesInFront(std::unique_ptr<rip::TrackWriter> encoder, bool encodes,
                                                rip::LoudnessMeter* meter, bool deemphasize) {
    if (meter != nullptr) {
        encoder = std::make_unique<rip::LoudnessStage>(std::move(encoder), *meter);
    }
    if (deemphasize) {
        encoder = std::make_unique<rip::DeemphasisStage>(std::move(encoder));
    }
    if (!encodes && meter == nullptr && !deemphasize) {
        return encoder;
    }
    return std::make_unique<rip::EncoderThreadWriter>(std::move(encoder));
}

std::optional<std::size_t> Ripper::PlanIndexOf(LONG track) const {
    const auto found = std::find(tracks_.begin(), tracks_.end(), static_cast<int>(track));
    if (found == tracks_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - tracks_.begin());
}

std::unique_ptr<TrackFile> Ripper::CreatePart(const std::string& name, int number, rip::OutputFormat format,
                                              std::string& error, std::string_view kind) const {
    const fs::path path(name);
    return TrackFile::Create(plan_.folder / path.parent_path(), path.filename().string(), number,
                             rip::FileExtension(format), error, kind);
}

Ripper::Parts Ripper::CreateParts(std::size_t index, int number, std::string& error,
                                  std::string_view kind) const {
    Parts parts;
    for (std::size_t f = 0; f < plan_.formats.size() && index < plan_.names.size(); ++f) {
        auto part = CreatePart(plan_.names[index][f], number, plan_.formats[f], error, kind);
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
        branches.push_back(
            {VisibleText(parts[f]->partPath().string()),
             StagesInFront(std::move(encoder), rip::InfoOf(format).tagged.has_value(), meter, deemphasize)});
    }
    return std::make_unique<rip::FanOutStage>(std::move(branches));
}

// The files of the formats, tagged with all that is known before the
// audio (the tags known only after it come in FinishFile), or the track's
// part of the image.
bool Ripper::OpenWriters(LONG track, const char* fileKind, ReadOutput& output, std::string& error) {
    rip::TrackReport known;
    known.number = facts_.TocNumber(track);
    const rip::RipTrack* entry = facts_.toc.Find(known.number);
    // The checksums are of the disc's audio; only the files are filtered.
    const bool deemphasize = options_.deemphasis && entry->preEmphasis;
    if (IntoImage()) {
        output.writer = ImageWriterForTrack(deemphasize);
        return true;
    }
    const auto index = PlanIndexOf(track);
    output.parts = index ? CreateParts(*index, static_cast<int>(track), error, fileKind) : Parts();
    if (output.parts.empty()) {
        error = "cannot create " + error;
        return false;
    }
    rip::RipReport tagSource;
    tagSource.toc = facts_.toc;
    tagSource.ids = facts_.ids;
    tagSource.texts = facts_.texts;
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    output.writer = OpenOutputs(output.parts, rip::TagsOfTrack(tagSource, known), samples, deemphasize,
                                &output.meters, error);
    if (!output.writer) {
        error = "cannot write " + error;
        return false;
    }
    return true;
}

std::unique_ptr<ReadOutput> Ripper::OpenOutput(LONG track, ReadUse use, const char* fileKind,
                                               std::string& error) {
    auto output = std::make_unique<ReadOutput>();
    const int number = facts_.TocNumber(track);
    const rip::RipTrack* entry = facts_.toc.Find(number);
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    output->sums = std::make_unique<rip::TrackChecksums>(samples, facts_.toc.IsFirstAudio(number),
                                                         facts_.toc.IsLastAudio(number));
    if (use == ReadUse::Written && PlanIndexOf(track)) {
        if (!OpenWriters(track, fileKind, *output, error)) {
            return nullptr;
        }
        output->writing = true;
    }
    ReadOutput* into = output.get();
    output->assembly = std::make_unique<rip::TrackAssembly>(
        facts_.toc, number, options_.readOffset, [into](std::span<const std::uint8_t> bytes) {
            into->sums->Update(bytes);
            into->peak.Update(bytes);
            if (into->writing) {
                into->writing = into->writer->Write(bytes);
            }
        });
    output->assembly->Begin(EdgesOfGrabs());
    return output;
}

rip::GrabOf Ripper::EdgesOfGrabs() const {
    return [this](int tocNumber) -> const rip::EdgeBytes* {
        const auto found = grabs_.find(facts_.ComponentTrackOf(tocNumber));
        return found == grabs_.end() || !found->second ? nullptr : &found->second->tap.edges();
    };
}

void Ripper::GrabNeighboursBefore(LONG track) {
    const int number = facts_.TocNumber(track);
    for (const int before : rip::NeighboursAt(facts_.toc, number, options_.readOffset).before) {
        const LONG neighbour = facts_.ComponentTrackOf(before);
        if (neighbour != 0 && neighbour != track && !tally_.cancelled) {
            Cached(neighbour);
        }
    }
}

void Ripper::EndOutput(Grab& grab) {
    if (grab.output && !grab.output->ended) {
        grab.output->assembly->End(EdgesOfGrabs(), grab.written == grab.expected);
        grab.output->ended = true;
    }
}

// An image's track leaves the image open (its tags come at FinishImage).
bool Ripper::FinishFile(ReadOutput& output, const rip::TrackReport& report, std::string* error) {
    const bool finished = output.writer->Finish();
    if (!finished || !output.writing) {
        *error = output.writer->error();
        return false;
    }
    for (std::size_t f = 0; f < output.parts.size() && f < plan_.formats.size(); ++f) {
        const auto tagged = rip::InfoOf(plan_.formats[f]).tagged;
        if (!tagged) {
            continue;
        }
        rip::TrackTags tags;
        tags.Add("ACCURATERIP", report.accurateRipResult);
        if (f < output.meters.size() && output.meters[f]) {
            AddTrackGain(tags, plan_.formats[f], *output.meters[f]);
        }
        if (!tags.comments.empty() &&
            !rip::WriteFileTags(*tagged, output.parts[f]->openPath(), tags, error)) {
            *error = VisibleText(output.parts[f]->partPath().string()) + ": " + *error;
            return false;
        }
    }
    return true;
}

} // namespace kv::tools
