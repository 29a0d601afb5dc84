/*
 * Turns the audio part of a disc's table of contents into sector positions inside one continuous
 * image, then restates those positions in samples for a FLAC cue sheet block. LayoutOfImage runs
 * first, and CueSheetBlockOf reads its result. The layout keeps the pointers that
 * toc.AudioTracks() returned, so what they point at must outlive it.
 */
#include "tools/vantaro/ripping/image_layout.h"

#include "platform/cd_sector.h"

namespace kv::tools::rip {

ImageLayout LayoutOfImage(const RipToc& toc) {
    ImageLayout layout;
    const std::vector<const RipTrack*> audio = toc.AudioTracks();
    if (audio.empty()) {
        return layout;
    }
    // With the first audio track at sector 150 and a second one with INDEX 00 at 10000 and INDEX
    // 01 at 10150, the second gets pregapStart 9850 and start 10000.
    const std::int32_t origin = audio.front()->start;
    for (const RipTrack* entry : audio) {
        ImageTrack track;
        track.entry = entry;
        track.start = entry->start - origin;
        if (entry->pregapStart && *entry->pregapStart < entry->start) {
            // Before the image's first sample only the first track's pregap
            // can lie; no file holds it.
            if (*entry->pregapStart >= origin) {
                track.pregapStart = *entry->pregapStart - origin;
            } else {
                track.pregapOutside = entry->start - *entry->pregapStart;
            }
        }
        for (const std::int32_t index : entry->indexes) {
            track.indexes.push_back(index - origin);
        }
        layout.sectors += entry->length;
        layout.tracks.push_back(track);
    }
    return layout;
}

EmbeddedCueSheet CueSheetBlockOf(const ImageLayout& layout, const RipToc& toc) {
    constexpr std::uint64_t kSamples = platform::kSamplesPerSector;
    EmbeddedCueSheet sheet;
    sheet.mcn = toc.mcn;
    for (const ImageTrack& track : layout.tracks) {
        // A FLAC track starts at its first index point; the others count from there.
        const std::int32_t first = track.pregapStart.value_or(track.start);
        EmbeddedCueSheet::Track block;
        block.number = track.entry->number;
        // In the same example the second track's offset is 9850 sectors, its index 0 is at 0 and
        // its index 1 at 150 sectors, each times kSamples. The cast comes first so that the
        // product is made in 64 bits.
        block.offset = std::uint64_t(first) * kSamples;
        block.isrc = track.entry->isrc;
        block.preEmphasis = track.entry->preEmphasis;
        if (track.pregapStart) {
            block.indexes.push_back({0, 0});
        }
        block.indexes.push_back({1, std::uint64_t(track.start - first) * kSamples});
        int number = 2;
        for (const std::int32_t index : track.indexes) {
            block.indexes.push_back({number++, std::uint64_t(index - first) * kSamples});
        }
        sheet.tracks.push_back(block);
    }
    sheet.leadOutOffset = std::uint64_t(layout.sectors) * kSamples;
    return sheet;
}

} // namespace kv::tools::rip
