/*
 * Writes GUIDs as registry text and reads them back. The wide-character functions go through the
 * narrow text, so FormatGuid and ParseGuid alone decide the form.
 */
#include "automation/guid.h"

#include <cstdio>

namespace kv::automation {

std::string FormatGuid(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::u16string FormatGuidWide(const GUID& guid) {
    std::string narrow = FormatGuid(guid);
    return std::u16string(narrow.begin(), narrow.end());
}

int StringFromGUID2(const GUID& guid, LPOLESTR text, int capacity) {
    if (!text || capacity < 39)
        return 0;
    std::string narrow = FormatGuid(guid);
    for (std::size_t i = 0; i < narrow.size(); ++i)
        text[i] = static_cast<OLECHAR>(narrow[i]);
    text[narrow.size()] = 0;
    return static_cast<int>(narrow.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    if (!text)
        return CO_E_CLASSSTRING;
    std::string narrow;
    // Copies up to 39 characters, one more than a valid text has, so that overlong input fails
    // ParseGuid's length check instead of being cut to 38 and accepted.
    for (LPCOLESTR p = text; *p && narrow.size() <= 38; ++p) {
        if (*p > 0x7F)
            return CO_E_CLASSSTRING;
        narrow.push_back(static_cast<char>(*p));
    }
    auto g = ParseGuid(narrow);
    if (!g)
        return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    HRESULT hr = CLSIDFromString(text, iid);
    // Malformed or null text becomes E_INVALIDARG here; a null iid still gives E_POINTER.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

} // namespace kv::automation
