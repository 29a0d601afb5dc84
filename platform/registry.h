// The registry store: two roots, keys, default and named values.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

enum class RegistryRoot : std::uint8_t { LocalMachine, ClassesRoot };

enum class RegistryAccess : std::uint8_t { Read, Write, All };

enum class RegistryValueType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::String;
    std::vector<std::uint8_t> data; // strings: ANSI bytes with terminating NUL
};

enum class RegistryStatus : std::uint8_t { Ok, NotFound, AccessDenied, MoreData, Damaged, Failed };

using RegistryKey = std::uint32_t; // 0 = none

class Registry {
public:
    virtual ~Registry() = default;
    // Key paths use backslashes and compare without regard to case.
    virtual RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                                   RegistryKey& out) = 0;
    virtual RegistryStatus CreateKey(RegistryRoot root, std::string_view path, RegistryKey& out) = 0;
    virtual void CloseKey(RegistryKey key) = 0;
    // name "" is the default value. A value larger than capacity: MoreData.
    virtual RegistryStatus QueryValue(RegistryKey key, std::string_view name, std::size_t capacity,
                                      RegistryValue& out) = 0;
    virtual RegistryStatus SetValue(RegistryKey key, std::string_view name, const RegistryValue& value) = 0;
    virtual RegistryStatus DeleteValue(RegistryKey key, std::string_view name) = 0;
    // Deletes the subkey and everything below it.
    virtual RegistryStatus DeleteTree(RegistryKey key, std::string_view subkey) = 0;
    virtual std::vector<std::string> SubKeys(RegistryKey key) = 0;
    virtual std::vector<std::string> ValueNames(RegistryKey key) = 0;
    // Runs changes (any calls above, from this thread) as one update of the
    // store: other processes and threads see all of it or none of it, and no
    // other writer comes between its reads and its writes. When changes
    // answers anything but Ok, the store stays as it was. Batches nest; the
    // outermost one saves.
    virtual RegistryStatus Atomically(const std::function<RegistryStatus()>& changes) = 0;
};

// Convenience for string values.
RegistryValue StringValue(std::string_view text);

} // namespace kv::platform
