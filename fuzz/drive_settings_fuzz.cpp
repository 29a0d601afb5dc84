// A per-drive settings file as anyone may have edited it: the bounded
// parser, and for every file it takes, the text it would write back, which
// must read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/vantaro/ripping/drive_settings.h"

namespace {

bool SameSettings(const kv::tools::rip::DriveSettings& a, const kv::tools::rip::DriveSettings& b) {
    if (a.drives.size() != b.drives.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.drives.size(); ++i) {
        const auto& x = a.drives[i];
        const auto& y = b.drives[i];
        if (!(x.key == y.key) || x.readOffset != y.readOffset || x.features != y.features) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kv::tools::rip::kMaxDriveSettingsBytes) {
        return 0; // the loader refuses such a file unread
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto settings = kv::tools::rip::ParseDriveSettings(text, problem);
    if (!settings) {
        if (problem.empty()) {
            __builtin_trap(); // every refusal says why
        }
        return 0;
    }
    const auto again =
        kv::tools::rip::ParseDriveSettings(kv::tools::rip::DriveSettingsText(*settings), problem);
    if (!again || !SameSettings(*settings, *again)) {
        __builtin_trap();
    }
    return 0;
}
