#include <algorithm>

#include "tools/vantaro/host/ripper.h"
#include "tools/vantaro/ripping/encoder_thread.h"
#include "tools/vantaro/ripping/file_names.h"
#include "tools/vantaro/ripping/file_tags.h"
#include "tools/vantaro/ripping/writer_stages.h"

// The output step: where a read's audio goes while the component grabs it.
// The bytes pass once, in memory: read offset applied (the neighbours'
// pieces from their grabs' edges), checksummed, and for a written read
// handed to the writer chain in front of its hidden part file.
namespace kv::tools {
namespace fs = std::filesystem;
using automation::LONG;

namespace {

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

} // namespace

std::optional<std::size_t> Ripper::PlanIndexOf(LONG track) const {
    const auto found = std::find(tracks_.begin(), tracks_.end(), static_cast<int>(track));
    if (found == tracks_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - tracks_.begin());
}

std::unique_ptr<TrackFile> Ripper::CreatePart(std::size_t index, int number, const char* kind,
                                              std::string& error) const {
    const fs::path name(plan_.names[index]);
    return TrackFile::Create(plan_.folder / name.parent_path(), name.filename().string(), number,
                             rip::FileExtension(options_.format), error, kind);
}

// The file of the format, tagged with all that is known before the audio;
// the tags known only after it come in FinishFile.
std::unique_ptr<rip::TrackWriter> Ripper::CreateWriter(LONG track, TrackFile& part, rip::LoudnessMeter* meter,
                                                       std::string& error) const {
    rip::TrackReport known;
    known.number = facts_.TocNumber(track);
    const rip::RipTrack* entry = facts_.toc.Find(known.number);
    rip::RipReport tagSource;
    tagSource.toc = facts_.toc;
    tagSource.ids = facts_.ids;
    tagSource.texts = facts_.texts;
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    auto writer = rip::OpenTrackWriter(options_.format, part.openPath(), rip::TagsOfTrack(tagSource, known),
                                       samples, options_.encoder, &error);
    if (!writer) {
        error = "cannot write " + part.partPath().string() + ": " + error;
        return nullptr;
    }
    // The checksums are of the disc's audio; only the file is filtered.
    return StagesInFront(std::move(writer), rip::InfoOf(options_.format).tagged.has_value(), meter,
                         options_.deemphasis && entry->preEmphasis);
}

std::unique_ptr<ReadOutput> Ripper::OpenOutput(LONG track, ReadUse use, const char* fileKind,
                                               std::string& error) {
    auto output = std::make_unique<ReadOutput>();
    const int number = facts_.TocNumber(track);
    const rip::RipTrack* entry = facts_.toc.Find(number);
    const std::uint64_t samples = std::uint64_t(entry->length) * rip::kSamplesPerSector;
    output->sums = std::make_unique<rip::TrackChecksums>(samples, facts_.toc.IsFirstAudio(number),
                                                         facts_.toc.IsLastAudio(number));
    const auto index = PlanIndexOf(track);
    if (use == ReadUse::Written && index) {
        output->part = CreatePart(*index, static_cast<int>(track), fileKind, error);
        if (!output->part) {
            error = "cannot create " + error;
            return nullptr;
        }
        output->meter = MeterForTrack();
        output->writer = CreateWriter(track, *output->part, output->meter.get(), error);
        if (!output->writer) {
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

bool Ripper::FinishFile(ReadOutput& output, const rip::TrackReport& report, std::string* error) {
    const bool finished = output.writer->Finish();
    if (!finished || !output.writing) {
        *error = output.writer->error();
        return false;
    }
    const auto tagged = rip::InfoOf(options_.format).tagged;
    if (!tagged) {
        return true;
    }
    rip::TrackTags tags;
    tags.Add("ACCURATERIP", report.accurateRipResult);
    if (output.meter) {
        AddTrackGain(tags, *output.meter);
    }
    return tags.comments.empty() || rip::WriteFileTags(*tagged, output.part->openPath(), tags, error);
}

} // namespace kv::tools
