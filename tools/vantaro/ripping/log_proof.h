// The proof a rip log carries: a last line "Log checksum: " with the
// SHA-256 of every byte above it, so that a log changed after the rip,
// by one byte or by a line, shows as changed.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::tools::rip {

inline constexpr std::string_view kLogChecksumPrefix = "Log checksum: ";

// The log with its checksum line appended; a log whose last line lacks its
// newline gets one first (it belongs to the text the checksum covers).
// nullopt when the hash cannot be computed.
std::optional<std::string> SealLog(std::string_view log);

enum class LogProof {
    Matches,    // the last line is a checksum line and it holds the text's SHA-256
    Differs,    // a checksum line whose hash is not the text's
    NoChecksum, // the last line is not a checksum line as SealLog writes it
    Unhashable, // the hash could not be computed
};

LogProof VerifyLog(std::string_view log);

// The SHA-256 of the bytes as 64 lowercase hex digits; nullopt when the
// library fails.
std::optional<std::string> Sha256Hex(std::string_view bytes);

} // namespace kv::tools::rip
