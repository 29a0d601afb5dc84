/*
 * Reads and edits INI text kept in files. ReadInt and ReadText go through Lookup, which parses a
 * file into a ProfileIndex and keeps the last one under cacheMutex_ until the file's stamp
 * changes. WriteText checks its arguments and passes SetProfileValue to Update, which reads, edits
 * and replaces the file under a file lock. Writes do not touch the cache; the next Lookup notices
 * the new stamp and parses again.
 */
#include "platform/linux/profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace kv::platform {
namespace {

// 16 MiB, for reading and writing alike: a larger file reads as if it had no entries, and Update
// refuses to change it.
constexpr std::size_t kMaxProfileBytes = 16u << 20;

// '\r' counts as a blank, so lines ending in CRLF give the same names and values as lines ending
// in LF.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The size check comes first because std::equal reads as many characters from b as a has. The
// casts matter too: tolower is undefined for a negative char, which bytes above 0x7F can be.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// In "a=1\r\nb" the first line has begin 0, end 4 and next 5: the '\r' belongs to the content. The
// last line, without a newline, has end and next both at 6, the text's size, which ends the loop
// in ForEachLine.
struct Line {
    std::size_t begin = 0; // offset of the first character
    std::size_t end = 0;   // offset past the content, before "\n"
    std::size_t next = 0;  // offset of the following line
};

// Calls visit(line) for each line in order until it answers false; no table
// of lines is built, so a file of millions of blank lines costs no memory.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const Line line{at, end, newline == std::string_view::npos ? text.size() : newline + 1};
        if (!visit(line)) {
            return;
        }
        at = line.next;
    }
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// "[name]" -> name; nullopt for a line that is no section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    // Without a ']' the rest of the line is the name; with one, what follows it is ignored, so "[
    // Disc ] x" gives "Disc".
    return Trim(line.substr(0, line.find(']')));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c". This is why
// WriteText refuses a key holding '='.
std::optional<KeyLine> KeyOf(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

// Scans the text directly and stops at the first match or at the next header after the matching
// section. Keys before the first header belong to no section and are not found. The value is
// copied, so it may outlive the text.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    bool inSection = false;
    bool seen = false;
    std::optional<std::string> found;
    ForEachLine(text, [&](const Line& line) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        if (const auto name = SectionOf(content)) {
            if (seen) {
                return false; // only the first matching section counts
            }
            inSection = SameName(*name, section);
            seen = inSection;
            return true;
        }
        if (inSection) {
            if (const auto entry = KeyOf(content); entry && SameName(entry->key, key)) {
                found = std::string(entry->value);
                return false;
            }
        }
        return true;
    });
    return found;
}

// Gives the same answers as FindProfileValue for many keys at the cost of one pass, except that
// long values are cut to kMaxIndexedValue. The pointer to the current section stays valid while
// others are added, because std::map does not move its elements.
ProfileIndex IndexProfile(std::string_view text) {
    ProfileIndex index;
    ProfileIndex::Keys* current = nullptr;
    ForEachLine(text, [&](const Line& line) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        if (const auto name = SectionOf(content)) {
            // A later section of the same name is not read (as FindProfileValue).
            const auto [it, added] = index.sections.try_emplace(Lower(*name));
            current = added ? &it->second : nullptr;
            return true;
        }
        if (current != nullptr) {
            if (const auto entry = KeyOf(content)) {
                // try_emplace leaves an existing entry alone, so the first of two equal keys wins.
                current->try_emplace(Lower(entry->key), entry->value.substr(0, kMaxIndexedValue));
            }
        }
        return true;
    });
    return index;
}

// Both names are lowered to match the stored form. The result points into the index and is valid
// only while the index lives unchanged, so Lookup copies it before releasing its lock.
const std::string* ProfileIndex::Find(std::string_view section, std::string_view key) const {
    const auto keys = sections.find(Lower(section));
    if (keys == sections.end()) {
        return nullptr;
    }
    const auto value = keys->second.find(Lower(key));
    return value == keys->second.end() ? nullptr : &value->second;
}

// One pass either replaces the key's line or finds where a new one goes. Adding y=2 to section A
// of "[A]\nx=1\n\n[B]\n" moves insertAt from 4, after the header, to 8, after "x=1"; the blank
// line does not move it and "[B]" ends the search. The result is "[A]\nx=1\ny=2\n\n[B]\n".
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
    // One CRLF anywhere in the text makes added lines end in CRLF; a text without one, or an empty
    // text, gets LF.
    const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string entry(key);
    entry += '=';
    entry += value;
    std::optional<std::size_t> insertAt; // inside the matching section
    std::optional<std::string> replaced;
    ForEachLine(text, [&](const Line& line) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        if (const auto name = SectionOf(content)) {
            if (insertAt) {
                return false; // end of the matching section
            }
            if (SameName(*name, section)) {
                insertAt = line.next;
            }
            return true;
        }
        if (!insertAt) {
            return true;
        }
        if (const auto found = KeyOf(content); found && SameName(found->key, key)) {
            // The line's content includes its '\r', which the new entry would drop; putting it
            // back keeps that line's own ending even in a file of mixed endings.
            const bool carriageReturn = line.end > line.begin && text[line.end - 1] == '\r';
            std::string out(text.substr(0, line.begin));
            out += entry;
            if (carriageReturn) {
                out += '\r';
            }
            out += text.substr(line.end);
            replaced = std::move(out);
            return false;
        }
        // Blank lines do not advance the position, so a new key joins the section's last entry
        // instead of landing after the gap before the next header.
        if (!Trim(content).empty()) {
            insertAt = line.next;
        }
        return true;
    });
    if (replaced) {
        return std::move(*replaced);
    }
    std::string out;
    if (insertAt) {
        out = std::string(text.substr(0, *insertAt));
        // When the section ends the file without a newline, the new entry would otherwise be glued
        // to the last line.
        if (!out.empty() && out.back() != '\n') {
            out += eol;
        }
        out += entry;
        out += eol;
        out += text.substr(*insertAt);
        return out;
    }
    out = std::string(text);
    if (!out.empty() && out.back() != '\n') {
        out += eol;
    }
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += entry;
    out += eol;
    return out;
}

IniProfiles::IniProfiles(std::filesystem::path windowsDirectory) : directory_(std::move(windowsDirectory)) {}

// An empty variable counts as unset. Without a usable HOME the path starts at /tmp.
std::filesystem::path IniProfiles::DefaultWindowsDirectory() {
    if (const char* configured = std::getenv("KV_WINDOWS_DIR");
        configured != nullptr && *configured != '\0') {
        return configured;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "share" /
           "kestvantaro" / "windows";
}

std::filesystem::path IniProfiles::PathOf(std::string_view file) const {
    if (file.find('/') != std::string_view::npos) {
        return std::filesystem::path(std::string(file));
    }
    return directory_ / std::string(file);
}

std::optional<std::string> IniProfiles::Lookup(std::string_view file, std::string_view section,
                                               std::string_view key) {
    if (file.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path path = PathOf(file);
    std::lock_guard lock(cacheMutex_);
    // The stamp is taken before the text is read. If the file is replaced in between, the newer
    // text is cached under the older stamp, so the next lookup sees a difference and reads again;
    // the other order could keep old text under a new stamp.
    const CacheStamp stamp = CacheStampOf(path);
    if (!cache_ || cache_->path != path || !(cache_->stamp == stamp)) {
        // Read and parsed once for as long as the file stays the same: a
        // lookup asks for dozens of keys.
        std::string text;
        cache_.reset();
        if (!stamp.exists) {
            return std::nullopt;
        }
        const ReadOutcome outcome = Load(path, text);
        if (outcome == ReadOutcome::TooLarge || outcome == ReadOutcome::Failed) {
            // Said once for this version of the file, then read as empty:
            // otherwise the lookup would only find "no texts" and never say why.
            ReportFileNotice(path.string() +
                             (outcome == ReadOutcome::TooLarge
                                  ? ": too large to read (over " + std::to_string(kMaxProfileBytes >> 20) +
                                        " MiB); its entries are not used"
                                  : ": cannot be read; its entries are not used"));
        }
        // A failed read is cached too, as an empty index, so the notice above is not repeated
        // until the stamp changes or another file takes the single cache slot.
        cache_ = Cached{path, stamp, outcome == ReadOutcome::Ok ? IndexProfile(text) : ProfileIndex{}};
    }
    const std::string* value = cache_->index.Find(section, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// stat follows symbolic links, so the stamp describes the target and changes when the target does.
// A failed stat, whatever its reason, leaves exists false, and Lookup then treats the file as
// missing.
IniProfiles::CacheStamp IniProfiles::CacheStampOf(const std::filesystem::path& path) {
    CacheStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = static_cast<std::uint64_t>(info.st_size);
        stamp.seconds = info.st_mtim.tv_sec;
        stamp.nanoseconds = info.st_mtim.tv_nsec;
    }
    return stamp;
}

std::int32_t IniProfiles::ReadInt(std::string_view file, std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) {
    const auto value = Lookup(file, section, key);
    if (!value) {
        return defaultValue;
    }
    std::string_view digits(*value);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            break;
        }
        // Capping at 2^32 after each digit keeps the product far inside 64 bits however long the
        // value is, yet stays beyond the 32-bit range so that the clamp below still applies:
        // "99999999999" stops at 4294967296 and returns 2147483647, and with a '-' it returns
        // -2147483648.
        number = std::min<std::int64_t>(number * 10 + (c - '0'), std::int64_t{1} << 32);
    }
    if (negative) {
        number = -number;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        number, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The capacity counts a place for a terminator, so at most capacity - 1 bytes come back: "Hello!"
// with capacity 5 gives "Hell". The default is cut the same way. Zero is answered first, since
// capacity - 1 would wrap around.
std::string IniProfiles::ReadText(std::string_view file, std::string_view section, std::string_view key,
                                  std::string_view defaultValue, std::size_t capacity) {
    const auto value = Lookup(file, section, key);
    std::string text = value ? *value : std::string(defaultValue);
    if (capacity == 0) {
        return {};
    }
    if (text.size() > capacity - 1) {
        text.resize(capacity - 1);
    }
    return text;
}

bool IniProfiles::WriteText(std::string_view file, std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::string_view trimmedKey = Trim(key);
    // These characters would change how the file reads back: a line break would start a new line,
    // a ']' would end the section name early, and a key starting with '[' would be taken for a
    // header. The value is written untrimmed, but readers trim it, so blanks around it do not
    // survive a round trip.
    if (file.empty() || Trim(section).empty() || section.find(']') != std::string_view::npos ||
        HasLineBreak(section) || trimmedKey.empty() || trimmedKey.front() == '[' ||
        trimmedKey.front() == ';' || key.find('=') != std::string_view::npos || HasLineBreak(key) ||
        HasLineBreak(value)) {
        return false;
    }
    return Update(PathOf(file), [&](std::string_view text) {
        return SetProfileValue(text, Trim(section), trimmedKey, value);
    });
}

ReadOutcome IniProfiles::Load(const std::filesystem::path& path, std::string& text) {
    return ReadWholeFile(path, kMaxProfileBytes, text);
}

bool IniProfiles::Update(const std::filesystem::path& path,
                         const std::function<std::string(std::string_view)>& edit) {
    std::error_code error;
    if (path.has_parent_path()) {
        // The error is not examined here; the outcome rests on the lock and the write below.
        std::filesystem::create_directories(path.parent_path(), error);
    }
    // Read, edit and replace under the lock, so that two writers never
    // start from the same old text and one of them lose its section.
    FileLock lock(path);
    if (!lock.locked()) {
        return false;
    }
    std::string text;
    const ReadOutcome outcome = ReadWholeFile(path, kMaxProfileBytes, text);
    // A missing file is fine: the edit then starts from empty text, and the write creates the
    // file.
    if (outcome != ReadOutcome::Ok && outcome != ReadOutcome::Missing) {
        return false; // never replace a file we could not read whole
    }
    return WriteFileAtomically(path, edit(text), rename_);
}

} // namespace kv::platform
