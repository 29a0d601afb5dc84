// The local store of disc texts: one cdplayer.ini section per disc, named
// after the disc's cdplayer.ini number in "%X" form. Entries read from the
// server carry only a CDDB identifier, so a process-wide table of recent
// lookups links those identifiers to the number of the disc in the drive.
//
// Whatever a server sends reaches the file only as values of the keys the
// store writes ("artist", "title", "numtracks", track numbers, "order"),
// and never with a line break in it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/cddb_reply.h"

namespace kv::metadata {

struct RecentDiscEntry {
    std::uint32_t iniDiscId = 0;
    std::uint32_t cddbDiscId = 0;
    std::uint32_t numTracks = 0;
};

inline constexpr std::size_t kRecentDiscs = 20;

struct RecentDiscTable {
    std::array<RecentDiscEntry, kRecentDiscs> entries{};
    int recentIndex = -1; // the entry written last
};

// The process-wide table.
RecentDiscTable& RecentDiscs();
void ResetRecentDiscs();

void RememberDisc(std::uint32_t iniDiscId, std::uint32_t cddbDiscId, std::uint32_t numTracks);

struct RememberedDisc {
    std::uint32_t iniDiscId = 0; // 0: not in the table
    std::uint32_t numTracks = 0;
};
// The identifier is read as strtoul reads base 16.
RememberedDisc FindRememberedDisc(std::string_view cddbDiscIdText);
// The same, for the entry that also names the cdplayer.ini number iniDiscId.
RememberedDisc FindRememberedDisc(std::string_view cddbDiscIdText, std::uint32_t iniDiscId);

// "%X" form of a cdplayer.ini number: the section name.
std::string IniSectionName(std::uint32_t iniDiscId);

// The section's NUMTRACKS; 0 when the file, section or key is missing.
std::int32_t IniHasEntry(std::string_view section);

// Builds a CDDB-like entry text (DTITLE and TTITLE lines) of less than size
// characters from the section named by match.discIdText; fills the match's
// genre ("rock"), artist, title and exact. kStatusOk, or kStatusFailed when
// the disc is not in the store.
int ReadIniEntry(CddbMatch& match, std::string& text, std::size_t size);

// Stores an entry read from the server in the section of the disc of the
// latest lookup, when the recent-disc table links the match's identifier to
// that disc; nothing otherwise.
void WriteIniEntry(const CddbMatch& match, std::string_view entryText);

} // namespace kv::metadata
