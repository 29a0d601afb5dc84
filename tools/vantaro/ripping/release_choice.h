// Which MusicBrainz release, and which of its media, a disc is: the one the
// user names (--release MBID), else among the releases of a country
// (--country XX) or all, the medium that carries the disc's id and whose
// track count and lengths fit the disc best. The other releases are kept so
// the program can print them for the user to choose.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vantaro/ripping/musicbrainz_answer.h"

namespace kv::tools::rip {

struct MbDisc {
    std::string discId;
    std::vector<std::int32_t> trackSectors; // the audio tracks' lengths
};

struct ReleasePreference {
    std::string releaseId; // --release
    std::string country;   // --country
};

struct ReleasePick {
    const MbRelease* release = nullptr; // none: no release fits, line says why
    std::size_t medium = 0;             // index into release->media
    std::vector<const MbRelease*> others;
    std::string line; // how the release was chosen, or why none was
};

ReleasePick ChooseRelease(const std::vector<MbRelease>& releases, const MbDisc& disc,
                          const ReleasePreference& preference);

// One line for the list of releases: title, date, country, label, catalog
// number, barcode and id, the unknown ones left out.
std::string DescribeRelease(const MbRelease& release);

} // namespace kv::tools::rip
