// Base types of the automation runtime: fixed-width integer names as the
// automation interfaces use them, HRESULT and the codes this system uses,
// variant type tags. All widths are fixed: `LONG` is 32 bits here as in every
// automation interface, never the platform's `long`.
#pragma once
#include <cstdint>

namespace kv::automation {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONGLONG = std::int64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*; // length-prefixed; see bstr.h
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using LCID = std::uint32_t;
using HRESULT = std::int32_t;
using SCODE = HRESULT;

// The true value has all 16 bits set, so a bitwise not turns it into VARIANT_FALSE; the not of 1
// would be -2, which still counts as true. Test a VARIANT_BOOL against zero, not against 1.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

// Severity is bit 31, the sign bit of a signed 32-bit HRESULT, so the sign alone decides. S_FALSE
// (1) therefore passes as success, which a comparison with S_OK would miss.
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
// A header that defines SUCCEEDED or FAILED as macros must not come before this one, since the
// macros would rewrite these declarations.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Severity 1, facility, code.
constexpr HRESULT MakeError(std::uint32_t facility, std::uint32_t code) {
    // The code is cut to 16 bits but the facility is shifted as given, so it must be small enough
    // to stay below the severity bit. For example, MakeError(FACILITY_DISPATCH, 3) is 0x80000000 |
    // 0x20000 | 3 = 0x80020003, the value of DISP_E_MEMBERNOTFOUND.
    return static_cast<HRESULT>(0x80000000u | (facility << 16) | (code & 0xFFFFu));
}
inline constexpr std::uint32_t FACILITY_NULL = 0;
inline constexpr std::uint32_t FACILITY_DISPATCH = 2;
inline constexpr std::uint32_t FACILITY_ITF = 4;
inline constexpr std::uint32_t FACILITY_WIN32 = 7;

namespace detail {
// Values from 0x80000000 up don't fit a signed 32-bit integer, so the codes are written unsigned
// and the cast keeps their bits: 0x80004005 becomes -2147467259.
constexpr HRESULT Code(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}
} // namespace detail

// General codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = detail::Code(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = detail::Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = detail::Code(0x80004002u);
inline constexpr HRESULT E_POINTER = detail::Code(0x80004003u);
inline constexpr HRESULT E_ABORT = detail::Code(0x80004004u);
inline constexpr HRESULT E_FAIL = detail::Code(0x80004005u);
// From here to E_INVALIDARG the low 16 bits are Win32 error numbers under FACILITY_WIN32: 5, 6, 14
// and 87.
inline constexpr HRESULT E_ACCESSDENIED = detail::Code(0x80070005u);
inline constexpr HRESULT E_HANDLE = detail::Code(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = detail::Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = detail::Code(0x80070057u);

// Classes, registry and activation.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = detail::Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = detail::Code(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = detail::Code(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = detail::Code(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = detail::Code(0x80040152u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = detail::Code(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = detail::Code(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = detail::Code(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = detail::Code(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = detail::Code(0x800401F9u);

// Dispatch.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = detail::Code(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = detail::Code(0x80020003u);
// Besides being a result, this code is stored in a VT_ERROR variant by MakeVariantMissing, so its
// value is part of the argument-passing convention.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = detail::Code(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = detail::Code(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = detail::Code(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = detail::Code(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = detail::Code(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = detail::Code(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = detail::Code(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = detail::Code(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = detail::Code(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = detail::Code(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = detail::Code(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = detail::Code(0x8002000Fu);

// Type libraries.
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = detail::Code(0x8002801Cu);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = detail::Code(0x8002801Du);
inline constexpr HRESULT TYPE_E_INVALIDSTATE = detail::Code(0x80028029u);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = detail::Code(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = detail::Code(0x80029C4Au);

// Connection points and self-registration share the interface range 0x200.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = detail::Code(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = detail::Code(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = detail::Code(0x80040202u);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = detail::Code(0x80040203u);
// These two equal CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT, so one switch can't hold both
// pairs, and the number has a meaning only together with the call that returned it.
inline constexpr HRESULT SELFREG_E_TYPELIB = detail::Code(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = detail::Code(0x80040201u);

// Variant type tags.
enum VarEnum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    // This tag and the next two describe types in signatures; ValidBase in variant.cpp refuses
    // them as the tag of a VARIANT.
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_USERDEFINED = 29,
    // VT_ARRAY and VT_BYREF are flags combined with a base tag: VT_BYREF | VT_I4 is 0x4003, and
    // masking with VT_TYPEMASK gives back 3. Bits 0x1000 and 0x8000 belong to neither the mask nor
    // the flags, and ValidVt rejects a tag that has them.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

} // namespace kv::automation
