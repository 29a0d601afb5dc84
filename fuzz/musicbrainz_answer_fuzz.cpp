// MusicBrainz web-service answers as a server (or anything posing as one)
// may send them: the bounded JSON parser, then the release choice for a
// disc the input shapes, then the tags of every track of the chosen medium.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/vantaro/ripping/musicbrainz_answer.h"
#include "tools/vantaro/ripping/release_choice.h"
#include "tools/vantaro/ripping/release_tags.h"

namespace {

void CheckText(const std::string& text, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        __builtin_trap();
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            __builtin_trap(); // control characters never reach names or tags
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    const int tracks = in.Byte() % 6 + 1;
    kv::tools::rip::MbDisc disc;
    disc.discId = in.Flag() ? "lwHl8fGzJyLXQR33ug60E8jhf4k-" : "";
    for (int i = 0; i < tracks; ++i) {
        disc.trackSectors.push_back(in.U16());
    }
    kv::tools::rip::ReleasePreference preference;
    if (in.Flag()) {
        preference.country = in.Text(3);
    }
    const std::string body = in.Rest();
    kv::tools::rip::MbAnswerLimits limits;
    limits.maxBytes = 1u << 16;
    const kv::tools::rip::MbAnswer answer = kv::tools::rip::ParseMusicBrainzAnswer(
        {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, limits);
    if (!answer.ok && !answer.releases.empty()) {
        __builtin_trap();
    }
    if (answer.releases.size() > limits.maxReleases) {
        __builtin_trap();
    }
    const kv::tools::rip::ReleasePick pick = kv::tools::rip::ChooseRelease(answer.releases, disc, preference);
    if (pick.release == nullptr) {
        return 0;
    }
    if (pick.medium >= pick.release->media.size() ||
        pick.release->media[pick.medium].tracks.size() != disc.trackSectors.size()) {
        __builtin_trap(); // the chosen medium is the disc's shape
    }
    (void)kv::tools::rip::DescribeRelease(*pick.release);
    for (std::size_t i = 0; i < disc.trackSectors.size(); ++i) {
        const kv::tools::rip::TrackTags tags =
            kv::tools::rip::ReleaseTrackTags(*pick.release, pick.medium, i);
        for (const auto& [name, value] : tags.comments) {
            CheckText(value, limits.maxTextBytes);
        }
    }
    return 0;
}
