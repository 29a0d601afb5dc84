// Windows-1252 <-> UTF-16. Undefined 1252 codes and unmappable characters
// become '?'.
#pragma once
#include <string>
#include <string_view>

namespace kv::platform {

std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
// For printing: Windows-1252 to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

} // namespace kv::platform
