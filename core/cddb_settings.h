// The CDDB client's settings: one record per process, as the client is.
// Texts are ANSI (Windows-1252) bytes, cut to the capacity of their field.
//
// They stay in namespace kv::metadata although they live in core/: they are
// the client's own (metadata/ reads them on every exchange and names them
// without a prefix), and sit a layer down only because the core sets their
// defaults when the driver opens, and the core may not include metadata/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::metadata {

// Defaults the component hands to the client when its driver opens. The host
// and the address are placeholders of ours: no real account is built in.
inline constexpr std::string_view kDefaultCddbServer = "gnudb.gnudb.org";
inline constexpr std::string_view kDefaultCddbUserEmail = "vantaro@localhost";
inline constexpr std::string_view kDefaultCddbAgentName = "KestVantaro 2.01";
inline constexpr std::string_view kDefaultCddbCgiScript = "/~cddb/cddb.cgi";
inline constexpr std::int32_t kDefaultCddbPort = 80;
inline constexpr std::int32_t kDefaultCddbStoreResults = 1;

// Field capacities in characters (the NUL of the original buffers excluded).
inline constexpr std::size_t kServerNameCapacity = 254;
inline constexpr std::size_t kProxyNameCapacity = 254;
inline constexpr std::size_t kClientNameCapacity = 59;
inline constexpr std::size_t kUserEmailCapacity = 63;
inline constexpr std::size_t kCgiScriptCapacity = 79;

// A copy of text with every '@' and every blank after the first character
// made '+' (see PlusEncode).
std::string PlusEncoded(std::string_view text);

struct CddbSettings {
    std::string serverName{kDefaultCddbServer};
    std::string proxyName;
    std::int32_t useProxy = 0;
    std::string clientName = PlusEncoded(kDefaultCddbAgentName); // held plus-encoded
    std::string userEmail = PlusEncoded(kDefaultCddbUserEmail);  // held plus-encoded
    std::int32_t proxyPort = 0;
    std::string cgiScript{kDefaultCddbCgiScript};
    std::int32_t serverPort = kDefaultCddbPort;
    std::int32_t storeResults = kDefaultCddbStoreResults;
    std::int32_t usePost = 1;
    std::int32_t timeOut = 0; // milliseconds, set by every query
    std::string iniFileName = "cdplayer.ini";
};

// Option numbers of SetCddbOption.
enum CddbOption : int {
    kOptServerName = 0,
    kOptProxyName = 1,
    kOptUseProxy = 2,
    kOptClientName = 3,
    kOptUserEmail = 4,
    kOptProxyPort = 5,
    kOptCgiScript = 6,
    kOptServerPort = 7,
    kOptStoreResults = 8,
    kOptUsePost = 9,
};

// The process-wide record.
CddbSettings& Settings();
// Back to the initial values (tests, and nothing else, start from these).
void ResetCddbSettings();

// Sets one field. Text options (0, 1, 3, 4, 6) copy the text cut to the
// field's capacity, or keep the field without a text; 3 and 4 are then
// plus-encoded. Number options (2, 5, 7, 8, 9) store the value. Other
// numbers do nothing.
void SetCddbOption(int option, std::optional<std::string_view> text, std::int32_t value);

// In place: every '@' and every blank after the first character becomes '+'.
void PlusEncode(std::string& text);

} // namespace kv::metadata
