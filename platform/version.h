// Operating system version query.
#pragma once
#include <cstdint>
#include <string>

namespace kv::platform {

enum class PlatformFamily : std::uint32_t { Win32s = 0, Windows9x = 1, NT = 2 };

struct OsVersion {
    PlatformFamily family = PlatformFamily::NT;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string servicePack; // e.g. " C" on Windows 95 OSR2
};

class VersionInfo {
public:
    virtual ~VersionInfo() = default;
    // extended: the extended record first, as callers try; either may fail.
    virtual bool QueryVersion(bool extended, OsVersion& out) = 0;
};

} // namespace kv::platform
