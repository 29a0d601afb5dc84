// CDDB replies as a server (or anything posing as one) may send them: the
// HTTP header skip, the CRLF line reader, the status, match lines and query
// replies, and the recent-disc lookup by a server's identifier text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "metadata/cddb_http.h"
#include "metadata/cddb_reply.h"
#include "metadata/ini_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::InputReader in(data, size);
    const std::size_t capacity = in.Byte() % 12;      // matches the caller has room for
    const std::size_t lineSize = in.Byte() % 300 + 2; // line buffer of the reader
    const std::string reply = in.Rest();

    std::string_view cursor = reply;
    kv::metadata::SkipHttpHeader(cursor);
    if (cursor.data() < reply.data() || cursor.data() + cursor.size() > reply.data() + reply.size()) {
        __builtin_trap();
    }
    std::string line;
    for (int guard = 0; !cursor.empty(); ++guard) {
        const std::size_t before = cursor.size();
        kv::metadata::ReadReplyLine(cursor, line, lineSize);
        if (line.size() > lineSize - 2 || cursor.size() >= before || guard > 100000) {
            __builtin_trap(); // cut to size, and the cursor always moves on
        }
        (void)kv::metadata::ReplyStatus(line);
        kv::metadata::CddbMatch match;
        (void)kv::metadata::ParseMatchLine(match, line);
        (void)kv::metadata::FindRememberedDisc(line);
    }

    std::array<kv::metadata::CddbMatch, 11> matches;
    kv::metadata::CddbQueryResult result;
    result.count = static_cast<std::int32_t>(capacity);
    result.matches = std::span<kv::metadata::CddbMatch>(matches).first(capacity);
    std::string_view body = reply;
    kv::metadata::SkipHttpHeader(body);
    kv::metadata::ParseQueryReply(body, result);
    if (result.count < 0 || static_cast<std::size_t>(result.count) > capacity) {
        __builtin_trap();
    }
    for (std::int32_t i = 0; i < result.count; ++i) {
        const auto& match = matches[static_cast<std::size_t>(i)];
        if (match.genre.size() > kv::metadata::kGenreCapacity ||
            match.discIdText.size() > kv::metadata::kDiscIdTextCapacity ||
            match.artist.size() > kv::metadata::kArtistCapacity ||
            match.title.size() > kv::metadata::kMatchTitleCapacity) {
            __builtin_trap(); // fields are cut to the record's capacities
        }
    }
    return 0;
}
