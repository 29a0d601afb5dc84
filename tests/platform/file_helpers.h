// Small file and naming helpers the platform tests share.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::platform::testing {

// prefix + number (GCC 12 warns falsely about "text" + std::to_string()).
inline std::string Numbered(const char* prefix, int number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace kv::platform::testing
