// UTF-8, the program's own text, read one character at a time, and
// converted to and from the UTF-16 of automation strings. Every reader of
// UTF-8 in the program goes through DecodeUtf8, so all of them refuse the
// same sequences: truncated, overlong, surrogates and beyond U+10FFFF.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::tools {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0; // bytes; 0 when text[at] starts no valid sequence
};

// The character at text[at] (at < text.size()).
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// Invalid sequences become U+FFFD, byte by byte; lone surrogates too.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view wide);

// True when the component can hold the text whole in Windows-1252.
bool FitsAnsi(std::string_view utf8);

} // namespace kv::tools
