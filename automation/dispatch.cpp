/*
 * Implements late-bound calls over a static table of member descriptions. Names are first mapped
 * to DISPIDs; DispInvoke then finds the member, matches the caller's reversed argument array to
 * the declared parameters, converts each value and calls the member's thunk. A thunk's failure
 * becomes an exception record when the caller asked for one, filled from the thread's error info.
 * InvokeByDispid is the calling side: it takes arguments in natural order and builds the reversed
 * layout.
 */
#include "automation/dispatch.h"

#include <vector>

namespace kv::automation {

namespace {

char16_t LowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// ASCII letters match in either case, other characters exactly. The cast through unsigned char
// keeps a byte such as 0xE9 from sign-extending to 0xFFE9, and the check for 0 stops before
// reading past a shorter text.
bool NameEquals(std::string_view name, LPCOLESTR text) {
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
        if (text[i] == 0 ||
            LowerAscii(static_cast<char16_t>(static_cast<unsigned char>(name[i]))) != LowerAscii(text[i]))
            return false;
    }
    return text[i] == 0;
}

// This marker is how a caller leaves out an argument in the middle of a list while still filling
// its position.
bool IsMissing(const VARIANT& v) {
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// The converted arguments of one call; only the ones built here are freed.
struct Arguments {
    std::vector<VARIANT> values;
    // Cleared for a by-reference argument passed straight through, since that storage belongs to
    // the caller.
    std::vector<bool> owned;
    explicit Arguments(std::size_t n) : values(n), owned(n, true) {}
    ~Arguments() {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (owned[i])
                VariantClear(&values[i]);
    }
};

HRESULT DefaultArgument(const ParamDesc& p, VARIANT& out) {
    out = VARIANT{};
    const DefaultValue& d = p.defaultValue;
    if ((p.flags & PARAMFLAG_FHASDEFAULT) && d.vt != VT_EMPTY) {
        VARIANT value{};
        if (d.vt == VT_BSTR)
            value = MakeVariantBstr(d.text);
        else if (d.vt == VT_R8)
            value = MakeVariantR8(d.real);
        else
            value = MakeVariantI4(d.integer);
        if (p.type == VT_VARIANT) {
            out = value;
            return S_OK;
        }
        // The stored default need not have the parameter's type, so it goes through the same
        // conversion as a passed value; the temporary is then freed.
        HRESULT hr = VariantChangeType(&out, &value, 0, p.type);
        VariantClear(&value);
        return hr;
    }
    if (p.type == VT_VARIANT) {
        out = MakeVariantMissing();
        return S_OK;
    }
    // An optional parameter without a default gets the zero of its type.
    out.vt = p.type;
    return S_OK;
}

// Lets three specific codes through and reports any other conversion failure as a type mismatch.
HRESULT ConversionFailure(HRESULT hr) {
    if (hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE || hr == E_OUTOFMEMORY)
        return hr;
    return DISP_E_TYPEMISMATCH;
}

void FillException(EXCEPINFO* info, HRESULT hr) {
    *info = EXCEPINFO{};
    // Set before the error object is sought, so the caller gets the code even when no description
    // exists.
    info->scode = hr;
    ComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, error.Put()) != S_OK || !error)
        return;
    // The strings pass to the caller, who releases them with ClearExcepInfo.
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->GetHelpFile(&info->bstrHelpFile);
    error->GetHelpContext(&info->dwHelpContext);
}

} // namespace

void ClearExcepInfo(EXCEPINFO* info) {
    if (!info)
        return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

// A property's get and put entries share an id, so the kind, used as a bit mask, picks between
// them. The first match in table order wins.
const MemberDesc* FindMember(const InterfaceDesc& desc, DISPID id, WORD flags) {
    for (const MemberDesc& m : desc.members)
        if (m.id == id && (static_cast<WORD>(m.kind) & flags))
            return &m;
    return nullptr;
}

HRESULT DispGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
    if (count == 0)
        return S_OK;
    if (!names || !ids)
        return E_INVALIDARG;
    // Every id starts as unknown, so a name that isn't found keeps that value while the others are
    // still filled in.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const MemberDesc* member = nullptr;
    if (names[0]) {
        for (const MemberDesc& m : desc.members) {
            if (NameEquals(m.name, names[0])) {
                member = &m;
                break;
            }
        }
    }
    if (!member)
        return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        // A property's entries share the DISPID; look through all of them.
        for (const MemberDesc& m : desc.members) {
            if (m.id != member->id || !names[i])
                continue;
            for (std::size_t p = 0; p < m.params.size(); ++p) {
                if (NameEquals(m.params[p].name, names[i])) {
                    // A parameter's id is its zero-based position: for parameters (row, col),
                    // "col" gives 1. DispInvoke reads named arguments by the same numbering.
                    ids[i] = static_cast<DISPID>(p);
                    break;
                }
            }
            if (ids[i] != DISPID_UNKNOWN)
                break;
        }
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispInvoke(void* object, const InterfaceDesc& desc, DISPID member, REFIID iid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (iid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    DISPPARAMS none{};
    if (!params)
        params = &none;
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    const MemberDesc* m = FindMember(desc, member, flags);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;

    std::span<const ParamDesc> declared = m->params;
    const ParamDesc* retval = nullptr;
    // A trailing return-value parameter isn't something the caller passes, so it is left out of
    // the matching and delivered through result.
    if (!declared.empty() && (declared.back().flags & PARAMFLAG_FRETVAL)) {
        retval = &declared.back();
        declared = declared.first(declared.size() - 1);
    }
    const bool put = m->kind == MemberKind::PropertyPut || m->kind == MemberKind::PropertyPutRef;
    const UINT named = params->cNamedArgs;
    const UINT positional = params->cArgs - named;
    auto setArgErr = [&](UINT index) {
        if (argErr)
            *argErr = index;
    };

    // Which rgvarg entry feeds each parameter (-1: none).
    std::vector<long> source(declared.size(), -1);
    for (UINT k = 0; k < named; ++k) {
        DISPID id = params->rgdispidNamedArgs[k];
        long target = -1;
        // For a put, this id names the new value, which is the last declared parameter: with
        // (index, value) the target is 1.
        if (id == DISPID_PROPERTYPUT && put && !declared.empty())
            target = static_cast<long>(declared.size()) - 1;
        else if (id >= 0 && static_cast<std::size_t>(id) < declared.size())
            target = id;
        // Rejects an unknown id as well as a second value for the same parameter.
        if (target < 0 || source[static_cast<std::size_t>(target)] >= 0) {
            setArgErr(k);
            return DISP_E_PARAMNOTFOUND;
        }
        source[static_cast<std::size_t>(target)] = k;
    }
    if (positional > declared.size())
        return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < positional; ++i) {
        if (source[i] >= 0) { // named and given by position too
            setArgErr(params->cArgs - 1 - i);
            return DISP_E_PARAMNOTFOUND;
        }
        // Positional arguments are stored last to first, after the named ones. With cArgs 3 and
        // one named, parameter 0 reads rgvarg[2] and parameter 1 reads rgvarg[1].
        source[i] = params->cArgs - 1 - i;
    }
    // From here on, a parameter with no source is known to be optional.
    for (std::size_t i = 0; i < declared.size(); ++i)
        if (source[i] < 0 && !(declared[i].flags & PARAMFLAG_FOPT))
            return named == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;

    // Its destructor frees the converted values on the early returns below as well.
    Arguments args(declared.size());
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const ParamDesc& p = declared[i];
        VARIANT& arg = args.values[i];
        const UINT index = source[i] >= 0 ? static_cast<UINT>(source[i]) : 0;
        const VARIANT* given = source[i] >= 0 ? &params->rgvarg[index] : nullptr;
        if (!given || IsMissing(*given)) {
            if (!(p.flags & PARAMFLAG_FOPT)) {
                // Reached only for an argument passed as missing, so index is a real rgvarg
                // position and not the fallback 0.
                setArgErr(index);
                return DISP_E_PARAMNOTOPTIONAL;
            }
            HRESULT hr = DefaultArgument(p, arg);
            if (Failed(hr))
                return hr;
            continue;
        }
        if (p.flags & PARAMFLAG_FOUT) {
            // The caller's storage: a reference of the declared type.
            bool reference = (given->vt & VT_BYREF) && given->byref &&
                             ((given->vt & ~VT_BYREF) == p.type || p.type == VT_VARIANT);
            if (reference) {
                // The thunk writes directly into the caller's variable.
                arg = *given;
                args.owned[i] = false;
                continue;
            }
            // An in/out parameter given a plain value falls through and is converted; whatever the
            // thunk writes then stays in the temporary.
            if (!(p.flags & PARAMFLAG_FIN)) {
                setArgErr(index);
                return DISP_E_TYPEMISMATCH;
            }
        }
        HRESULT hr =
            p.type == VT_VARIANT ? VariantCopyInd(&arg, given) : VariantChangeType(&arg, given, 0, p.type);
        if (Failed(hr)) {
            setArgErr(index);
            return ConversionFailure(hr);
        }
    }

    // The type is set beforehand so that the thunk finds ret already tagged with the declared
    // return type.
    VARIANT ret{};
    if (retval && retval->type != VT_VARIANT)
        ret.vt = retval->type;
    HRESULT hr = E_NOTIMPL;
    if (m->thunk) {
        // Stale error info must not be taken for this call's.
        SetErrorInfo(0, nullptr);
        hr = m->thunk(object, args.values.data(), &ret);
    }
    if (Failed(hr)) {
        // A thunk may have stored a value before it failed.
        VariantClear(&ret);
        if (!excepInfo)
            return hr;
        FillException(excepInfo, hr);
        return DISP_E_EXCEPTION;
    }
    // Ownership of the value moves to result, so ret is cleared only when nobody takes it. The old
    // content of result is overwritten without being freed.
    if (result && retval)
        *result = ret;
    else
        VariantClear(&ret);
    return S_OK;
}

HRESULT InvokeByDispid(IDispatch* target, DISPID member, WORD flags, std::span<VARIANT> args, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argErr) {
    if (!target)
        return E_POINTER;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // For a put with args {index, value}, the reversed array is {value, index} and cNamedArgs 1
    // marks the value, leaving index positional.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
        // The value is the last argument, so it is rgvarg[0], named.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    return target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo, argErr);
}

} // namespace kv::automation
