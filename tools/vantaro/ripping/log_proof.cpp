/*
 * Appends a SHA-256 line to a log and later tells whether the text above that line still gives the
 * same hash. SealLog and VerifyLog both hash through Sha256Hex and must agree on the bytes
 * covered: everything before the checksum line, with the newline that ends the line above it.
 */
#include "tools/vantaro/ripping/log_proof.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kv::tools::rip {
namespace {

constexpr std::size_t kHexDigits = 64;

bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::optional<std::string> Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest of any length but 32 bytes counts as a failure too, so callers get exactly 64
    // digits or nullopt.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length * 2 != kHexDigits) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexDigits);
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: byte 0xa7 gives "a7".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> SealLog(std::string_view log) {
    std::string sealed(log);
    if (!sealed.empty() && sealed.back() != '\n') {
        sealed += '\n';
    }
    // The hash is taken after the missing newline is added and before the checksum line is, which
    // are the bytes VerifyLog cuts out again.
    const std::optional<std::string> hash = Sha256Hex(sealed);
    if (!hash) {
        return std::nullopt;
    }
    sealed.append(kLogChecksumPrefix).append(*hash).append("\n");
    return sealed;
}

// The checksum line is the last one, exactly as SealLog writes it; a line
// that only looks like one (capitals, a digit more or less, text after it)
// is no proof at all.
LogProof VerifyLog(std::string_view log) {
    if (log.empty() || log.back() != '\n') {
        return LogProof::NoChecksum;
    }
    const std::string_view body = log.substr(0, log.size() - 1);
    // In "ab\nLog checksum: ...\n" the last newline of body is at 2, so the line starts at 3 and
    // the hash covers "ab\n". Without an earlier newline it starts at 0.
    const std::size_t lineStart = body.rfind('\n') == std::string_view::npos ? 0 : body.rfind('\n') + 1;
    const std::string_view line = body.substr(lineStart);
    if (!line.starts_with(kLogChecksumPrefix)) {
        return LogProof::NoChecksum;
    }
    const std::string_view written = line.substr(kLogChecksumPrefix.size());
    if (written.size() != kHexDigits || !IsLowerHex(written)) {
        return LogProof::NoChecksum;
    }
    const std::optional<std::string> hash = Sha256Hex(log.substr(0, lineStart));
    if (!hash) {
        return LogProof::Unhashable;
    }
    return *hash == written ? LogProof::Matches : LogProof::Differs;
}

} // namespace kv::tools::rip
