// A whole CDDB query and read against a server whose every answer the input
// scripts: name resolution, connection, the reply cut into pieces of any
// size, early closes and errors. The read's entry goes on to cdplayer.ini.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "core/cddb_settings.h"
#include "fuzz/scripted_sockets.h"
#include "metadata/cddb_client.h"
#include "metadata/ini_store.h"
#include "platform/virtual/test_platform.h"

namespace {

// Describes a disc of three tracks and a lead-out, the same in every run, so the input steers only
// the settings, the sizes and the server's answers.
class FixedToc : public kv::metadata::MsfTocSource {
public:
    bool ReadMsfToc(kv::device::TocRecord& toc) override {
        toc = {};
        const int offsets[] = {150, 14270, 34945, 54005};
        toc.dataLength = {0, 2 + 8 * 4};
        toc.firstTrack = 1;
        toc.lastTrack = 3;
        for (std::size_t k = 0; k < 4; ++k) {
            auto& entry = toc.entries[k];
            entry.adrControl = 0x10;
            entry.trackNumber = static_cast<std::uint8_t>(k < 3 ? k + 1 : kv::device::kLeadOutTrack);
            // Splits at 75 frames a second and 4500 a minute: 14270 becomes 3 min, 10 s, 20
            // frames.
            const int frames = offsets[k];
            entry.address = {0, static_cast<std::uint8_t>(frames / 4500),
                             static_cast<std::uint8_t>(frames / 75 % 60),
                             static_cast<std::uint8_t>(frames % 75)};
        }
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* tp = new kv::platform::TestPlatform;
    kv::fuzz::InputReader in(data, size);
    kv::fuzz::ScriptedSockets sockets(in);
    // The platform outlives this call but the scripted sockets do not, so the old pointer is kept
    // and put back before returning.
    kv::platform::Sockets* const previous = tp->platform().sockets;
    tp->platform().sockets = &sockets;

    // State left by an earlier input would make a result impossible to reproduce from its own
    // bytes.
    kv::metadata::ResetCddbSettings();
    kv::metadata::ResetRecentDiscs();
    const std::uint8_t options = in.Byte();
    kv::metadata::SetCddbOption(kv::metadata::kOptUseProxy, std::nullopt, options & 1);
    kv::metadata::SetCddbOption(kv::metadata::kOptUsePost, std::nullopt, (options >> 1) & 1);
    kv::metadata::SetCddbOption(kv::metadata::kOptStoreResults, std::nullopt, (options >> 2) & 1);
    // 0 to 11, so it never exceeds the 11 matches below; 0 tests a caller with no room.
    const std::size_t capacity = in.Byte() % 12;
    const std::size_t entrySize = in.U16() % 8192;

    FixedToc toc;
    std::array<kv::metadata::CddbMatch, 11> matches;
    kv::metadata::CddbQueryResult result;
    result.count = static_cast<std::int32_t>(capacity);
    result.matches = std::span<kv::metadata::CddbMatch>(matches).first(capacity);
    kv::metadata::CddbQuery(toc, result, kv::metadata::CddbSource::Server,
                            static_cast<std::int32_t>(in.U16()));
    // The query's status is ignored, so the count must stay between 0 and the room given even
    // after a failure.
    if (result.count < 0 || static_cast<std::size_t>(result.count) > capacity) {
        __builtin_trap();
    }

    kv::metadata::CddbMatch match;
    // With no match, a fixed one keeps the read exercised.
    if (result.count > 0) {
        match = matches[0];
    } else {
        match.genre = "rock";
        match.discIdText = "20000003";
    }
    std::string text;
    // With entrySize 100, 99 characters pass and 100 trap; size 0 is exempt, as no length is below
    // it.
    if (kv::metadata::CddbRead(match, text, entrySize) == kv::metadata::kStatusOk && entrySize > 0 &&
        text.size() >= entrySize) {
        __builtin_trap(); // the entry fits the reply buffer it came in
    }
    tp->platform().sockets = previous;
    return 0;
}
