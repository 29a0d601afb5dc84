// IDispatch driven by a declarative type-info table.
//
// An interface is described once, as constant data (InterfaceDesc): its name,
// IID, and its members with DISPID, name, kind and parameters. The same table
// answers GetIDsOfNames, drives Invoke, describes the interface through
// ITypeInfo and is registered with the type library (typelib.h). An object
// implements IDispatch by delegating to DispGetIDsOfNames/DispInvoke (or by
// deriving from DispatchImpl); Invoke converts the arguments to the declared
// types and calls the member through the thunk its table entry names.
#pragma once
#include <span>
#include <string_view>

#include "automation/errorinfo.h"
#include "automation/variant.h"

namespace kv::automation {

inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
// Our own, reduced type-info interface (not the platform's ITypeInfo layout),
// hence its own IID.
inline constexpr IID IID_ITypeInfo = MakeGuid("{6B1E0F52-2C3D-4E8A-9F17-5A0C4D9B7E21}");

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr MEMBERID MEMBERID_NIL = -1;

// Invoke flags.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments in reverse order: rgvarg[cArgs - 1] is the first. Named arguments
// come first in rgvarg, their DISPIDs in rgdispidNamedArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

struct EXCEPINFO {
    WORD wCode = 0;
    WORD wReserved = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    BSTR bstrHelpFile = nullptr;
    DWORD dwHelpContext = 0;
    void* pvReserved = nullptr;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
    SCODE scode = 0;
};
// Frees the texts and zeroes the record.
void ClearExcepInfo(EXCEPINFO* info);

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

// ---- The table ----

// Parameter flags, with the values type libraries use.
inline constexpr WORD PARAMFLAG_FIN = 0x01;
inline constexpr WORD PARAMFLAG_FOUT = 0x02;
inline constexpr WORD PARAMFLAG_FRETVAL = 0x08;
inline constexpr WORD PARAMFLAG_FOPT = 0x10;
inline constexpr WORD PARAMFLAG_FHASDEFAULT = 0x20;

enum class MemberKind : WORD { // values are the Invoke flags that reach the member
    Method = DISPATCH_METHOD,
    PropertyGet = DISPATCH_PROPERTYGET,
    PropertyPut = DISPATCH_PROPERTYPUT,
    PropertyPutRef = DISPATCH_PROPERTYPUTREF,
};

// The default of an optional parameter: a number (for integer, boolean and
// enumeration types) or a text, converted to the parameter's type.
struct DefaultValue {
    VARTYPE vt = VT_EMPTY; // VT_EMPTY: no default; else VT_I4, VT_R8 or VT_BSTR
    LONG integer = 0;
    DOUBLE real = 0;
    std::u16string_view text;

    static constexpr DefaultValue Long(LONG v) { return DefaultValue{VT_I4, v, 0, {}}; }
    static constexpr DefaultValue Real(DOUBLE v) { return DefaultValue{VT_R8, 0, v, {}}; }
    static constexpr DefaultValue Text(std::u16string_view v) { return DefaultValue{VT_BSTR, 0, 0, v}; }
};

struct ParamDesc {
    std::string_view name;
    // Automation type as it travels: VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR,
    // VT_BOOL, VT_UI1, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT, VT_ARRAY | VT_I2...
    // An enumeration travels as VT_I4 and names itself in typeName.
    VARTYPE type = VT_I4;
    WORD flags = PARAMFLAG_FIN;
    DefaultValue defaultValue{}; // with PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT
    std::string_view typeName{}; // e.g. "FileSeekConstants"; empty for plain types
};

// Calls the member through the object's virtual table. object is the pointer
// handed to DispInvoke (the interface pointer); args holds one VARIANT per
// parameter that is not the retval, in declared order, each of the declared
// type (VT_VARIANT parameters: the caller's value as given; out parameters
// that are not the retval: the caller's VT_BYREF variant). When the member has
// a retval parameter, result arrives with vt = the retval's type and a zero
// value (a VT_VARIANT retval: VT_EMPTY, for the member to fill), so a thunk
// reads like:
//   [](void* o, VARIANT* a, VARIANT* r) {
//       return static_cast<IVantaro2*>(o)->SeekTrack(a[0].lVal, a[1].lVal, &r->lVal); }
// Whatever the thunk leaves in result is cleared when it fails.
using MemberThunk = HRESULT (*)(void* object, VARIANT* args, VARIANT* result);

struct MemberDesc {
    DISPID id = 0;
    std::string_view name;
    MemberKind kind = MemberKind::Method;
    std::span<const ParamDesc> params{}; // in declared order; the retval, if any, last
    MemberThunk thunk = nullptr;         // nullptr: the member answers E_NOTIMPL
    std::string_view helpString{};
};

enum class InterfaceKind : WORD {
    Dual,         // a virtual-table interface derived from IDispatch
    DispatchOnly, // a dispinterface (e.g. an event interface): Invoke only
};

struct InterfaceDesc {
    std::string_view name;
    IID iid{};
    InterfaceKind kind = InterfaceKind::Dual;
    std::string_view helpString{};
    // A property's get and put are two entries with the same DISPID.
    std::span<const MemberDesc> members{};
};

// ---- The invoker ----

// Names are matched without regard to (ASCII) case. names[0] is a member;
// names[1..] are parameters of that member, whose DISPIDs are their 0-based
// positions. Unknown names get DISPID_UNKNOWN and the result
// DISP_E_UNKNOWNNAME (the known ones are still filled).
HRESULT DispGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);

// Invokes a member of desc on object:
// - iid must be IID_NULL (else DISP_E_UNKNOWNINTERFACE); params nullptr means
//   no arguments;
// - the member is the entry with DISPID member whose kind is among flags
//   (DISPATCH_METHOD | DISPATCH_PROPERTYGET reaches both); none:
//   DISP_E_MEMBERNOTFOUND;
// - a put takes its value as the named argument DISPID_PROPERTYPUT (or as a
//   single positional one); other named arguments name parameters by position;
// - more positional arguments than parameters, or fewer than the required
//   ones: DISP_E_BADPARAMCOUNT; an argument that is the "missing" marker
//   (VT_ERROR, DISP_E_PARAMNOTFOUND) or left out takes the parameter's default
//   when optional (an optional VT_VARIANT without default receives the marker),
//   and gives DISP_E_PARAMNOTOPTIONAL otherwise;
// - each argument is converted to its declared type (VariantChangeType);
//   failure: DISP_E_TYPEMISMATCH (DISP_E_OVERFLOW when out of range), with
//   *argErr = the argument's index in rgvarg;
// - the thread's error info is cleared, then the thunk runs. When it fails and
//   excepInfo is given: DISP_E_EXCEPTION, with excepInfo->scode = the member's
//   HRESULT and source, description, help file and context taken from the
//   thread's error info when set (which is consumed). Without excepInfo the
//   member's HRESULT is returned and its error info stays for the caller;
// - on success the retval goes to *result when result is given (it is
//   overwritten, not cleared first), else it is freed.
HRESULT DispInvoke(void* object, const InterfaceDesc& desc, DISPID member, REFIID iid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// Finds an entry: the first with DISPID id and a kind among flags.
const MemberDesc* FindMember(const InterfaceDesc& desc, DISPID id, WORD flags);

// ---- Type info ----

// Describes one interface of the table.
class ITypeInfo : public IUnknown {
public:
    // The table itself (valid as long as the table, i.e. for good).
    virtual HRESULT GetInterfaceDesc(const InterfaceDesc** desc) = 0;
    // memberId MEMBERID_NIL describes the interface. Any out pointer may be
    // nullptr. Unknown member: TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetDocumentation(MEMBERID memberId, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    // The member's name, then its parameters' names (retval included).
    virtual HRESULT GetNames(MEMBERID memberId, BSTR* names, UINT maxNames, UINT* count) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    virtual HRESULT Invoke(void* instance, MEMBERID memberId, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argErr) = 0;

protected:
    ~ITypeInfo() = default;
};

HRESULT CreateTypeInfo(const InterfaceDesc& desc, ITypeInfo** out);

// IDispatch for an interface Interface (derived from IDispatch) described by
// a table: derive the object from DispatchImpl<IVantaro2> instead of
// IVantaro2 and hand the table to the constructor.
template <class Interface> class DispatchImpl : public Interface {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        return CreateTypeInfo(desc_, info);
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (iid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        return DispGetIDsOfNames(desc_, names, count, ids);
    }
    HRESULT Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return DispInvoke(static_cast<Interface*>(this), desc_, member, iid, flags, params, result, excepInfo,
                          argErr);
    }

protected:
    explicit DispatchImpl(const InterfaceDesc& desc) : desc_(desc) {}
    ~DispatchImpl() = default;
    const InterfaceDesc& desc_;
};

// Client side: calls a member by DISPID with arguments in natural order
// (first argument first); a put's value is the last argument and travels
// as the named argument DISPID_PROPERTYPUT.
HRESULT InvokeByDispid(IDispatch* target, DISPID member, WORD flags, std::span<VARIANT> args, VARIANT* result,
                       EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr);

} // namespace kv::automation
