/*
 * Finds the platform's registry store and reads text from it through keys that close themselves, a
 * failed open being passed on as an empty OpenedKey that callers test before use.
 */
#include "automation/registry_text.h"

#include "platform/platform.h"

namespace kv::automation::detail {

platform::Registry* CurrentRegistry() {
    return platform::Current().registry;
}

OpenedKey Open(platform::Registry& registry, platform::RegistryRoot root, std::string_view path,
               platform::RegistryAccess access) {
    platform::RegistryKey key = 0;
    // A refusal and a missing key both end in the empty OpenedKey, so callers can't tell the
    // causes apart.
    if (registry.OpenKey(root, path, access, key) != platform::RegistryStatus::Ok)
        return {};
    return OpenedKey(registry, key);
}

std::optional<std::string> ReadString(platform::Registry& registry, platform::RegistryRoot root,
                                      std::string_view path, std::string_view name) {
    OpenedKey key = Open(registry, root, path);
    if (!key)
        return std::nullopt;
    // Registry texts here are paths, GUIDs and names: 64 KiB bounds them all.
    platform::RegistryValue value;
    if (registry.QueryValue(key.Get(), name, 65536, value) != platform::RegistryStatus::Ok ||
        value.type != platform::RegistryValueType::String)
        return std::nullopt;
    std::string text(value.data.begin(), value.data.end());
    // The text ends at the first NUL, so data holding a, NUL, b yields just a; data without a NUL
    // is kept whole.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

} // namespace kv::automation::detail
