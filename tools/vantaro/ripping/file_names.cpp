/*
 * Turns untrusted titles into file names and terminal text. VisibleText decodes UTF-8 and escapes
 * what a terminal could act on, while SafeFileComponent works on bytes and TrackFileBase puts the
 * track number before its result.
 */
#include "tools/vantaro/ripping/file_names.h"

#include <cstdio>

#include "tools/vantaro/ripping/utf8.h"

namespace kv::tools {
namespace {

// Most file systems take 255 bytes; keep room for "NN - " and ".wav".
constexpr std::size_t kMaxTitleBytes = 200;

bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes of the UTF-8 sequence starting at text[i]; 0 when it is not valid.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    return DecodeUtf8(text, i).length;
}

void AppendEscaped(std::string& out, unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", c);
    out += code;
}

} // namespace

std::string VisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F))) {
            AppendEscaped(visible, c); // not UTF-8, or a C0 control or DEL
            // Moves one byte only, so the bytes after a bad one are decoded afresh.
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // C1 controls are C2 80 to C2 9F, where the second byte equals the code point: C2 9B
            // is shown as \x9B.
            AppendEscaped(visible, static_cast<unsigned char>(text[i + 1])); // C1 control
            i += 2;
        } else {
            visible.append(text.substr(i, length));
            i += length;
        }
    }
    return visible;
}

std::string SafeFileComponent(std::string_view title) {
    std::string safe;
    safe.reserve(title.size());
    for (char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        // These are all ASCII, so bytes of a multi-byte character never match.
        const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                            c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe.push_back(unsafe ? '_' : ch);
    }
    const auto first = safe.find_first_not_of(". ");
    if (first == std::string::npos) {
        return {};
    }
    safe.erase(0, first);
    if (safe.size() > kMaxTitleBytes) {
        std::size_t cut = kMaxTitleBytes;
        // safe[cut] is the first byte dropped. With a two-byte character at 199 and 200, cut steps
        // back to 199 and the whole character goes.
        while (cut > 0 && IsUtf8Continuation(static_cast<unsigned char>(safe[cut]))) {
            --cut; // never split a character
        }
        safe.resize(cut);
    }
    // Done after the cut, which can leave a blank or dot at the end.
    const auto last = safe.find_last_not_of(". ");
    safe.resize(last == std::string::npos ? 0 : last + 1);
    return safe;
}

// Track 3 titled "AC/DC" gives "03 - AC_DC"; titled "..." it gives "track03".
std::string TrackFileBase(int trackNumber, std::string_view title) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", trackNumber);
    const std::string safe = SafeFileComponent(title);
    if (safe.empty()) {
        return std::string("track") + number;
    }
    return std::string(number) + " - " + safe;
}

} // namespace kv::tools
