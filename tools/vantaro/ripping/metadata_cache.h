// Answers of metadata services kept in the program's state folder by disc
// id, so that a re-rip or a second pass does not ask again: one file per
// service and disc (metadata/SERVICE-DISCID.json), valid for a week, written
// through a temporary file and a rename so a reader never sees half of one.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::tools::rip {

inline constexpr std::chrono::hours kMetadataCacheAge{24 * 7};

class MetadataCache {
public:
    explicit MetadataCache(const std::filesystem::path& stateFolder);
    // The answer kept for the disc when it is younger than maxAge; nullopt
    // when there is none, it is older, or the id cannot name a file.
    std::optional<std::string> Read(std::string_view service, std::string_view discId,
                                    std::chrono::seconds maxAge = kMetadataCacheAge) const;
    // False with *error when the answer cannot be kept (the rip goes on).
    bool Write(std::string_view service, std::string_view discId, std::string_view answer,
               std::string* error) const;

private:
    std::optional<std::filesystem::path> PathOf(std::string_view service, std::string_view discId) const;
    std::filesystem::path folder_;
};

} // namespace kv::tools::rip
