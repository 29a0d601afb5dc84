/*
 * Keeps one process-wide set of CDDB lookup settings and changes it by numbered option.
 * SetCddbOption writes a text or a number, Settings hands out the shared object itself, and
 * ResetCddbSettings restores the defaults. No lock is taken here, so callers have to keep
 * concurrent changes apart.
 */
#include "core/cddb_settings.h"

namespace kv::metadata {
namespace {

CddbSettings& Instance() {
    static CddbSettings settings;
    return settings;
}

void CopyCut(std::string& field, std::optional<std::string_view> text, std::size_t capacity) {
    // An absent text leaves the field alone, while an empty one clears it. With a capacity of 4,
    // "abcdef" is stored as "abcd".
    if (text) {
        // A text ends at its first NUL, as it would in a C buffer.
        const std::string_view t = text->substr(0, text->find('\0'));
        field.assign(t.substr(0, capacity));
    }
}

} // namespace

CddbSettings& Settings() {
    return Instance();
}

void ResetCddbSettings() {
    // Assigns in place, so references obtained from Settings stay valid.
    Instance() = CddbSettings{};
}

void PlusEncode(std::string& text) {
    // Starts at index 1, so the first character is kept: "a b@c" becomes "a+b+c".
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '@' || text[i] == ' ') {
            text[i] = '+';
        }
    }
}

std::string PlusEncoded(std::string_view text) {
    std::string encoded(text);
    PlusEncode(encoded);
    return encoded;
}

void SetCddbOption(int option, std::optional<std::string_view> text, std::int32_t value) {
    CddbSettings& s = Instance();
    switch (option) {
    case kOptServerName:
        CopyCut(s.serverName, text, kServerNameCapacity);
        break;
    case kOptProxyName:
        CopyCut(s.proxyName, text, kProxyNameCapacity);
        break;
    case kOptUseProxy:
        s.useProxy = value;
        break;
    case kOptClientName:
        CopyCut(s.clientName, text, kClientNameCapacity);
        // Encoding swaps one character for one, so the length after the cut still holds.
        PlusEncode(s.clientName);
        break;
    case kOptUserEmail:
        CopyCut(s.userEmail, text, kUserEmailCapacity);
        PlusEncode(s.userEmail);
        break;
    case kOptProxyPort:
        s.proxyPort = value;
        break;
    case kOptCgiScript:
        CopyCut(s.cgiScript, text, kCgiScriptCapacity);
        break;
    case kOptServerPort:
        s.serverPort = value;
        break;
    case kOptStoreResults:
        s.storeResults = value;
        break;
    case kOptUsePost:
        s.usePost = value;
        break;
    default:
        break;
    }
}

} // namespace kv::metadata
