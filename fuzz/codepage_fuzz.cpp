// Texts crossing the code page: ANSI bytes from files and servers, UTF-16
// from hosts (lone surrogates too), UTF-8 from the command line (invalid
// sequences too). Every conversion stays within its input, and ANSI text
// survives the round trips through UTF-16 and UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    (void)WideToAnsi(wide);
    (void)Utf8ToAnsi(bytes);

    // The five codes Windows-1252 leaves undefined read as '?' everywhere.
    std::string ansi = bytes;
    for (char& c : ansi) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) {
            c = '?';
        }
    }
    if (WideToAnsi(AnsiToWide(ansi)) != ansi || Utf8ToAnsi(AnsiToUtf8(ansi)) != ansi) {
        __builtin_trap();
    }
    return 0;
}
