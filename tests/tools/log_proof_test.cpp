/*
 * Checks the seal on a rip log: SealLog appends a line with the SHA-256 of all the text above it,
 * and VerifyLog tells whether that line still fits. The hash is held to known vectors of its own,
 * because the seal tests build their expected lines with the same Sha256Hex. A well-formed last
 * line that does not fit the text gives Differs, and a last line of any other form gives
 * NoChecksum.
 */
#include <gtest/gtest.h>

#include "tools/vantaro/ripping/log_proof.h"

namespace kv::tools::rip {
namespace {

constexpr std::string_view kLog = "vantaro 1.0 rip log\n\nDrive: KV Virtual 1.0\nRead offset: 6 samples\n"
                                  "Track  1  CRC32 1cfe55d2  accurately ripped (v2, confidence 12)\n";

// Published test vectors (FIPS 180-2 examples; sha256sum agrees).
TEST(LogProof, Sha256OfKnownTexts) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LogProof, TheLastLineHoldsTheHashOfEverythingAbove) {
    const std::string sealed = *SealLog(kLog);
    EXPECT_EQ(sealed, std::string(kLog) + "Log checksum: " + *Sha256Hex(kLog) + "\n");
    EXPECT_EQ(VerifyLog(sealed), LogProof::Matches);
    // A last line without its newline is ended before the seal.
    const std::string_view cut = kLog.substr(0, kLog.size() - 1);
    EXPECT_EQ(SealLog(cut), std::string(kLog) + "Log checksum: " + *Sha256Hex(kLog) + "\n");
    EXPECT_EQ(VerifyLog(*SealLog("")), LogProof::Matches);
}

TEST(LogProof, AnyOneByteChangedIsRefused) {
    const std::string sealed = *SealLog(kLog);
    for (std::size_t at = 0; at < sealed.size(); ++at) {
        // The three flips change the lowest bit, the case of a letter and the top bit. 0x20 turns
        // a hash digit a into A, which must not pass as the same hash.
        for (const int flip : {0x01, 0x20, 0x80}) {
            std::string changed = sealed;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            ASSERT_NE(VerifyLog(changed), LogProof::Matches) << "byte " << at << " ^ " << flip;
        }
    }
}

TEST(LogProof, AddedOrRemovedTextIsRefused) {
    const std::string sealed = *SealLog(kLog);
    // Ends in a newline, so cutting two characters removes the last hash digit as well. Appended
    // to a sealed log it is well formed, but the text above now includes the first checksum line
    // and hashes differently.
    const std::string line = "Log checksum: " + *Sha256Hex(kLog) + "\n";
    const struct {
        const char* what;
        std::string log;
        LogProof proof;
    } cases[] = {
        {"a line added above", "Extra\n" + sealed, LogProof::Differs},
        {"a byte removed above", sealed.substr(1), LogProof::Differs},
        {"a line after the checksum", sealed + "More\n", LogProof::NoChecksum},
        {"the final newline dropped", sealed.substr(0, sealed.size() - 1), LogProof::NoChecksum},
        {"a blank line after it", sealed + "\n", LogProof::NoChecksum},
        {"the hash in capitals",
         std::string(kLog) + "Log checksum: " +
             "E3B0C44298FC1C149AFBF4C8996FB924"
             "27AE41E4649B934CA495991B7852B855\n",
         LogProof::NoChecksum},
        {"a hash digit short", std::string(kLog) + line.substr(0, line.size() - 2) + "\n",
         LogProof::NoChecksum},
        {"a hash digit more", std::string(kLog) + line.substr(0, line.size() - 1) + "0\n",
         LogProof::NoChecksum},
        {"a log without a checksum", std::string(kLog), LogProof::NoChecksum},
        {"an empty file", "", LogProof::NoChecksum},
        {"the checksum line twice", sealed + line, LogProof::Differs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyLog(c.log), c.proof) << c.what;
    }
}

} // namespace
} // namespace kv::tools::rip
