// Discs computed from a seed, sector by sector, so none needs storing.
//
// Audio is music-like and never repeats: a few enveloped partials that change
// note every quarter second, plus low-level seeded noise, all a function of
// the sample's absolute address. Passages of digital silence and passages that
// repeat earlier sectors exactly can be laid on top, for the jitter matcher's
// hard cases. Data tracks hold Mode 1 (or Mode 2) sectors with sync, header
// and seeded user data.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/disc.h"

namespace kv::sim {

struct RepeatPassage {
    SectorRange sectors;      // these sectors ...
    std::uint32_t source = 0; // ... carry the bytes of source, source + 1, ...
};

struct GeneratedDiscLayout {
    std::uint32_t seed = 1;
    // Track lengths in sectors; the tracks follow each other from LBA 0.
    std::vector<std::uint32_t> lengths;
    // Where the data tracks go: none, a first Mode 1 track in session 1, or a
    // last Mode 1 track in session 2 after the multisession gap (enhanced CD).
    enum class Data : std::uint8_t { None, First, Last } data = Data::None;
    // Sectors between the end of session 1 and the data track of session 2.
    std::uint32_t sessionGap = 11400;
    // Tracks (1-based numbers) flagged with pre-emphasis.
    std::vector<int> preEmphasis;
    // READ TRACK INFORMATION data mode reported for audio tracks (1 as many
    // drives answer for CD-DA; 0x0F "unknown" is the other common answer).
    std::uint8_t audioDataMode = 1;
    std::vector<SectorRange> silence;
    std::vector<RepeatPassage> repeats;
    // INDEX 00 of a track (1-based number): its last sectors before INDEX 01.
    // Track 1's pregap comes before it from LBA 0 (audio hidden before the
    // first track, or silence where silence= says so); a later track's lies
    // at the end of the track before it, whose length stays as given.
    std::vector<std::pair<int, std::uint32_t>> pregaps;
    // INDEX 02, 03, ... of a track, as sectors after its INDEX 01.
    std::vector<std::pair<int, std::uint32_t>> indexes;
    std::vector<std::pair<int, std::string>> isrcs;
    std::string mcn;
    // CD-Text: disc title "Generated disc", performer "KestVantaro", track
    // titles "Track NN".
    bool cdText = false;
};

// The built-in demo disc: 10 audio tracks, 40 minutes in all.
GeneratedDiscLayout DemoLayout(std::uint32_t seed = 1);

// Refuses inconsistent layouts (no track, over 99 tracks, a zero length, a
// repeat whose source is not before it ...) with the reason.
Parsed<Disc> MakeGeneratedDisc(const GeneratedDiscLayout& layout);

// The audio bytes the generator gives a sector, before silence and repeats
// (for tests that compare against an independent computation of the same).
void GenerateAudioSector(std::uint32_t seed, std::uint32_t lba, std::span<std::uint8_t, kSectorBytes> out);

} // namespace kv::sim
