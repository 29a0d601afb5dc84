/*
 * Answers questions about the disc's layout by walking the track list in its stored order. The
 * pointers handed out point into that list, so they end with the RipToc or with a change to its
 * tracks.
 */
#include "tools/vantaro/ripping/rip_toc.h"

namespace kv::tools::rip {

const RipTrack* RipToc::Find(int number) const {
    for (const RipTrack& track : tracks) {
        if (track.number == number) {
            return &track;
        }
    }
    return nullptr;
}

std::vector<const RipTrack*> RipToc::AudioTracks() const {
    std::vector<const RipTrack*> audioTracks;
    for (const RipTrack& track : tracks) {
        if (track.audio) {
            audioTracks.push_back(&track);
        }
    }
    return audioTracks;
}

bool RipToc::IsFirstAudio(int number) const {
    const auto audioTracks = AudioTracks();
    return !audioTracks.empty() && audioTracks.front()->number == number;
}

bool RipToc::IsLastAudio(int number) const {
    const auto audioTracks = AudioTracks();
    return !audioTracks.empty() && audioTracks.back()->number == number;
}

std::int32_t RipToc::AudioSessionEnd() const {
    // Only a last data track directly after an audio track moves the end: a data start of 260000
    // gives 260000 - 11400 = 248600.
    if (tracks.size() >= 2 && !tracks.back().audio && tracks[tracks.size() - 2].audio) {
        return tracks.back().start - kSessionGapSectors;
    }
    return leadOut;
}

} // namespace kv::tools::rip
