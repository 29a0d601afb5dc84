/*
 * Turns the text of a CDDB query answer into match records in the caller's array. ParseQueryReply
 * runs one cursor through the reply, so header, status line and list have to be read in that
 * order. Status 200 carries its match on the status line itself, while 211 puts one on each line
 * that follows, and ParseMatchLine cuts the fields out of both kinds.
 */
#include "metadata/cddb_reply.h"

#include <algorithm>

#include "device/device_log.h"
#include "metadata/cddb_http.h"

namespace kv::metadata {
namespace {

constexpr std::size_t kStatusLineSize = 81; // buffer size: 79 characters
// Counts lines read, rejected ones included, so a list without its closing "." still ends.
constexpr int kMaxListLines = 100;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void SkipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
}

} // namespace

// One position walks through the text, and a field that reaches its capacity before its delimiter
// rejects the line. "rock 0401a402 Artist / Title" gives "rock", "0401a402", "Artist" and "Title".
int ParseMatchLine(CddbMatch& match, std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    match.genre.clear();
    std::size_t pos = 0;
    while (pos < text.size() && pos < kGenreCapacity && text[pos] != ' ') {
        ++pos;
    }
    match.genre.assign(text.substr(0, pos));
    if (pos >= text.size() || text[pos] != ' ') {
        return 0;
    }

    SkipBlanks(text, pos);
    // The blanks are already skipped, so an empty identifier can't be followed by one and fails
    // the test below.
    const std::size_t idStart = pos;
    while (pos < text.size() && pos - idStart < kDiscIdTextCapacity && IsHexDigit(text[pos])) {
        ++pos;
    }
    match.discIdText.assign(text.substr(idStart, pos - idStart));
    if (pos >= text.size() || text[pos] != ' ') {
        return 0;
    }

    SkipBlanks(text, pos);
    const std::size_t artistStart = pos;
    while (pos < text.size() && pos - artistStart < kArtistCapacity && text[pos] != '/') {
        ++pos;
    }
    match.artist.assign(text.substr(artistStart, pos - artistStart));
    if (!match.artist.empty() && match.artist.back() == ' ') {
        match.artist.pop_back();
    }
    device::WriteDeviceLogLine("Reply from FreeDB: Artist ");
    device::WriteDeviceLogLine(match.artist);
    if (pos >= text.size() || text[pos] != '/') {
        return 0;
    }

    ++pos;
    SkipBlanks(text, pos);
    // Everything after the first slash belongs to the title: "A / B / C" gives artist "A" and
    // title "B / C".
    match.title.assign(text.substr(pos, kMatchTitleCapacity));
    if (!match.title.empty() && (match.title.back() == '\r' || match.title.back() == '\n')) {
        match.title.pop_back();
    }
    device::WriteDeviceLogLine("Reply from FreeDB: Title");
    device::WriteDeviceLogLine(match.title);
    return 1;
}

int ReplyStatus(std::string_view line) {
    int status = 0;
    for (std::size_t i = 0; i < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

void ParseQueryReply(std::string_view reply, CddbQueryResult& result) {
    std::string_view cursor = reply;
    SkipHttpHeader(cursor);
    std::string line;
    ReadReplyLine(cursor, line, kStatusLineSize);
    const int capacity =
        std::clamp<std::int32_t>(result.count, 0, static_cast<std::int32_t>(result.matches.size()));
    switch (ReplyStatus(line)) {
    case 200:
        // substr throws when its start lies past the end, so a line too short to hold more than
        // "200 " is passed on as empty text and rejected.
        if (capacity > 0 &&
            ParseMatchLine(result.matches[0], line.size() > 4 ? std::string_view(line).substr(4) : "") == 1) {
            result.matches[0].exact = 1;
            result.count = 1;
        } else {
            result.count = 0;
        }
        break;
    case 211: {
        int found = 0;
        int left = capacity;
        for (int i = 0; i < kMaxListLines && left > 0; ++i) {
            // A used-up reply reads as empty lines, never as the last one again.
            line.clear();
            ReadReplyLine(cursor, line, kStatusLineSize);
            if (line == ".") {
                break;
            }
            // A rejected line leaves found alone and the next line reuses its slot. found + left
            // stays equal to capacity, which keeps the index inside matches.
            CddbMatch& match = result.matches[static_cast<std::size_t>(found)];
            if (ParseMatchLine(match, line) == 1) {
                match.exact = 0;
                ++found;
                --left;
            }
        }
        result.count = found;
        break;
    }
    default:
        result.count = 0;
        break;
    }
}

} // namespace kv::metadata
