/*
 * Sends the disc-structure commands to an open drive and turns each answer into a decoded value or
 * an error text. Each public read hands a command block, a buffer length, the fewest bytes it
 * needs and a parser to AskAndParse. That has Ask look up the handle and fetch the raw bytes, then
 * runs the parser on them. A failure at either stage comes back as a Decoded without a value, its
 * text led by the command's name.
 */
#include "device/structure_commands.h"

#include <vector>

#include "device/aspi.h"
#include "device/completion.h"
#include "device/structure_blocks.h"

namespace kv::device {
namespace {

constexpr std::uint16_t kSubChannelBytes = 48;
// Must equal the allocation length that BuildReadSessionInfo puts in its block. That builder takes
// no length argument, so changing one constant means changing the other.
constexpr std::uint16_t kSessionInfoBytes = 12;
// Eight language blocks of at most 256 packs each, and the header.
constexpr std::uint16_t kCdTextBytes = 4 + 8 * 256 * kCdTextPackBytes;
// The required part of answers that may be shorter than their buffer: enough to hold the answer's
// own length field.
constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kAudioSectorBytes = 2352;

// The answer to one data-in command, or why there is none. Bytes the drive
// did not deliver read as zero, and the parsers bound themselves by the
// answer's own length.
Decoded<std::vector<std::uint8_t>> Ask(CdHandle handle, const CommandBlock& block, std::uint32_t length,
                                       std::uint32_t required, const char* what) {
    using R = Decoded<std::vector<std::uint8_t>>;
    const CdHandleRecord* record = FindHandle(handle);
    if (record == nullptr) {
        return R::Fail(std::string(what) + ": no open drive handle");
    }
    std::vector<std::uint8_t> answer(length);
    ScsiRequest request = RequestFor(*record, SRB_DIR_IN, block, answer.data(), length);
    // Holds because the vector's constructor has just filled the buffer with zeros; a reused
    // buffer would make it untrue.
    request.zeroedBuffer = true;
    request.requiredBytes = required;
    const std::uint8_t status = SendScsiRequest(request);
    if (status != SS_COMP) {
        return R::Fail(std::string(what) + " failed (status " + std::to_string(status) + ")");
    }
    return R::Ok(std::move(answer));
}

// The raw bytes are freed on return, so T must own its data and not point into the answer.
template <class T, class Parser>
Decoded<T> AskAndParse(CdHandle handle, const CommandBlock& block, std::uint32_t length,
                       std::uint32_t required, const char* what, Parser parse) {
    const auto answer = Ask(handle, block, length, required, what);
    if (!answer) {
        return Decoded<T>::Fail(answer.error);
    }
    auto parsed = parse(*answer.value);
    // Only the parser's reason needs the command's name put before it; an error from Ask already
    // starts with it.
    if (!parsed) {
        parsed.error = std::string(what) + ": " + parsed.error;
    }
    return parsed;
}

} // namespace

// The caller chooses the form: a drive's refusal of QAlone is not retried as AfterAudio. Both
// forms require the full length, since Q carries no length field that would show a short answer.
Decoded<FormattedQ> ReadSectorQ(CdHandle handle, std::uint32_t lba, QReadForm form) {
    if (form == QReadForm::QAlone) {
        return AskAndParse<FormattedQ>(handle, BuildReadCdQ(lba, 1), kFormattedQBytes, kFormattedQBytes,
                                       "READ CD of Q", [](const auto& a) { return ParseFormattedQ(a); });
    }
    // 2352 + 16 = 2368 bytes, so skipping the audio leaves exactly the 16 bytes of Q to parse.
    constexpr std::uint32_t kBytes = kAudioSectorBytes + kFormattedQBytes;
    return AskAndParse<FormattedQ>(
        handle, BuildReadCdAudioQ(lba, 1), kBytes, kBytes, "READ CD of audio and Q",
        [](const auto& a) { return ParseFormattedQ(std::span(a).subspan(kAudioSectorBytes)); });
}

Decoded<SubChannelPosition> ReadCurrentPosition(CdHandle handle) {
    return AskAndParse<SubChannelPosition>(
        handle, BuildReadSubChannel(kSubChannelPosition, 0, false, kSubChannelBytes), kSubChannelBytes,
        kHeaderBytes, "READ SUB-CHANNEL position", [](const auto& a) { return ParseCurrentPosition(a); });
}

// An empty string is a success, so test the Decoded itself to detect a failure.
Decoded<std::string> ReadCatalogueNumber(CdHandle handle) {
    return AskAndParse<std::string>(handle,
                                    BuildReadSubChannel(kSubChannelCatalogue, 0, false, kSubChannelBytes),
                                    kSubChannelBytes, kHeaderBytes, "READ SUB-CHANNEL catalogue number",
                                    [](const auto& a) { return ParseCatalogueNumber(a); });
}

Decoded<std::string> ReadTrackIsrc(CdHandle handle, int track) {
    // Checked before the cast to one byte, which would turn track 257 into track 1.
    if (track < 1 || track > 99) {
        return Decoded<std::string>::Fail("READ SUB-CHANNEL ISRC: no track " + std::to_string(track));
    }
    return AskAndParse<std::string>(
        handle,
        BuildReadSubChannel(kSubChannelIsrc, static_cast<std::uint8_t>(track), false, kSubChannelBytes),
        kSubChannelBytes, kHeaderBytes, "READ SUB-CHANNEL ISRC", [](const auto& a) { return ParseIsrc(a); });
}

Decoded<SessionInfo> ReadSessionInfo(CdHandle handle) {
    return AskAndParse<SessionInfo>(handle, BuildReadSessionInfo(), kSessionInfoBytes, kHeaderBytes,
                                    "READ TOC sessions", [](const auto& a) { return ParseSessionInfo(a); });
}

Decoded<CdText> ReadCdText(CdHandle handle) {
    // The length is 4 + 2048 * 18 = 36868 bytes, which still fits the 16-bit allocation field.
    return AskAndParse<CdText>(handle, BuildReadCdText(kCdTextBytes), kCdTextBytes, kHeaderBytes,
                               "READ TOC CD-Text", [](const auto& a) { return ParseCdText(a); });
}

} // namespace kv::device
