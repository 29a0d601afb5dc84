/*
 * Reads and writes the log level in the registry and redirects the log file by placing a file
 * layer in front of the platform's own. Both go through platform::Current(). The redirect is
 * installed once per process; later calls only change the path it maps to.
 */
#include "host_log.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/platform.h"

namespace kv::python {
namespace {

constexpr const char* kLogKey = "Software\\Kest\\KestVantaro\\1.00";
constexpr std::string_view kComponentLogName = "vantaro.log";

// The platform's files with the component's log name led elsewhere.
class LedLogFiles final : public platform::Files {
public:
    explicit LedLogFiles(platform::Files& inner) : inner_(inner) {}
    std::unique_ptr<platform::File> Create(std::string_view path, platform::FileShare share) override {
        return inner_.Create(Map(path), share);
    }
    bool Exists(std::string_view path) override { return inner_.Exists(Map(path)); }
    void Lead(std::string path) {
        const std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }

private:
    // Returns a copy, so the result stays valid when another thread calls Lead after the lock is
    // gone. Only the bare name matches; "logs/vantaro.log" passes through unchanged.
    std::string Map(std::string_view path) const {
        const std::lock_guard lock(mutex_);
        return path == kComponentLogName && !path_.empty() ? path_ : std::string(path);
    }
    platform::Files& inner_;
    mutable std::mutex mutex_;
    std::string path_;
};

} // namespace

std::optional<std::string> ReadLogLevel() {
    auto& registry = *platform::Current().registry;
    platform::RegistryKey key = 0;
    if (registry.OpenKey(platform::RegistryRoot::LocalMachine, kLogKey, platform::RegistryAccess::Read,
                         key) != platform::RegistryStatus::Ok)
        return std::nullopt;
    platform::RegistryValue value;
    const auto status = registry.QueryValue(key, "Log", 1024, value);
    // Closed before the status is looked at, so both outcomes release the key.
    registry.CloseKey(key);
    if (status != platform::RegistryStatus::Ok)
        return std::nullopt;
    std::string text(value.data.begin(), value.data.end());
    // Registry strings may carry their terminating NUL: the bytes 'N', 'o', 0 become "No".
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

bool WriteLogLevel(const std::string& level) {
    auto& registry = *platform::Current().registry;
    platform::RegistryKey key = 0;
    if (registry.CreateKey(platform::RegistryRoot::LocalMachine, kLogKey, key) !=
        platform::RegistryStatus::Ok)
        return false;
    const bool written =
        registry.SetValue(key, "Log", platform::StringValue(level)) == platform::RegistryStatus::Ok;
    registry.CloseKey(key);
    return written;
}

void LeadLogTo(const std::string& path) {
    // One composition for the process: the host's services with our files
    // in front, installed the first time a host leads the log.
    static platform::Platform composed = platform::Current();
    // Must be bound before composed.files is replaced below; otherwise the layer would forward to
    // itself without end. Both objects are static because the installed platform keeps pointing to
    // them.
    static LedLogFiles files(*composed.files);
    static std::once_flag installed;
    std::call_once(installed, [] {
        composed.files = &files;
        platform::Install(&composed);
    });
    files.Lead(path);
}

} // namespace kv::python
