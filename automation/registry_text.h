// Small helpers over the platform registry store shared by activation,
// the registrar and type-library registration (internal to the runtime).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace kv::automation::detail {

// The store of the current platform (nullptr when it has none).
platform::Registry* CurrentRegistry();

// A key opened for the scope.
class OpenedKey {
public:
    OpenedKey() = default;
    OpenedKey(platform::Registry& registry, platform::RegistryKey key) : registry_(&registry), key_(key) {}
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    OpenedKey(OpenedKey&& other) noexcept : registry_(other.registry_), key_(other.key_) { other.key_ = 0; }
    ~OpenedKey() {
        if (key_)
            registry_->CloseKey(key_);
    }
    platform::RegistryKey Get() const { return key_; }
    explicit operator bool() const { return key_ != 0; }

private:
    platform::Registry* registry_ = nullptr;
    platform::RegistryKey key_ = 0;
};

OpenedKey Open(platform::Registry& registry, platform::RegistryRoot root, std::string_view path,
               platform::RegistryAccess access = platform::RegistryAccess::Read);

// A string value (default value for name ""), without its terminating NUL;
// nullopt when the key or value is absent or not a string.
std::optional<std::string> ReadString(platform::Registry& registry, platform::RegistryRoot root,
                                      std::string_view path, std::string_view name = {});

} // namespace kv::automation::detail
