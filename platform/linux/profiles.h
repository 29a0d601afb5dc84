// Private profile (INI) files.
//
// A bare file name lives in the Windows directory: $KV_WINDOWS_DIR, else
// ~/.local/share/kestvantaro/windows (created on the first write); a name
// with a '/' is used as given. A symbolic link is written through to its
// file; writes wait for another writer's lock at most LockWaitMs(). Lines are "[section]" and "key=value";
// names and values are trimmed of blanks, and anything else is kept as it is.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/linux/atomic_file.h"
#include "platform/profile.h"

namespace kv::platform {

// Values kept of one key when a file is indexed: far beyond any reader's
// capacity, and a damaged file's endless line costs no more than this.
inline constexpr std::size_t kMaxIndexedValue = 4096;

// A profile file's text parsed once: lower-case section -> lower-case key
// -> value, the first of each as the readers see them.
struct ProfileIndex {
    using Keys = std::map<std::string, std::string>;
    std::map<std::string, Keys> sections;
    const std::string* Find(std::string_view section, std::string_view key) const;
};
ProfileIndex IndexProfile(std::string_view text);

class IniProfiles : public Profiles {
public:
    explicit IniProfiles(std::filesystem::path windowsDirectory);
    ~IniProfiles() override = default;
    IniProfiles(const IniProfiles&) = delete;
    IniProfiles& operator=(const IniProfiles&) = delete;
    // The host's Windows directory from the environment.
    static std::filesystem::path DefaultWindowsDirectory();

    // Key missing: the default. Otherwise an optional sign and the leading
    // digits of the value (none: 0), clamped to the 32-bit range.
    std::int32_t ReadInt(std::string_view file, std::string_view section, std::string_view key,
                         std::int32_t defaultValue) override;
    std::string ReadText(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t capacity) override;
    // Refused (false) when the section is empty or holds ']', the key is empty,
    // starts with '[' or ';' or holds '=', or any of the three holds CR or LF.
    bool WriteText(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view value) override;
    std::string WindowsDirectory() override { return directory_.string(); }

    // Fault hook for tests: replaces the rename that publishes a write.
    void SetRenameStep(RenameStep step) { rename_ = std::move(step); }
    std::filesystem::path PathOf(std::string_view file) const;

protected:
    // Where the texts live: files here; memory for the fuzz targets that
    // exercise the entries, not the disk (MemoryProfiles).
    virtual ReadOutcome Load(const std::filesystem::path& path, std::string& text);
    // Replaces the text with edit(old text) under a lock against other
    // writers; a text that cannot be read whole is never replaced.
    virtual bool Update(const std::filesystem::path& path,
                        const std::function<std::string(std::string_view)>& edit);
    // What tells one version of a text from the next: a file's identity,
    // size and modification time.
    struct CacheStamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const CacheStamp&) const = default;
    };
    virtual CacheStamp CacheStampOf(const std::filesystem::path& path);

private:
    struct Cached {
        std::filesystem::path path;
        CacheStamp stamp;
        ProfileIndex index;
    };
    std::optional<std::string> Lookup(std::string_view file, std::string_view section, std::string_view key);

    std::filesystem::path directory_;
    RenameStep rename_;
    // The last file read, parsed, while its identity, size and modification
    // time stay the same (every write here replaces the file, so its identity
    // changes with each).
    std::mutex cacheMutex_;
    std::optional<Cached> cache_;
};

// The edit a write makes, on the file's text: replaces the first matching
// key of the first matching section, or adds the key at the end of that
// section, or adds the section at the end. Every other line stays as it was.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);
// The value of the first matching key in the first matching section.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

} // namespace kv::platform
