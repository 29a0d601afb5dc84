// Private profile (INI) files in the "Windows directory".
//
// Sections and keys compare without regard to case. A write keeps every other
// line of the file, is atomic and is serialised against other processes.
// Keys and values that carry CR, LF or section syntax are refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::platform {

class Profiles {
public:
    virtual ~Profiles() = default;
    virtual std::int32_t ReadInt(std::string_view file, std::string_view section, std::string_view key,
                                 std::int32_t defaultValue) = 0;
    // Result cut to capacity - 1 characters, as into a NUL-terminated buffer.
    virtual std::string ReadText(std::string_view file, std::string_view section, std::string_view key,
                                 std::string_view defaultValue, std::size_t capacity) = 0;
    virtual bool WriteText(std::string_view file, std::string_view section, std::string_view key,
                           std::string_view value) = 0;
    virtual std::string WindowsDirectory() = 0;
};

} // namespace kv::platform
