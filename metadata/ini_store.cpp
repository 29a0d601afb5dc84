#include "metadata/ini_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/cddb_settings.h"
#include "metadata/cddb_http.h"
#include "metadata/disc_id.h"
#include "platform/platform.h"

namespace kv::metadata {
namespace {

constexpr std::size_t kValueBufferSize = 256; // values of 255 characters
constexpr std::size_t kEntryLineSize = 128;   // entry lines cut to 126
constexpr std::size_t kOrderCapacity = 254;
constexpr std::size_t kIniTextCapacity = 79; // artist and title taken from the file
constexpr std::string_view kTitlePrefix = "TTITLE";
constexpr std::int32_t kMaxIniTracks = 99;

RecentDiscTable& Table() {
    static RecentDiscTable table;
    return table;
}

platform::Profiles* Profiles() {
    return platform::Current().profiles;
}

const std::string& IniFile() {
    return Settings().iniFileName;
}

// A value from a server must not break its line: a CR or LF would let the
// rest of it become keys or sections of its own.
std::string SafeValue(std::string_view value) {
    std::string safe(value);
    for (char& c : safe) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return safe;
}

void Write(std::string_view section, std::string_view key, std::string_view value) {
    // Write failures (read-only file, full disk) go unnoticed by design.
    Profiles()->WriteText(IniFile(), section, key, SafeValue(value));
}

bool IsTrackNumberKey(std::string_view key) {
    if (key.empty() || key.size() > 2) {
        return false;
    }
    for (char c : key) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

RecentDiscTable& RecentDiscs() {
    return Table();
}

void ResetRecentDiscs() {
    Table() = RecentDiscTable{};
}

void RememberDisc(std::uint32_t iniDiscId, std::uint32_t cddbDiscId, std::uint32_t numTracks) {
    RecentDiscTable& table = Table();
    if (table.recentIndex == -1) {
        table.entries.fill(RecentDiscEntry{});
    }
    table.recentIndex = (table.recentIndex + 1) % static_cast<int>(kRecentDiscs);
    table.entries[static_cast<std::size_t>(table.recentIndex)] =
        RecentDiscEntry{iniDiscId, cddbDiscId, numTracks};
}

RememberedDisc FindRememberedDisc(std::string_view cddbDiscIdText) {
    const std::string text(cddbDiscIdText);
    const auto id = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    for (const RecentDiscEntry& entry : Table().entries) {
        if (entry.cddbDiscId == id) {
            return RememberedDisc{entry.iniDiscId, entry.numTracks};
        }
    }
    return RememberedDisc{};
}

RememberedDisc FindRememberedDisc(std::string_view cddbDiscIdText, std::uint32_t iniDiscId) {
    const std::string text(cddbDiscIdText);
    const auto id = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    for (const RecentDiscEntry& entry : Table().entries) {
        if (entry.cddbDiscId == id && entry.iniDiscId == iniDiscId) {
            return RememberedDisc{entry.iniDiscId, entry.numTracks};
        }
    }
    return RememberedDisc{};
}

std::string IniSectionName(std::uint32_t iniDiscId) {
    char name[16];
    std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(iniDiscId));
    return name;
}

std::int32_t IniHasEntry(std::string_view section) {
    if (Profiles() == nullptr) {
        return 0;
    }
    return Profiles()->ReadInt(IniFile(), section, "NUMTRACKS", 0);
}

int ReadIniEntry(CddbMatch& match, std::string& text, std::size_t size) {
    platform::Profiles* profiles = Profiles();
    if (profiles == nullptr) {
        return kStatusFailed;
    }
    const std::string section = match.discIdText;
    const std::int32_t numTracks = profiles->ReadInt(IniFile(), section, "NUMTRACKS", 0);
    if (numTracks == 0) {
        return kStatusFailed;
    }
    match.genre = "rock"; // the file keeps no genre
    match.exact = 1;
    match.artist =
        profiles->ReadText(IniFile(), section, "ARTIST", "", kValueBufferSize).substr(0, kIniTextCapacity);
    match.title =
        profiles->ReadText(IniFile(), section, "TITLE", "", kValueBufferSize).substr(0, kIniTextCapacity);

    text.clear();
    std::size_t room = size;
    const std::string dtitle = "DTITLE=" + match.artist + " / " + match.title + "\r\n";
    if (dtitle.size() < size) {
        text = dtitle;
        room = size - dtitle.size();
    }
    // A disc has at most 99 tracks; a damaged NUMTRACKS asks for no more.
    const std::int32_t tracks = std::min(numTracks, kMaxIniTracks);
    for (std::int32_t i = 0; i < tracks; ++i) {
        const std::string key = std::to_string(i);
        const std::string fallback = "Track " + std::to_string(i + 1);
        const std::string value = profiles->ReadText(IniFile(), section, key, fallback, kValueBufferSize);
        const std::string line = "TTITLE" + key + "=" + value + "\r\n";
        // The second test only matters for the long numbers of a file that
        // claims more than 99 tracks: the text must stay below size.
        if (room <= value.size() + 12 || line.size() >= room) {
            break;
        }
        text += line;
        room -= line.size();
    }
    return kStatusOk;
}

void WriteIniEntry(const CddbMatch& match, std::string_view entryText) {
    if (Profiles() == nullptr) {
        return;
    }
    // The disc of the lookup that registered last: another disc of the same
    // CDDB identifier keeps its own section.
    const RecentDiscTable& table = Table();
    if (table.recentIndex < 0) {
        return;
    }
    const std::uint32_t current = table.entries[static_cast<std::size_t>(table.recentIndex)].iniDiscId;
    const RememberedDisc disc = FindRememberedDisc(match.discIdText, current);
    if (disc.iniDiscId == 0) {
        return;
    }
    const std::string section = IniSectionName(disc.iniDiscId);
    Write(section, "artist", match.artist);
    Write(section, "title", match.title);
    Write(section, "numtracks", std::to_string(static_cast<std::int32_t>(disc.numTracks)));

    // Values of the same key join in line order; each key is written once.
    std::vector<std::pair<std::string, std::string>> titles;
    std::string order;
    std::string_view cursor = entryText;
    std::string line;
    while (!cursor.empty()) {
        line.clear();
        ReadReplyLine(cursor, line, kEntryLineSize);
        if (!line.starts_with(kTitlePrefix) || line.size() <= kTitlePrefix.size()) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(kTitlePrefix.size(), equals - kTitlePrefix.size());
        if (!IsTrackNumberKey(key)) {
            continue; // only track numbers become keys
        }
        const std::string value = line.substr(equals + 1);
        auto it = std::find_if(titles.begin(), titles.end(), [&](const auto& t) { return t.first == key; });
        if (it != titles.end()) {
            it->second += value;
            continue;
        }
        titles.emplace_back(key, value);
        if (order.size() + key.size() + 1 <= kOrderCapacity) {
            order += key;
            order += ' ';
        }
    }
    for (const auto& [key, value] : titles) {
        Write(section, key, value);
    }
    Write(section, "order", order);
}

} // namespace kv::metadata
