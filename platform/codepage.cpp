// Windows-1252 <-> UTF-16 and UTF-8.
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace kv::platform {
namespace {

// 0x80-0x9F of Windows-1252; 0 marks the five codes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D). The rest of the page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char kReplacement = '?';

// The cast in the callers matters: plain char may be signed, and a negative value would miss the
// range test.
char16_t AnsiToCodeUnit(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) {
        // The range test keeps the index within 0 to 31. For example 0x80 reads entry 0 and gives
        // U+20AC, while 0x81 reads a 0 entry and becomes '?'.
        const char16_t mapped = kHigh[c - 0x80];
        return mapped != 0 ? mapped : char16_t{kReplacement};
    }
    return c;
}

// Reverses AnsiToCodeUnit by searching kHigh: U+20AC matches entry 0 and returns 0x80. The code
// points U+0080 to U+009F fail the first test and match no entry, so they become '?' instead of
// passing through as bytes with another meaning.
char CodePointToAnsi(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<char>(static_cast<unsigned char>(cp));
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == cp) {
            return static_cast<char>(static_cast<unsigned char>(0x80 + i));
        }
    }
    return kReplacement;
}

// Splits the code point into groups of six bits, with the highest bits in the lead byte. U+20AC
// takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string AnsiToWide(std::string_view ansi) {
    std::u16string wide;
    // One byte gives exactly one code unit, since the mapped values all lie below 0x10000.
    wide.reserve(ansi.size());
    for (const char c : ansi) {
        wide += AnsiToCodeUnit(static_cast<unsigned char>(c));
    }
    return wide;
}

std::string WideToAnsi(std::u16string_view wide) {
    std::string ansi;
    ansi.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        // A surrogate pair is one character and becomes one '?'; a lone
        // surrogate is unmappable as well.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // Steps over the low half here; the loop's own increment then passes the high half.
            ++i;
            ansi += kReplacement;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            ansi += kReplacement;
            continue;
        }
        ansi += CodePointToAnsi(unit);
    }
    return ansi;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    // A lower bound: bytes from 0x80 up grow to two or three bytes, and the string then
    // reallocates.
    out.reserve(ansi.size());
    for (const char c : ansi) {
        AppendUtf8(out, AnsiToCodeUnit(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string ansi;
    ansi.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Stays 0 for bytes that cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF. The
        // validity test below rejects them.
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07u;
        }
        // Checking the length first keeps the loop from reading past the end when the text stops
        // inside a sequence.
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Adds six payload bits per continuation byte. E2 82 AC starts at 0x2, becomes
                // 0x82, then 0x20AC, which is written as the byte 0x80.
                cp = (cp << 6) | (next & 0x3Fu);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        if (valid && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
            valid = false;
        }
        if (!valid) {
            // One '?' for the bad lead byte; resynchronise on the next byte.
            ansi += kReplacement;
            // Moves one byte, not the claimed length, so good text after a broken lead survives:
            // E2 41 gives "?A". A sequence cut off after E2 82 gives two '?', one for each byte.
            ++i;
            continue;
        }
        ansi += CodePointToAnsi(cp);
        i += length;
    }
    return ansi;
}

} // namespace kv::platform
