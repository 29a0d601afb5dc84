/*
 * Builds a track's relative path from a template with fields in braces. ExpandNameTemplate first
 * expands the whole template into one string, then splits it at '/' and cleans each folder level
 * with SafeNameText. Field values go through SafeNameText before they are inserted, so a '/'
 * inside a value cannot add a folder; only one in the template can. Errors in the template, or a
 * path that comes out empty, give nullopt and a reason.
 */
#include "tools/vantaro/ripping/name_template.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "tools/vantaro/ripping/utf8.h"

namespace kv::tools::rip {
namespace {

// Removing dots at both ends turns "." and ".." into an empty text, which the path assembly relies
// on to drop them.
std::string Trim(std::string text) {
    std::size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '.')) {
        ++b;
    }
    std::size_t e = text.size();
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '.')) {
        --e;
    }
    return text.substr(b, e - b);
}

// '/' and what the file systems of other systems refuse, replaced as the
// default names replace them.
bool IsRefusedByFileSystems(char c) {
    constexpr std::string_view kRefused = "/\\:*?\"<>|";
    return kRefused.find(c) != std::string_view::npos;
}

// A disc number of 0 or less means unknown and gives no text.
std::string DiscNumberText(int n) {
    return n > 0 ? std::to_string(n) : std::string();
}

// The text of a field other than {nn} and {n}; nullopt for an unknown name.
std::optional<std::string> FieldText(std::string_view name, const NameFields& fields) {
    // A known field without a value gives an empty text, not nullopt, so it does not fail the
    // template. The year is the first four characters of the date: "2001-05-14" gives "2001".
    const std::pair<std::string_view, std::string> texts[] = {
        {"artist", fields.artist},
        {"album", fields.album},
        {"title", fields.title},
        {"ext", fields.extension},
        {"albumartist", fields.albumArtist},
        {"year", fields.date.substr(0, 4)},
        {"date", fields.date},
        {"disc", DiscNumberText(fields.disc)},
        {"discs", DiscNumberText(fields.discs)},
        {"label", fields.label},
        {"catalog", fields.catalog},
        {"genre", fields.genre},
        {"mbid", fields.releaseId},
    };
    for (const auto& [field, text] : texts) {
        if (field == name) {
            return SafeNameText(text);
        }
    }
    return std::nullopt;
}

} // namespace

// Replaces refused characters and broken bytes, removes control characters and trims: "AC/DC."
// becomes "AC_DC". The result may be empty. Multi-byte characters are copied whole, so the tests
// for single bytes see only their first byte.
std::string SafeNameText(std::string_view text) {
    std::string safe;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            ++i; // control characters are removed
            continue;
        }
        if (IsRefusedByFileSystems(static_cast<char>(b))) {
            safe += '_';
            ++i;
            continue;
        }
        const std::size_t n = DecodeUtf8(text, i).length;
        if (n == 0) {
            safe += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, is kept.
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2; // C1 control characters are removed too
            continue;
        }
        safe.append(text.substr(i, n));
        i += n;
    }
    return Trim(std::move(safe));
}

std::optional<std::string> ExpandNameTemplate(std::string_view templ, const NameFields& fields,
                                              std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    if (templ.empty()) {
        // The title is judged after cleaning, so one like "..." counts as untitled.
        templ = SafeNameText(fields.title).empty() ? kUntitledTemplate : kDefaultTemplate;
    }
    // Twelve bytes hold the longest int, 11 characters with its sign, and the final zero. Track 7
    // gives "07", track 100 gives "100".
    char nn[12];
    std::snprintf(nn, sizeof nn, "%02d", fields.number);
    std::string expanded;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char c = templ[i];
        // Doubled braces are tested before single ones, so "{{nn}}" gives the literal text "{nn}".
        if (c == '{' && i + 1 < templ.size() && templ[i + 1] == '{') {
            expanded += '{';
            ++i;
            continue;
        }
        if (c == '}' && i + 1 < templ.size() && templ[i + 1] == '}') {
            expanded += '}';
            ++i;
            continue;
        }
        if (c == '}') {
            return fail("unmatched '}' in the name template");
        }
        if (c != '{') {
            // Literal text: made safe like a field, '/' kept as the folder separator.
            expanded += c;
            continue;
        }
        const std::size_t close = templ.find('}', i);
        if (close == std::string_view::npos) {
            return fail("unclosed '{' in the name template");
        }
        const std::string_view name = templ.substr(i + 1, close - i - 1);
        // Continues after the closing brace. The inserted value is not scanned again, so braces in
        // a title stay plain text.
        i = close;
        if (name == "nn") {
            expanded += nn;
        } else if (name == "n") {
            expanded += std::to_string(fields.number);
        } else if (const auto text = FieldText(name, fields)) {
            expanded += *text;
        } else {
            return fail("unknown field {" + std::string(name) + "} in the name template");
        }
    }
    // Each folder level made safe on its own; nothing may climb out.
    std::string path;
    std::size_t start = 0;
    // Runs with <= so that an empty string or a trailing '/' ends in one empty part, which is
    // dropped like the others: "/../a//b/" gives "a/b". A level whose fields are all empty
    // disappears the same way, and the path cannot start with '/'.
    while (start <= expanded.size()) {
        std::size_t slash = expanded.find('/', start);
        if (slash == std::string::npos) {
            slash = expanded.size();
        }
        const std::string part = SafeNameText(std::string_view(expanded).substr(start, slash - start));
        if (!part.empty()) {
            path += (path.empty() ? "" : "/") + part;
        }
        start = slash + 1;
    }
    if (path.empty()) {
        return fail("the name template gives an empty name");
    }
    return path;
}

} // namespace kv::tools::rip
