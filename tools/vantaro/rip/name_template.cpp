/*
 * Turns a naming template such as "{artist}/{nn} {title}" into a relative path. ExpandNameTemplate
 * copies literal text and fills in the fields; FieldText passes each value through SafeNameText
 * first, so a '/' inside a title becomes '_' and cannot open a folder. The expanded string is then
 * split at the '/' that came from the template, each part is cleaned again, and the non-empty
 * parts are joined. A faulty template gives nullopt and a reason.
 */
#include "tools/vantaro/rip/name_template.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace kv::tools::rip {
namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = b & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        cp = cp << 6 | (c & 0x3Fu);
    }
    // A value below min was written with more bytes than it needs: C0 AF decodes to 0x2F, under
    // 0x80, and is refused. Surrogates and values past U+10FFFF are not valid UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Strips spaces and dots from both ends but keeps inner ones: "..a.b. " becomes "a.b". A text of
// nothing else, such as "..", comes back empty, and ExpandNameTemplate then drops that folder
// level.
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

// Zero or less counts as no number, so the field expands to nothing rather than to "0".
std::string DiscNumberText(int n) {
    return n > 0 ? std::to_string(n) : std::string();
}

// The text of a field other than {nn} and {n}; nullopt for an unknown name.
std::optional<std::string> FieldText(std::string_view name, const NameFields& fields) {
    // The year is the first four characters of the date, "1997" from "1997-05-20"; a shorter or
    // empty date is taken whole.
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
            // A known field without a value gives an empty string, not nullopt, which keeps it
            // apart from an unknown name.
            return SafeNameText(text);
        }
    }
    return std::nullopt;
}

} // namespace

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
        // On a bad sequence only one byte is skipped, so decoding resumes at the next: E2 82 41
        // gives two U+FFFD and then 'A'.
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            safe += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2; // C1 control characters are removed too
            continue;
        }
        safe.append(text.substr(i, n));
        i += n;
    }
    // Trimming comes last because removing control characters can leave a space or dot at either
    // end.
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
        // The title is tested in its cleaned form, so one made only of dots or spaces also selects
        // the untitled template.
        templ = SafeNameText(fields.title).empty() ? kUntitledTemplate : kDefaultTemplate;
    }
    // Twelve bytes hold the longest int, "-2147483648", and its terminator. Track 7 gives "07",
    // track 100 gives "100".
    char nn[12];
    std::snprintf(nn, sizeof nn, "%02d", fields.number);
    std::string expanded;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char c = templ[i];
        // Doubled braces must be tested before single ones: "{{n}}" yields the literal "{n}", not
        // the track number.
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
    // The bound includes the end so that the last part is handled, even an empty one. "/a//b/"
    // gives "a/b": empty parts vanish, and with them a leading slash.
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
