// The two operations of the CDDB client. Both serve the server and the local
// store alike, so the lookup treats the two sources the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "metadata/cddb_reply.h"
#include "metadata/disc_id.h"

namespace kv::metadata {

inline constexpr std::size_t kQueryBodySize = 1024;
inline constexpr std::size_t kReadBodySize = 512;
inline constexpr std::size_t kQueryReplySize = 2048;

enum class CddbSource : int { LocalStore = 0, Server = 1 };

// The body of the query for a computed disc (exposed for its tests).
std::string BuildQueryBody(const DiscIdRecord& disc);
std::string BuildReadBody(const CddbMatch& match);

// Finds the matches for the disc that toc reads. Sets the client's timeOut
// first. Answers kStatusOk when the query ran (count may be 0, also when the
// table of contents can't be read).
int CddbQuery(MsfTocSource& toc, CddbQueryResult& result, CddbSource source, std::int32_t timeOutMs);
// The disc in the drive of an open handle (its tocMsf is left set to 1).
int CddbQuery(device::CdHandle handle, CddbQueryResult& result, CddbSource source, std::int32_t timeOutMs);

// Fetches the entry of one match into text (less than size characters):
// from the local store for its marker genre, else from the server, storing
// the entry in cdplayer.ini when storeResults is 1. kStatusOk or
// kStatusFailed. A local read fills the match's texts from the file.
int CddbRead(CddbMatch& match, std::string& text, std::size_t size);

} // namespace kv::metadata
