// Automation strings: UTF-16, NUL-terminated, with the length in bytes stored
// in the 32-bit word before the first character. Allocated by this runtime
// only; free them with SysFreeString. A null BSTR is the empty string.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "automation/types.h"

namespace kv::automation {

BSTR SysAllocString(LPCOLESTR text);                 // nullptr text: nullptr
BSTR SysAllocStringLen(LPCOLESTR text, UINT length); // text may be nullptr: zero-filled
void SysFreeString(BSTR text);                       // nullptr is fine
UINT SysStringLen(BSTR text);                        // characters, 0 for nullptr
UINT SysStringByteLen(BSTR text);                    // bytes, 0 for nullptr
// Reallocates *text to hold a copy of source; FALSE on failure (unchanged).
BOOL SysReAllocString(BSTR* text, LPCOLESTR source);

// Conveniences.
BSTR AllocBstr(std::u16string_view text);
inline std::u16string_view BstrView(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : u"";
}

// An owned BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : s_(AllocBstr(text)) {}
    Bstr(const Bstr& other) : s_(other.s_ ? SysAllocStringLen(other.s_, SysStringLen(other.s_)) : nullptr) {}
    Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr& operator=(Bstr other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    static Bstr Attach(BSTR s) {
        Bstr b;
        b.s_ = s;
        return b;
    }
    BSTR Detach() { return std::exchange(s_, nullptr); }
    BSTR* Put() {
        SysFreeString(std::exchange(s_, nullptr));
        return &s_;
    }
    BSTR Get() const { return s_; }
    std::u16string_view View() const { return BstrView(s_); }
    UINT Length() const { return SysStringLen(s_); }

private:
    BSTR s_ = nullptr;
};

} // namespace kv::automation
