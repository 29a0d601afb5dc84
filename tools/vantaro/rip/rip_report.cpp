#include "tools/vantaro/rip/rip_report.h"

#include <algorithm>

namespace kv::tools::rip {

std::string DiscTexts::Title(int trackNumber) const {
    if (trackNumber < 1 || static_cast<std::size_t>(trackNumber) > titles.size()) {
        return {};
    }
    return titles[static_cast<std::size_t>(trackNumber - 1)];
}

bool RipReport::AllOk() const {
    return !tracks.empty() &&
           std::all_of(tracks.begin(), tracks.end(), [](const TrackReport& t) { return t.ok; });
}

} // namespace kv::tools::rip
