// Variants: a type tag and a value. Owned values (BSTR, interface references,
// arrays) belong to the variant and are freed by VariantClear; VT_BYREF
// variants point at storage they don't own.
#pragma once
#include "automation/bstr.h"
#include "automation/safearray.h"
#include "automation/unknown.h"

namespace kv::automation {

class IDispatch;
struct VARIANT;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    WORD wReserved1 = 0;
    WORD wReserved2 = 0;
    WORD wReserved3 = 0;
    union {
        LONGLONG llVal = 0;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01; // don't read an object's value property
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;   // VT_BOOL to text as "True"/"False"

void VariantInit(VARIANT* v);
// Frees what the variant owns; VT_EMPTY afterwards. DISP_E_BADVARTYPE for an
// unknown tag (the variant is left as it was).
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings and arrays duplicated, interfaces AddRef'd. dest is
// cleared first; dest == source is allowed.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// As VariantCopy, with a VT_BYREF source copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source);
// Converts source to type vt into dest (dest may be source). Numbers convert
// with range checks (DISP_E_OVERFLOW) and banker's rounding; text parses as a
// decimal number, for VT_BOOL also as "True"/"False" (DISP_E_TYPEMISMATCH when
// it doesn't), and numbers format without regard to the C locale; VT_BOOL is
// -1/0 as number and text (VARIANT_ALPHABOOL: "True"/"False"); VT_EMPTY is 0,
// "" or False; VT_NULL converts to nothing else; an object converts through its
// value property (DISPID 0) unless VARIANT_NOVALUEPROP; VT_BYREF sources are
// read through. On failure dest is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt);

// Conveniences for building variants (the variant takes ownership of b / adds
// a reference to p).
VARIANT MakeVariantI2(SHORT value);
VARIANT MakeVariantI4(LONG value);
VARIANT MakeVariantR8(DOUBLE value);
VARIANT MakeVariantBool(bool value);
VARIANT MakeVariantBstr(std::u16string_view text);
VARIANT MakeVariantError(SCODE code);
// The "argument left out" marker: VT_ERROR holding DISP_E_PARAMNOTFOUND.
VARIANT MakeVariantMissing();

// Owns a VARIANT; clears it on destruction.
class Variant {
public:
    Variant() = default;
    explicit Variant(const VARIANT& adopt) : v_(adopt) {}
    Variant(const Variant& other) { VariantCopy(&v_, &other.v_); }
    Variant& operator=(const Variant& other) {
        VariantCopy(&v_, &other.v_);
        return *this;
    }
    ~Variant() { VariantClear(&v_); }
    VARIANT* Ptr() { return &v_; }
    const VARIANT& Get() const { return v_; }
    VARIANT* operator->() { return &v_; }
    const VARIANT* operator->() const { return &v_; }
    VARIANT Detach() {
        VARIANT out = v_;
        v_ = VARIANT{};
        return out;
    }

private:
    VARIANT v_{};
};

} // namespace kv::automation
