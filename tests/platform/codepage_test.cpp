/*
 * Checks the conversions between Windows-1252, UTF-16 and UTF-8, first over single codes, then
 * over fixed samples, then over input with no valid translation. The failure cases pin down how
 * many question marks come out, not just that one does.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace kv::platform {
namespace {

TEST(Codepage, EveryDefinedAnsiCodeRoundTripsThroughWide) {
    for (int code = 1; code < 256; ++code) {
        // These five bytes have no character in the code page and widen to '?', so they cannot
        // come back unchanged.
        if (code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
            continue;
        }
        const std::string ansi(1, static_cast<char>(code));
        const std::u16string wide = AnsiToWide(ansi);
        ASSERT_EQ(wide.size(), 1u) << code;
        EXPECT_EQ(WideToAnsi(wide), ansi) << code;
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi) << code;
    }
}

TEST(Codepage, HighRangeMapsToTheWindowsCharacters) {
    // Values from the published Windows-1252 table.
    const struct {
        unsigned char ansi;
        char16_t wide;
    } cases[] = {{0x80, u'\u20AC'}, {0x8A, u'\u0160'}, {0x92, u'\u2019'}, {0x96, u'\u2013'},
                 {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'}};
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiToWide(std::string(1, static_cast<char>(c.ansi))), std::u16string(1, c.wide))
            << int(c.ansi);
    }
    // The e-acute takes two UTF-8 bytes and the euro sign three, so both sequence lengths are
    // covered.
    EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(Codepage, UndefinedAndUnmappableBecomeQuestionMarks) {
    EXPECT_EQ(AnsiToWide("\x81\x8D\x8F\x90\x9D"), u"?????");
    EXPECT_EQ(AnsiToUtf8("a\x81z"), "a?z");
    // Not in the code page: Cyrillic, CJK, a C1 control, a supplementary
    // character (one '?' for the pair) and lone surrogates.
    const std::u16string wide = u"\u0416\u4E2D\u0081\U0001F600x";
    EXPECT_EQ(WideToAnsi(wide), "????x");
    // Built from single code units, because a string literal cannot name a lone surrogate.
    EXPECT_EQ(WideToAnsi(std::u16string{char16_t(0xD800), u'a', char16_t(0xDC00)}), "?a?");
}

TEST(Codepage, MalformedUtf8BecomesQuestionMarks) {
    const struct {
        std::string utf8;
        std::string ansi;
    } cases[] = {
        {"\xC3", "?"},                             // cut sequence
        {"\xC3(", "?("},                           // bad continuation
        {"\xC0\xAF", "??"},                        // overlong
        {"\xED\xA0\x80", "???"},                   // encoded surrogate
        {"\xF4\x90\x80\x80", "????"},              // past U+10FFFF
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\x80?"}, // euro, then an emoji
    };
    // A rejected sequence costs one '?' per byte, so ED A0 80 gives three, while the well-formed
    // four-byte emoji gives one. A bad continuation such as '(' is kept as a character of its own.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    }
}

} // namespace
} // namespace kv::platform
