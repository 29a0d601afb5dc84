// The per-drive settings: one JSON file in the user's configuration folder
// that keeps, for each drive model (its INQUIRY vendor, product and
// revision, trimmed), the read offset `offset find` found and what
// `analyze` found. Reads are bounded; a damaged file is reported and
// ignored, and never replaced, so a hand-edited file is not lost to a typo.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vantaro/ripping/drive_analysis.h"

namespace kv::tools::rip {

// Larger than any honest file of a few drives; a larger one is refused unread.
inline constexpr std::size_t kMaxDriveSettingsBytes = 1u << 20;
inline constexpr int kMaxStoredOffset = 5000; // as --offset takes

struct DriveKey {
    std::string vendor, product, revision;
    // A drive that names itself in none of the three cannot be told from another.
    bool Empty() const { return vendor.empty() && product.empty() && revision.empty(); }
    // "VENDOR PRODUCT REV", the blank ones left out.
    std::string Text() const;
    bool operator==(const DriveKey&) const = default;
};

// The INQUIRY texts with the blanks around them removed.
DriveKey KeyOf(std::string_view vendor, std::string_view product, std::string_view revision);

struct DriveRecord {
    DriveKey key;
    std::optional<int> readOffset;
    std::optional<DriveFeatures> features;
};

struct DriveSettings {
    std::vector<DriveRecord> drives;
    const DriveRecord* Find(const DriveKey& key) const;
    // The drive's record, made when there is none.
    DriveRecord& Entry(const DriveKey& key);
};

// nullopt with problem set when the text is not a settings file of ours.
std::optional<DriveSettings> ParseDriveSettings(std::string_view text, std::string& problem);
std::string DriveSettingsText(const DriveSettings& settings);

// $XDG_CONFIG_HOME/kestvantaro/drives.json, else ~/.config/kestvantaro/drives.json;
// empty when neither variable is set.
std::filesystem::path DriveSettingsPath();

struct LoadedSettings {
    DriveSettings settings; // empty when the file is missing or damaged
    std::string problem;    // one line when the file is there but cannot be used
};
LoadedSettings LoadDriveSettings(const std::filesystem::path& file);

// Reads the file under its lock, applies change and writes it back
// atomically. False with error set when the file cannot be read (a damaged
// file is left as it is), locked or written.
bool UpdateDriveSettings(const std::filesystem::path& file, const std::function<void(DriveSettings&)>& change,
                         std::string& error);

} // namespace kv::tools::rip
