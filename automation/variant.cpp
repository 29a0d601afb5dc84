/*
 * Copies, frees and converts tagged values, keeping track of who owns the strings, arrays and
 * interface references inside them. A conversion first checks the tags, then looks through a
 * by-reference source with Deref, and hands the borrowed view to ToScalar, which picks a plain
 * copy, an interface query, an object's value property, text formatting or a number. Numbers pass
 * through the intermediate Number, so each source type needs one reader and each target type one
 * writer. Copies and conversions build their result in a local variant before the destination is
 * cleared, so source and destination may be the same variant.
 */
#include "automation/variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "automation/dispatch.h"

namespace kv::automation {

namespace {

// Takes a tag without flags. VT_VARIANT passes here although a plain variant can't hold it;
// ValidVt and VariantChangeType exclude that case themselves.
bool ValidBase(VARTYPE base) {
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_UI1:
        return true;
    default:
        return false;
    }
}

bool ValidVt(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE extra = vt & ~VT_TYPEMASK;
    if (!ValidBase(base) || (extra & ~(VT_BYREF | VT_ARRAY)) != 0)
        return false;
    // A variant directly inside a variant has no storage, so VT_VARIANT needs VT_BYREF or VT_ARRAY
    // with it. The reverse holds for VT_EMPTY and VT_NULL, which have no value to point at or to
    // put in an array.
    if (extra == 0)
        return base != VT_VARIANT;
    if (base == VT_EMPTY || base == VT_NULL)
        return false;
    return true;
}

// A non-owning view of what a VT_BYREF variant points at (one level, plus a
// referenced variant's own value).
bool Deref(const VARIANT& src, VARIANT& view) {
    if (!(src.vt & VT_BYREF)) {
        view = src;
        return true;
    }
    // The pointer members share the union's storage, so this one null test covers whichever of
    // them the tag selects.
    if (!src.byref)
        return false;
    VARTYPE base = src.vt & ~VT_BYREF;
    view = VARIANT{};
    view.vt = base;
    // Must come before the switch, whose cases match bare tags: VT_ARRAY | VT_I4 would fall to the
    // default.
    if (base & VT_ARRAY) {
        view.parray = *src.pparray;
        return true;
    }
    switch (base) {
    case VT_I2:
        view.iVal = *src.piVal;
        return true;
    case VT_I4:
        view.lVal = *src.plVal;
        return true;
    case VT_R4:
        view.fltVal = *src.pfltVal;
        return true;
    case VT_R8:
        view.dblVal = *src.pdblVal;
        return true;
    case VT_BOOL:
        view.boolVal = *src.pboolVal;
        return true;
    case VT_ERROR:
        view.scode = *src.pscode;
        return true;
    case VT_UI1:
        view.bVal = *src.pbVal;
        return true;
    case VT_BSTR:
        view.bstrVal = *src.pbstrVal;
        return true;
    case VT_UNKNOWN:
        view.punkVal = *src.ppunkVal;
        return true;
    case VT_DISPATCH:
        view.pdispVal = *src.ppdispVal;
        return true;
    case VT_VARIANT:
        // A referenced variant that is itself a reference is refused, which keeps the look-through
        // to one level and rules out endless chains.
        if (src.pvarVal->vt & VT_BYREF)
            return false;
        view = *src.pvarVal;
        return true;
    default:
        return false;
    }
}

// A number read from a variant: exact integer or floating point.
struct Number {
    // Selects the valid member: i when true, d when false. The defaults make a fresh Number an
    // exact zero.
    bool integral = true;
    std::int64_t i = 0;
    double d = 0;
};

bool IsSpace(OLECHAR c) {
    return c == u' ' || c == u'\t';
}

// Text becomes a double even when it looks like an integer, so "2.5" converted to VT_I4 is rounded
// later by ToInteger and gives 2.
HRESULT ParseNumber(std::u16string_view text, Number& out) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 64)
        return DISP_E_TYPEMISMATCH;
    std::string narrow;
    bool digits = false;
    // The character filter also keeps out "inf" and "nan", which from_chars would accept, and
    // makes the narrowing to char lossless.
    for (OLECHAR c : text) {
        bool ok = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
        if (!ok)
            return DISP_E_TYPEMISMATCH;
        digits = digits || (c >= u'0' && c <= u'9');
        narrow.push_back(static_cast<char>(c));
    }
    if (!digits)
        return DISP_E_TYPEMISMATCH;
    // from_chars: independent of the C locale a host may have set.
    std::string_view number = narrow;
    // from_chars takes no leading plus, so it is dropped: "+1.5" becomes "1.5". In "+-5" it stays,
    // so that the parse fails instead of yielding -5.
    if (number.size() > 1 && number[0] == '+' && number[1] != '-')
        number.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
    if (ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    // The whole text must be used up; "1.5-2" passes the character filter but stops after "1.5"
    // and is a mismatch.
    if (ec != std::errc() || end != number.data() + number.size())
        return DISP_E_TYPEMISMATCH;
    if (!std::isfinite(d))
        return DISP_E_OVERFLOW;
    out.integral = false;
    out.d = d;
    return S_OK;
}

// Folds ASCII letters only, so the result doesn't depend on a locale.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](OLECHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// boolText: a text may also be "True" or "False" (for a VT_BOOL target).
HRESULT ReadNumber(const VARIANT& v, Number& out, bool boolText) {
    out = Number{};
    switch (v.vt) {
    case VT_EMPTY:
        return S_OK;
    case VT_I2:
        out.i = v.iVal;
        return S_OK;
    case VT_I4:
        out.i = v.lVal;
        return S_OK;
    case VT_UI1:
        out.i = v.bVal;
        return S_OK;
    // True is read as -1, its stored value. It converts to VT_I4 as -1, but to VT_UI1 it is below
    // the range and gives DISP_E_OVERFLOW.
    case VT_BOOL:
        out.i = v.boolVal;
        return S_OK;
    case VT_R4:
        out.integral = false;
        out.d = v.fltVal;
        return S_OK;
    case VT_R8:
        out.integral = false;
        out.d = v.dblVal;
        return S_OK;
    case VT_BSTR: {
        std::u16string_view text = BstrView(v.bstrVal);
        std::u16string_view trimmed = text;
        while (!trimmed.empty() && IsSpace(trimmed.front()))
            trimmed.remove_prefix(1);
        while (!trimmed.empty() && IsSpace(trimmed.back()))
            trimmed.remove_suffix(1);
        // The words are tried before the number parser, which would reject their letters. -1
        // matches what a VT_BOOL source gives; "false" relies on the zero set at the top.
        if (boolText && EqualsNoCase(trimmed, u"true")) {
            out.i = -1;
            return S_OK;
        }
        if (boolText && EqualsNoCase(trimmed, u"false"))
            return S_OK;
        return ParseNumber(text, out);
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(const Number& n, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    if (n.integral) {
        if (n.i < lo || n.i > hi)
            return DISP_E_OVERFLOW;
        out = n.i;
        return S_OK;
    }
    // NaN fails both range comparisons below and would reach the integer cast, whose result is
    // then undefined. Infinities are caught by the range test.
    if (std::isnan(n.d))
        return DISP_E_OVERFLOW;
    // Round half to even, as automation conversions do.
    double f = std::floor(n.d);
    // floor makes frac non-negative for negative input too. 2.5 has the even floor 2 and stays 2;
    // 3.5 goes to 4; -2.5 has the odd floor -3 and goes up to -2.
    double frac = n.d - f;
    double r = frac > 0.5 ? f + 1 : frac < 0.5 ? f : (std::fmod(f, 2.0) == 0.0 ? f : f + 1);
    if (r < static_cast<double>(lo) || r > static_cast<double>(hi))
        return DISP_E_OVERFLOW;
    out = static_cast<std::int64_t>(r);
    return S_OK;
}

double ToDouble(const Number& n) {
    return n.integral ? static_cast<double>(n.i) : n.d;
}

// Shortest form with up to digits significant digits ("1.5", "1E+20"),
// independent of the C locale.
BSTR FormatNumber(double value, int digits) {
    char text[64];
    // general notation drops trailing zeros and switches to an exponent for large or small values;
    // the loop below makes its e a capital.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    if (ec != std::errc())
        return nullptr;
    std::u16string wide;
    for (const char* p = text; p != end; ++p)
        wide.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
    return AllocBstr(wide);
}

BSTR FormatInteger(std::int64_t value) {
    std::string text = std::to_string(value);
    return AllocBstr(std::u16string(text.begin(), text.end()));
}

HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT& out) {
    BSTR s = nullptr;
    switch (v.vt) {
    // An empty text is allocated because a null s is taken as a failed allocation below.
    case VT_EMPTY:
        s = SysAllocStringLen(nullptr, 0);
        break;
    case VT_I2:
        s = FormatInteger(v.iVal);
        break;
    case VT_I4:
        s = FormatInteger(v.lVal);
        break;
    case VT_UI1:
        s = FormatInteger(v.bVal);
        break;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            s = AllocBstr(v.boolVal ? u"True" : u"False");
        else
            s = AllocBstr(v.boolVal ? u"-1" : u"0");
        break;
    case VT_R4:
        // Seven digits hide the noise of widening a float: 0.1f is about 0.100000001 as a double
        // but prints as "0.1". Doubles get 15 digits for the same reason.
        s = FormatNumber(static_cast<double>(v.fltVal), 7);
        break;
    case VT_R8:
        s = FormatNumber(v.dblVal, 15);
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (!s)
        return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = s;
    return S_OK;
}

// Declared ahead because ValueOf and ToScalar call each other.
HRESULT ToScalar(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT& out);

// An object's value is its DISPID_VALUE property.
HRESULT ValueOf(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (flags & VARIANT_NOVALUEPROP)
        return DISP_E_TYPEMISMATCH;
    ComPtr<IDispatch> dispatch;
    if (v.vt == VT_DISPATCH) {
        // Takes a reference of its own, so the object stays alive during Invoke even if its code
        // drops the source variant.
        dispatch = ComPtr<IDispatch>(v.pdispVal);
    } else if (v.punkVal) {
        // The result needs no check: without IDispatch the pointer stays null and the test below
        // reports the mismatch.
        v.punkVal->QueryInterface(IID_IDispatch, dispatch.PutVoid());
    }
    if (!dispatch)
        return DISP_E_TYPEMISMATCH;
    Variant value;
    DISPPARAMS none{};
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                  value.Ptr(), nullptr, nullptr);
    if (Failed(hr))
        return DISP_E_TYPEMISMATCH;
    // Together with the VARIANT_NOVALUEPROP added below, this limits the lookup to one object; a
    // value that is again an object isn't followed.
    if (value->vt == VT_DISPATCH || value->vt == VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    return ToScalar(value.Get(), static_cast<USHORT>(flags | VARIANT_NOVALUEPROP), vt, out);
}

// Expects a source already looked through by Deref and leaves out as VT_EMPTY on failure. The
// order of tests matters: equal tags are copied first, so VT_NULL to VT_NULL works although
// VT_NULL is refused further down.
HRESULT ToScalar(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    out = VARIANT{};
    if (vt == VT_EMPTY)
        return S_OK;
    if (v.vt == vt)
        return VariantCopy(&out, &v);
    if (v.vt & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        // A null object converts to a null pointer under the new tag, with nothing to query.
        if (!v.punkVal)
            return S_OK;
        // A successful query returns its own reference, which out then owns; no AddRef is needed.
        HRESULT hr = v.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &out.byref);
        if (Failed(hr)) {
            out = VARIANT{};
            return DISP_E_TYPEMISMATCH;
        }
        return S_OK;
    }
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        return ValueOf(v, flags, vt, out);
    if (v.vt == VT_NULL || v.vt == VT_ERROR || vt == VT_NULL || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR)
        return ToText(v, flags, out);

    Number n;
    HRESULT hr = ReadNumber(v, n, vt == VT_BOOL);
    if (Failed(hr))
        return hr;
    std::int64_t i = 0;
    switch (vt) {
    case VT_I2:
        hr = ToInteger(n, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max(), i);
        out.iVal = static_cast<SHORT>(i);
        break;
    case VT_I4:
        hr = ToInteger(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), i);
        out.lVal = static_cast<LONG>(i);
        break;
    case VT_UI1:
        hr = ToInteger(n, 0, 255, i);
        out.bVal = static_cast<BYTE>(i);
        break;
    case VT_BOOL:
        // Tests the unrounded value, so 0.4 becomes True here although it becomes 0 as an integer.
        out.boolVal = ToDouble(n) != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_R4: {
        double d = ToDouble(n);
        // Finite values beyond the float range overflow, such as 3.5e38; an infinity or NaN in the
        // source passes through.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            hr = DISP_E_OVERFLOW;
        out.fltVal = static_cast<FLOAT>(d);
        break;
    }
    case VT_R8:
        out.dblVal = ToDouble(n);
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    if (Failed(hr)) {
        out = VARIANT{};
        return hr;
    }
    // The tag is set last, so a conversion that fails halfway can't pass for a value.
    out.vt = vt;
    return S_OK;
}

} // namespace

// Overwrites without freeing, so it suits fresh storage; on a variant that owns something it would
// leak, and VariantClear is the call to use.
void VariantInit(VARIANT* v) {
    if (v)
        *v = VARIANT{};
}

HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (!ValidVt(v->vt))
        return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            // If the array can't be destroyed, the variant keeps its tag and pointer and still
            // owns it.
            HRESULT hr = SafeArrayDestroy(v->parray);
            if (Failed(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    *v = VARIANT{};
    return S_OK;
}

namespace {

// A deep copy of a non-reference value into a fresh variant.
HRESULT CopyValue(const VARIANT& src, VARIANT& out) {
    out = src;
    // A reference is copied as a pointer: both variants then name the same storage, and neither
    // owns it.
    if (src.vt & VT_BYREF)
        return S_OK;
    if (src.vt & VT_ARRAY) {
        // Drops the source's pointer before the copy starts, so out never shares the array.
        out.parray = nullptr;
        HRESULT hr = SafeArrayCopy(src.parray, &out.parray);
        if (Failed(hr))
            out = VARIANT{};
        return hr;
    }
    if (src.vt == VT_BSTR && src.bstrVal) {
        // Copies by stored length, so embedded null characters survive. A null BSTR skips this
        // branch and stays null.
        out.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
        if (!out.bstrVal) {
            out = VARIANT{};
            return E_OUTOFMEMORY;
        }
    } else if ((src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) && src.punkVal) {
        src.punkVal->AddRef();
    }
    return S_OK;
}

} // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    if (!ValidVt(source->vt))
        return DISP_E_BADVARTYPE;
    VARIANT copy{};
    HRESULT hr = CopyValue(*source, copy);
    if (Failed(hr))
        return hr;
    // dest is cleared after the copy exists, so a failed copy leaves it intact, and the source may
    // live in something dest owns. dest must hold a valid tag beforehand: an uninitialized one
    // fails here and the new copy is freed.
    hr = VariantClear(dest);
    if (Failed(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source)
        return E_INVALIDARG;
    if (!(source->vt & VT_BYREF))
        return VariantCopy(dest, source);
    if (!ValidVt(source->vt))
        return DISP_E_BADVARTYPE;
    // The view borrows the source's pointers and must not be cleared; CopyValue makes the copy
    // that dest will own.
    VARIANT view{};
    if (!Deref(*source, view))
        return E_INVALIDARG;
    VARIANT copy{};
    HRESULT hr = CopyValue(view, copy);
    if (Failed(hr))
        return hr;
    // When dest is the source it is a VT_BYREF variant, which owns nothing, so it can be
    // overwritten directly.
    if (dest != source)
        VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) {
    if (!dest || !source)
        return E_INVALIDARG;
    if (!ValidVt(source->vt))
        return DISP_E_BADVARTYPE;
    // Array targets need a source with exactly the same tag, as elements aren't converted:
    // VT_ARRAY | VT_I2 to VT_ARRAY | VT_I4 is a mismatch. VT_BYREF targets are refused, since
    // there is no storage to point at.
    bool arrayTarget = (vt & VT_ARRAY) && !(vt & VT_BYREF) && ValidVt(vt);
    if (!arrayTarget && (vt & ~VT_TYPEMASK || !ValidBase(vt) || vt == VT_VARIANT))
        return DISP_E_BADVARTYPE;
    VARIANT view{};
    if (!Deref(*source, view))
        return E_INVALIDARG;
    VARIANT out{};
    HRESULT hr = S_OK;
    if (arrayTarget)
        hr = view.vt == vt ? CopyValue(view, out) : DISP_E_TYPEMISMATCH;
    else
        hr = ToScalar(view, flags, vt, out);
    if (Failed(hr))
        return hr;
    // Only now may the source go: dest can be the source itself.
    HRESULT cleared = VariantClear(dest);
    if (Failed(cleared)) {
        VariantClear(&out);
        return cleared;
    }
    *dest = out;
    return S_OK;
}

VARIANT MakeVariantI2(SHORT value) {
    VARIANT v{};
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

VARIANT MakeVariantI4(LONG value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT MakeVariantR8(DOUBLE value) {
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT MakeVariantBool(bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Unlike the numeric builders, this one allocates, so the result must end in VariantClear or be
// adopted by a Variant.
VARIANT MakeVariantBstr(std::u16string_view text) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstr(text);
    return v;
}

VARIANT MakeVariantError(SCODE code) {
    VARIANT v{};
    v.vt = VT_ERROR;
    v.scode = code;
    return v;
}

VARIANT MakeVariantMissing() {
    return MakeVariantError(DISP_E_PARAMNOTFOUND);
}

} // namespace kv::automation
