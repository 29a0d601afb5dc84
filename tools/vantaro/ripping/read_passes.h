// The reads of one track compared to settle what its file holds: a read is
// accepted as soon as another read has its CRC32, or as soon as it matches
// the AccurateRip database; with neither, the read most others share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kv::tools::rip {

// One read of a track (a component grab), as the log and the JSON list it.
struct ReadPass {
    std::string kind; // "test", "copy" or "re-read"
    std::uint32_t crc = 0;
    bool accurateRipMatch = false; // matched with confidence at least 1
};

enum class ReadsVerdict : std::uint8_t { TwoAgree, AccurateRip, NoneAgree };

// "two reads agree", "matches AccurateRip", "no two reads agree".
std::string_view VerdictText(ReadsVerdict verdict);

struct PassChoice {
    std::size_t kept = 0; // index of the read the file holds
    ReadsVerdict verdict = ReadsVerdict::NoneAgree;
};

// The choice once the reads so far settle the track: the newest read that
// agrees with an earlier one, else the newest that matches AccurateRip;
// nullopt while neither.
std::optional<PassChoice> AcceptedPass(std::span<const ReadPass> passes);

// The choice when the reads never settled it: the read whose CRC32 most
// reads share, the earliest copy among equals (none: the earliest read).
PassChoice MostAgreedPass(std::span<const ReadPass> passes);

} // namespace kv::tools::rip
