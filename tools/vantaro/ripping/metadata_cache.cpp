/*
 * Keeps the answers of metadata services on disk, one JSON file for each pair of service and disc
 * id. Read and Write both take the file name from PathOf, so a key it refuses can be neither
 * stored nor looked up. Read returns nullopt for an absent, outdated or oversized file, while
 * Write fills a temporary file and renames it into place.
 */
#include "tools/vantaro/ripping/metadata_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kv::tools::rip {
namespace {

// Disc ids are [A-Za-z0-9._-]; anything else (a '/', a leading dot) never
// names a file here.
bool IsSafeKey(std::string_view key) {
    return !key.empty() && key.size() <= 64 && key.front() != '.' &&
           std::all_of(key.begin(), key.end(), [](char c) {
               // isalnum is undefined for negative values other than EOF, which a plain char can
               // hold, hence the cast.
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
           });
}

constexpr std::uintmax_t kLargestAnswer = 8u << 20;

} // namespace

MetadataCache::MetadataCache(const std::filesystem::path& stateFolder) : folder_(stateFolder / "metadata") {}

std::optional<std::filesystem::path> MetadataCache::PathOf(std::string_view service,
                                                           std::string_view discId) const {
    if (!IsSafeKey(service) || !IsSafeKey(discId)) {
        return std::nullopt;
    }
    // Two keys of at most 64 characters keep the name within 64 + 1 + 64 + 5 = 134.
    return folder_ / (std::string(service) + "-" + std::string(discId) + ".json");
}

std::optional<std::string> MetadataCache::Read(std::string_view service, std::string_view discId,
                                               std::chrono::seconds maxAge) const {
    const auto path = PathOf(service, discId);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a symbolic link is not followed and counts as
    // no answer.
    if (!path || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec))) {
        return std::nullopt;
    }
    const auto written = std::filesystem::last_write_time(*path, ec);
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec || size > kLargestAnswer) {
        return std::nullopt;
    }
    const auto age = std::filesystem::file_time_type::clock::now() - written;
    // With a maxAge of 3600 seconds, a file 3601 seconds old is dropped. A write time up to five
    // minutes ahead of the clock is still accepted.
    if (age > maxAge || age < -std::chrono::minutes(5)) {
        return std::nullopt; // old, or from a clock that was wrong
    }
    std::ifstream in(*path, std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit, so it ends here instead of passing for an empty
    // answer.
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    return answer;
}

bool MetadataCache::Write(std::string_view service, std::string_view discId, std::string_view answer,
                          std::string* error) const {
    const auto path = PathOf(service, discId);
    if (!path) {
        *error = "no file name for disc id '" + std::string(discId) + "'";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The temporary file lies in the same folder, so the rename stays within one file system; the
    // process id keeps two running programs from writing to the same one.
    const std::filesystem::path temporary = path->string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
        out.close();
        // Checked after close, because buffered bytes may fail to reach the file only then.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            *error = temporary.string() + ": cannot be written";
            return false;
        }
    }
    std::filesystem::rename(temporary, *path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        *error = path->string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace kv::tools::rip
