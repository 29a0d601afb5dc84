/*
 * Builds one DiscFacts for the disc in the drive by joining what the component reports with what
 * the drive itself answers. The component's audio lengths are collected first and laid over the
 * TOC read from the drive, or chained into a table of their own when that TOC is empty. That merge
 * also fills tocNumbers, the bridge between the two track numberings, which the CDDB titles need
 * and so are read after it. The ids are computed from the finished table.
 */
#include "tools/vantaro/host/disc_facts.h"

#include <algorithm>
#include <cstdio>

#include "platform/cd_sector.h"
#include "tools/vantaro/host/disc_structure.h"
#include "tools/vantaro/host/session_helpers.h"
#include "tools/vantaro/host/toc_reader.h"
#include "tools/vantaro/ripping/musicbrainz_id.h"

namespace kv::tools {
using namespace kv::automation;
using component::IVantaro2;

// With tocNumbers {2, 3}, TOC track 3 is the component's track 2, and TOC track 1 gives 0.
LONG DiscFacts::ComponentTrackOf(int tocNumber) const {
    for (std::size_t i = 0; i < tocNumbers.size(); ++i) {
        if (tocNumbers[i] == tocNumber) {
            return static_cast<LONG>(i + 1);
        }
    }
    return 0;
}

rip::DiscTexts ReadCddbTexts(IVantaro2& v, const std::vector<int>& tocNumbers) {
    rip::DiscTexts texts;
    texts.artist = GetText(v, &IVantaro2::get_cddbInfoArtist);
    texts.album = GetText(v, &IVantaro2::get_cddbInfoAlbum);
    texts.category = GetText(v, &IVantaro2::get_cddbInfoGenre);
    int highest = 0;
    for (const int number : tocNumbers) {
        highest = std::max(highest, number);
    }
    // Sized by the highest TOC number, not the count, so a data track keeps an empty title: {2, 3}
    // gives three titles, the first empty.
    texts.titles.resize(static_cast<std::size_t>(highest));
    for (std::size_t i = 0; i < tocNumbers.size(); ++i) {
        texts.titles[static_cast<std::size_t>(tocNumbers[i] - 1)] =
            TrackTitle(v, true, static_cast<LONG>(i + 1));
    }
    return texts;
}

DiscFacts GatherDiscFacts(IVantaro2& v, bool haveTexts) {
    DiscFacts facts;
    LONG audioCount = 0;
    v.get_trackCount(&audioCount);
    std::vector<std::int32_t> audioLengths;
    for (LONG t = 1; t <= audioCount; ++t) {
        LONG samples = 0;
        v.put_trackNum(t);
        v.get_trackSamples(&samples);
        // Samples become whole sectors here, the unit of every length and start in the TOC.
        audioLengths.push_back(samples / platform::kSamplesPerSector);
    }
    const std::string letter = GetText(v, &IVantaro2::get_driveLetter);
    const rip::RipToc toc = ReadDiscToc(letter.empty() ? 0 : letter[0]);
    std::size_t ordinal = 0;
    for (const rip::RipTrack& track : toc.tracks) {
        rip::RipTrack entry = track;
        // The component's length of an audio track is the one it rips: it
        // leaves out the gap before a second session's data track.
        if (entry.audio && ordinal < audioLengths.size()) {
            // The ordinal moves only on audio tracks, so the component's lengths pair with them in
            // order, whatever data tracks lie between.
            entry.length = audioLengths[ordinal++];
            facts.tocNumbers.push_back(entry.number);
        }
        facts.toc.tracks.push_back(entry);
        // Taken from the drive's own length, not the shortened entry, so the lead-out stays where
        // the disc has it; the last track's value remains.
        facts.toc.leadOut = track.start + track.length;
    }
    if (toc.tracks.empty()) {
        // No table of our own: the component's audio tracks, end to end.
        std::int32_t start = 0;
        for (std::size_t i = 0; i < audioLengths.size(); ++i) {
            facts.toc.tracks.push_back(
                {static_cast<int>(i + 1), start, audioLengths[i], true, false, {}, {}, {}, false, false});
            facts.tocNumbers.push_back(static_cast<int>(i + 1));
            start += audioLengths[i];
        }
        // Lengths 1000 and 2000 give starts 0 and 1000 and a lead-out of 3000.
        facts.toc.leadOut = start;
    }
    std::vector<std::string> structureErrors;
    // Letter 0 opens no drive, and the TOC then stays as it is.
    AddDiscStructure(letter.empty() ? 0 : letter[0], facts.toc, structureErrors);
    PrintStructureErrors(structureErrors);
    LONG cddbId = 0;
    v.get_cdID(&cddbId);
    char hex[12];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(cddbId));
    facts.ids.cddb = hex;
    facts.ids.musicBrainz = rip::MusicBrainzDiscId(facts.toc);
    facts.accurateRipId = rip::ComputeAccurateRipId(facts.toc, static_cast<std::uint32_t>(cddbId));
    facts.ids.accurateRip = facts.accurateRipId.Text();
    if (haveTexts) {
        facts.texts = ReadCddbTexts(v, facts.tocNumbers);
    }
    return facts;
}

} // namespace kv::tools
