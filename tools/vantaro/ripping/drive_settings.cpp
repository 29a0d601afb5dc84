/*
 * Keeps what is known about each drive, its read offset and features, in one JSON file per user.
 * Loading goes from ReadWholeFile through ParseDriveSettings to RecordFrom, and a single bad
 * record rejects the file as a whole. UpdateDriveSettings holds a lock while it loads, changes and
 * atomically rewrites the file, and it refuses to replace one that it could not read. Both depend
 * on LoadDriveSettings telling a missing file, which is no problem, from an unusable one.
 */
#include "tools/vantaro/ripping/drive_settings.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/linux/atomic_file.h"

namespace kv::tools::rip {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kSettingsSchema = 1;
constexpr std::size_t kMaxDrives = 256;
constexpr std::size_t kMaxKeyText = 64; // INQUIRY gives 8, 16 and 4
constexpr int kMaxDepth = 8;            // the form is three deep

// INQUIRY pads its texts with spaces, so "ACME    " and "ACME" must give the same key. Inner
// spaces stay, and a text of blanks only becomes empty.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The limit applies to the text before trimming. An empty text is accepted, and out is left
// untouched on failure.
bool KeyText(const json& entry, const char* name, std::string& out) {
    if (!entry.contains(name) || !entry[name].is_string() ||
        entry[name].get<std::string>().size() > kMaxKeyText) {
        return false;
    }
    out = Trimmed(entry[name].get<std::string>());
    return true;
}

// Only the three key texts are required; a missing offset or missing features stay unset. On
// nullopt, problem holds a phrase that LoadDriveSettings puts in brackets in its message.
std::optional<DriveRecord> RecordFrom(const json& entry, std::string& problem) {
    DriveRecord record;
    if (!entry.is_object() || !KeyText(entry, "vendor", record.key.vendor) ||
        !KeyText(entry, "product", record.key.product) || !KeyText(entry, "revision", record.key.revision)) {
        problem = "a drive without its vendor, product and revision texts";
        return std::nullopt;
    }
    if (entry.contains("readOffset")) {
        const json& offset = entry["readOffset"];
        // The type is tested before the value is fetched. Both limits themselves are allowed,
        // while 12.0 counts as a floating-point number in JSON and is refused.
        if (!offset.is_number_integer() || offset.get<std::int64_t>() < -kMaxStoredOffset ||
            offset.get<std::int64_t>() > kMaxStoredOffset) {
            problem = "a read offset that is no whole number within +-5000";
            return std::nullopt;
        }
        record.readOffset = offset.get<int>();
    }
    if (entry.contains("features")) {
        record.features = FeaturesFromJson(entry["features"]);
        if (!record.features) {
            problem = "drive features not of the form this program writes";
            return std::nullopt;
        }
    }
    return record;
}

} // namespace

std::string DriveKey::Text() const {
    std::string text;
    for (const std::string* part : {&vendor, &product, &revision}) {
        // Empty parts bring no separator: "ACME", "" and "1.0" give "ACME 1.0" with a single
        // space.
        if (!part->empty()) {
            text += (text.empty() ? "" : " ") + *part;
        }
    }
    return text;
}

DriveKey KeyOf(std::string_view vendor, std::string_view product, std::string_view revision) {
    return {Trimmed(vendor), Trimmed(product), Trimmed(revision)};
}

const DriveRecord* DriveSettings::Find(const DriveKey& key) const {
    for (const DriveRecord& record : drives) {
        if (record.key == key) {
            return &record;
        }
    }
    return nullptr;
}

// Finds the drive's record or adds one with neither offset nor features, so a caller can set one
// of them without disturbing the other.
DriveRecord& DriveSettings::Entry(const DriveKey& key) {
    for (DriveRecord& record : drives) {
        if (record.key == key) {
            return record;
        }
    }
    drives.push_back(DriveRecord{key, std::nullopt, std::nullopt});
    return drives.back();
}

std::optional<DriveSettings> ParseDriveSettings(std::string_view text, std::string& problem) {
    bool tooDeep = false;
    const json::parser_callback_t depthGuard = [&tooDeep](int depth, json::parse_event_t, json&) {
        // Once set, the flag stays set, so everything parsed after the first too deep value is
        // dropped as well.
        tooDeep = tooDeep || depth > kMaxDepth;
        return !tooDeep;
    };
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const json document = json::parse(text, depthGuard, /*allow_exceptions=*/false);
    if (document.is_discarded() || tooDeep) {
        problem = "not JSON";
        return std::nullopt;
    }
    // Each contains test must precede its lookup, as document is const and operator[] must not be
    // given an absent key.
    if (!document.is_object() || !document.contains("schema") || document["schema"] != kSettingsSchema ||
        !document.contains("drives") || !document["drives"].is_array()) {
        problem = "not a drive settings file of schema 1";
        return std::nullopt;
    }
    if (document["drives"].size() > kMaxDrives) {
        problem = "more than " + std::to_string(kMaxDrives) + " drives";
        return std::nullopt;
    }
    DriveSettings settings;
    for (const json& entry : document["drives"]) {
        auto record = RecordFrom(entry, problem);
        if (!record) {
            return std::nullopt;
        }
        // Keys are compared after trimming, so "ACME " and "ACME" collide here. Find returns the
        // first match, so a second record could never be reached.
        if (settings.Find(record->key) != nullptr) {
            problem = "the drive " + record->key.Text() + " twice";
            return std::nullopt;
        }
        settings.drives.push_back(std::move(*record));
    }
    return settings;
}

std::string DriveSettingsText(const DriveSettings& settings) {
    json drives = json::array();
    for (const DriveRecord& record : settings.drives) {
        json entry = {{"vendor", record.key.vendor},
                      {"product", record.key.product},
                      {"revision", record.key.revision}};
        if (record.readOffset) {
            entry["readOffset"] = *record.readOffset;
        }
        if (record.features) {
            entry["features"] = FeaturesJson(*record.features);
        }
        drives.push_back(std::move(entry));
    }
    const json document = {{"schema", kSettingsSchema}, {"drives", drives}};
    // With the replace handler, bytes from a drive that are not valid UTF-8 become replacement
    // characters; the default handler would throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

fs::path DriveSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules take only an absolute path; a relative one is ignored.
    if (config != nullptr && config[0] == '/') {
        return fs::path(config) / "kestvantaro" / "drives.json";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return fs::path(home) / ".config" / "kestvantaro" / "drives.json";
    }
    // An empty path means there is no place for settings: LoadDriveSettings then returns none
    // without a problem, while UpdateDriveSettings reports an error.
    return {};
}

LoadedSettings LoadDriveSettings(const fs::path& file) {
    LoadedSettings loaded;
    if (file.empty()) {
        return loaded;
    }
    std::string text;
    switch (platform::ReadWholeFile(file, kMaxDriveSettingsBytes, text)) {
    // No file yet is the normal first run: settings and problem both stay empty, which lets
    // UpdateDriveSettings go on and create it.
    case platform::ReadOutcome::Missing:
        return loaded;
    case platform::ReadOutcome::TooLarge:
        loaded.problem = "drive settings " + file.string() + " are larger than 1 MiB; ignored";
        return loaded;
    case platform::ReadOutcome::Failed:
        loaded.problem = "drive settings " + file.string() + " cannot be read; ignored";
        return loaded;
    case platform::ReadOutcome::Ok:
        break;
    }
    std::string problem;
    if (auto parsed = ParseDriveSettings(text, problem)) {
        loaded.settings = std::move(*parsed);
    } else {
        loaded.problem = "drive settings " + file.string() + " are damaged (" + problem + "); ignored";
    }
    return loaded;
}

// The change is made on a fresh copy read under the lock, not on settings the caller loaded
// earlier, so entries stored in between by another program using this lock are kept.
bool UpdateDriveSettings(const fs::path& file, const std::function<void(DriveSettings&)>& change,
                         std::string& error) {
    if (file.empty()) {
        error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    std::error_code ec;
    // An existing folder is no error here. It has to exist before the settings can be written into
    // it.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot make " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Held until the function returns, so it spans read, change and write. Loading before taking
    // it could overwrite another program's update.
    const platform::FileLock lock(file);
    if (!lock.locked()) {
        error = "the drive settings " + file.string() + " are locked by another program";
        return false;
    }
    LoadedSettings loaded = LoadDriveSettings(file);
    // Going on would apply the change to empty settings and write them over the file, losing every
    // drive stored in it.
    if (!loaded.problem.empty()) {
        // Swaps the ending: "... cannot be read; ignored" becomes "... cannot be read; left as
        // they are". The last ';' is sought because the path or the parse problem may contain one
        // too.
        error = loaded.problem.substr(0, loaded.problem.rfind(';')) + "; left as they are";
        return false;
    }
    change(loaded.settings);
    if (!platform::WriteFileAtomically(file, DriveSettingsText(loaded.settings))) {
        error = "cannot write the drive settings " + file.string();
        return false;
    }
    return true;
}

} // namespace kv::tools::rip
