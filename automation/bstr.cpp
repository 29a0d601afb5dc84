// Layout: [32-bit byte length][characters][NUL], the BSTR pointing at the
// first character.
#include "automation/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kv::automation {

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Steps back from the characters to the length word, which is also the start of the malloc block.
// The text must be non-null and come from Allocate.
std::uint32_t* Header(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

BSTR Allocate(const OLECHAR* text, std::size_t length) {
    // Keeps the whole block within 32 bits, so the byte length fits its prefix: the longest text
    // is 2147483644 characters, or 4294967288 bytes. Dividing first avoids an overflow in the
    // multiplication.
    if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    std::size_t bytes = length * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator isn't counted in the prefix: "abc" stores 6 and takes 4 + 6 + 2 = 12 bytes.
    chars[length] = 0;
    return chars;
}

std::size_t Length(LPCOLESTR text) {
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(LPCOLESTR text) {
    return text ? Allocate(text, Length(text)) : nullptr;
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
    return Allocate(text, length);
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(Header(text));
}

UINT SysStringLen(BSTR text) {
    return text ? *Header(text) / UINT{sizeof(OLECHAR)} : 0;
}

UINT SysStringByteLen(BSTR text) {
    return text ? *Header(text) : 0;
}

BOOL SysReAllocString(BSTR* text, LPCOLESTR source) {
    if (!text)
        return 0;
    // A null source gives an allocated empty string, not a null BSTR, so null here can only mean
    // failure.
    BSTR fresh = source ? SysAllocString(source) : SysAllocStringLen(nullptr, 0);
    if (!fresh)
        return 0;
    // Freed only after the copy is made, so source may point into the old string.
    SysFreeString(*text);
    *text = fresh;
    return 1;
}

BSTR AllocBstr(std::u16string_view text) {
    return Allocate(text.data(), text.size());
}

} // namespace kv::automation
