// Reads a profile file the way a careful reader would, to check what the
// store left in it: the sections in order, each with its keys and values.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::metadata::testing {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<IniSection> ParseIni(const std::string& text) {
    std::vector<IniSection> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            sections.push_back({line.substr(1, line.find(']') - 1), {}});
            continue;
        }
        if (sections.empty()) {
            sections.push_back({"", {}});
        }
        const auto eq = line.find('=');
        sections.back().entries.emplace_back(line.substr(0, eq),
                                             eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    return sections;
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace kv::metadata::testing
