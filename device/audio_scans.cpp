#include "device/audio_scans.h"

#include <cstring>

namespace kv::device {
namespace {

constexpr std::uint32_t kFillWord = std::uint32_t{kFillByte} * 0x01010101u;
constexpr int kFillRunThatFails = 8;

} // namespace

bool HasFillRun(const std::uint8_t* bytes, std::int64_t begin, std::int64_t end) {
    const std::int64_t words = (end - begin) / 4;
    const auto isFill = [&](std::int64_t word) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + begin + 4 * word, sizeof value);
        return value == kFillWord;
    };
    // A window of a run's length holds a run only if its last word is fill;
    // a word that is not ends every window over it, so the next window
    // starts after it. Audio is seldom fill: most windows cost one word.
    for (std::int64_t first = 0; first + kFillRunThatFails <= words;) {
        std::int64_t word = first + kFillRunThatFails - 1;
        while (word >= first && isFill(word)) {
            --word;
        }
        if (word < first) {
            return true;
        }
        first = word + 1;
    }
    return false;
}

} // namespace kv::device
