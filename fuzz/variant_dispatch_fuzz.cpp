// Variants as a host may pass them: every tag (unknown ones too), texts,
// arrays, references, objects whose value property answers anything. Every
// conversion succeeds or fails cleanly, and DispInvoke hands a member only
// arguments of the types it declares, whatever the argument list looks like.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/variant.h"
#include "fuzz/fuzz_support.h"

namespace kv::automation {
namespace {

// Owns what the variants built from one input point at (the referenced
// storage of VT_BYREF variants and the objects), for the input's lifetime.
struct Arena;

// An object whose value property answers a variant of the input, or fails.
class ValueObject final : public IDispatch {
public:
    // An object with dispatchable false answers only for IUnknown, so a caller that asks it for
    // IDispatch takes the E_NOINTERFACE path with the out pointer set to null.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || (iid == IID_IDispatch && dispatchable)) {
            *object = static_cast<IDispatch*>(this);
            // The pointer handed out carries its own reference, which the caller has to give back
            // or the count check at the end of the input traps.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing: the object lives in the arena's deque, so the count can still
    // be read after the last release.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The value property is the one member served. A fails object and a call without room for a
    // result get the same error, so a conversion has to cope with an object that yields no value.
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (member != DISPID_VALUE || fails || result == nullptr) {
            return DISP_E_MEMBERNOTFOUND;
        }
        // A copy goes out, so the caller can clear its result without touching the value kept
        // here.
        return VariantCopy(result, &value);
    }

    bool dispatchable = true;
    bool fails = false;
    VARIANT value{}; // owned by the arena's variants, cleared with them
    // Starts at zero because creating the object takes no reference; MakeOwned adds the first one
    // for the variant it returns.
    ULONG refs = 0;
};

// Deques, since adding at the end leaves the addresses of existing elements valid. The
// by-reference variants and MakeOwned keep pointers and references to elements while recursive
// calls add more; a vector would move its elements when it grows.
struct Arena {
    std::deque<ValueObject> objects;
    std::deque<VARIANT> variants; // owned values: cleared at the end
    std::deque<LONGLONG> scalars; // storage of by-reference numbers
    std::deque<BSTR> texts;
    std::deque<SAFEARRAY*> arrays;
    std::deque<IUnknown*> unknowns;
    std::deque<IDispatch*> dispatches;
};

constexpr VARTYPE kBases[] = {VT_EMPTY, VT_NULL,     VT_I2,      VT_I4,          VT_R4,      VT_R8,
                              VT_BSTR,  VT_DISPATCH, VT_ERROR,   VT_BOOL,        VT_VARIANT, VT_UNKNOWN,
                              VT_UI1,   VT_VOID,     VT_HRESULT, VT_USERDEFINED, 0x0015,     0x0FFF};
constexpr VARTYPE kArrayElements[] = {VT_I2, VT_UI1, VT_I4, VT_R4, VT_R8, VT_BOOL};

// One byte gives the tag: bit 7 switches to an array of a kArrayElements type, bit 6 adds
// VT_BYREF, and the whole byte, modulo the table size, picks the entry. 0x42 is 66, and 66 % 18 =
// 12 gives VT_UI1 by reference; 0x80 is 128, and 128 % 6 = 2 gives an array of VT_I4.
VARTYPE PickType(fuzz::InputReader& in) {
    const std::uint8_t pick = in.Byte();
    VARTYPE vt = kBases[pick % std::size(kBases)];
    if ((pick & 0x80) != 0) {
        vt = static_cast<VARTYPE>(kArrayElements[pick % std::size(kArrayElements)] | VT_ARRAY);
    }
    if ((pick & 0x40) != 0) {
        vt = static_cast<VARTYPE>(vt | VT_BYREF);
    }
    return vt;
}

BSTR MakeText(fuzz::InputReader& in) {
    // Between 0 and 39 characters. Once the input is used up the reader returns zeros, so the rest
    // of the text becomes the character '0'.
    const std::size_t length = in.Byte() % 40;
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Mostly digits, signs, dots, blanks and letters, for the number parser.
        static constexpr char16_t kChars[] = {u'0', u'1', u'2', u'5',  u'9', u'+',   u'-',   u'.',  u',',
                                              u'e', u'E', u' ', u'\t', u'&', u'H',   u'x',   u'T',  u'r',
                                              u'u', u'F', u'a', u'l',  u's', 0x00A0, 0xD800, 0xFFFF};
        const std::uint8_t c = in.Byte();
        // A byte with its top bit set is the low half of a raw UTF-16 unit and the next byte the
        // high half: 0x80 then 0xD8 gives the lone surrogate 0xD880. Other bytes index the table:
        // 31 % 26 = 5 gives '+'.
        text += (c & 0x80) != 0 ? static_cast<char16_t>(c | in.Byte() << 8) : kChars[c % std::size(kChars)];
    }
    return AllocBstr(text);
}

SAFEARRAY* MakeArray(fuzz::InputReader& in, VARTYPE element) {
    // Going through int16_t keeps the sign, so lower bounds run from -32768 to 32767 and negative
    // ones occur; 0xFFFF becomes -1.
    const auto lower = static_cast<LONG>(static_cast<std::int16_t>(in.U16()));
    SAFEARRAY* array = SafeArrayCreateVector(element, lower, in.Byte() % 48);
    if (array != nullptr) {
        auto* bytes = static_cast<std::uint8_t*>(array->pvData);
        // Bytes returns no more than the array's size in bytes, so the copy stays inside it. With
        // too little input left only the front of the array is overwritten.
        const auto fill = in.Bytes(array->cbElements * array->rgsabound[0].cElements);
        std::copy(fill.begin(), fill.end(), bytes);
    }
    return array;
}

// A variant that owns its value (no VT_BYREF).
VARIANT MakeOwned(fuzz::InputReader& in, VARTYPE vt, Arena& arena, int depth);

// By-value tags go to MakeOwned, and the caller must see that the result is cleared. A
// by-reference variant owns nothing: it points into the arena, which frees the storage at the end.
VARIANT MakeVariant(fuzz::InputReader& in, Arena& arena, int depth) {
    const VARTYPE vt = PickType(in);
    if ((vt & VT_BYREF) == 0) {
        return MakeOwned(in, vt, arena, depth);
    }
    const VARTYPE base = vt & ~VT_BYREF;
    VARIANT v{};
    v.vt = vt;
    if ((base & VT_ARRAY) != 0) {
        arena.arrays.push_back(MakeArray(in, base & VT_TYPEMASK));
        v.pparray = &arena.arrays.back();
        return v;
    }
    switch (base) {
    case VT_BSTR:
        arena.texts.push_back(MakeText(in));
        v.pbstrVal = &arena.texts.back();
        return v;
    case VT_VARIANT:
        // The nested variant is built completely before it is pushed, so back() on the next line
        // is this one and not one that the recursion added. At depth 3 an empty variant ends the
        // chain.
        arena.variants.push_back(depth < 3 ? MakeVariant(in, arena, depth + 1) : VARIANT{});
        v.pvarVal = &arena.variants.back();
        return v;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        VARIANT object = MakeOwned(in, base, arena, depth);
        // This entry holds the object's single reference. The pointer put into unknowns or
        // dispatches below is a plain copy that is not counted and must not be released.
        arena.variants.push_back(object);
        if (base == VT_UNKNOWN) {
            arena.unknowns.push_back(object.punkVal);
            v.ppunkVal = &arena.unknowns.back();
        } else {
            arena.dispatches.push_back(object.pdispVal);
            v.ppdispVal = &arena.dispatches.back();
        }
        return v;
    }
    default:
        // Eight bytes whatever the tag, enough for the widest number in the table (VT_R8), so
        // reading a shorter type through the pointer stays inside the element.
        arena.scalars.push_back(static_cast<LONGLONG>(in.U32()) << 32 | in.U32());
        v.byref = &arena.scalars.back();
        return v;
    }
}

VARIANT MakeOwned(fuzz::InputReader& in, VARTYPE vt, Arena& arena, int depth) {
    VARIANT v{};
    v.vt = vt;
    if ((vt & VT_ARRAY) != 0) {
        v.parray = MakeArray(in, vt & VT_TYPEMASK);
        if (v.parray == nullptr) {
            // Without an array the tag falls back to VT_EMPTY, so a by-value array variant from
            // here has a real array behind it.
            v.vt = VT_EMPTY;
        }
        return v;
    }
    switch (vt) {
    case VT_I2:
    case VT_BOOL:
        // VT_BOOL shares these 16 bits, so truth values other than VARIANT_TRUE and VARIANT_FALSE
        // turn up too.
        v.iVal = static_cast<SHORT>(in.U16());
        break;
    case VT_I4:
    case VT_ERROR:
        v.lVal = static_cast<LONG>(in.U32());
        break;
    case VT_UI1:
        v.bVal = in.Byte();
        break;
    case VT_R4:
    case VT_R8:
        // Raw bits rather than a converted number, so NaNs, infinities and denormals can occur;
        // VT_R4 uses only four of the eight bytes.
        v.llVal = static_cast<LONGLONG>(static_cast<std::uint64_t>(in.U32()) << 32 | in.U32());
        break;
    case VT_BSTR:
        // A null BSTR stands for an empty string by COM convention, so it is a valid value and not
        // an error.
        v.bstrVal = in.Flag() ? nullptr : MakeText(in);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        const std::uint8_t how = in.Byte();
        // The low three bits choose the object: 7 is null; otherwise bit 0 takes IDispatch away
        // and bit 1 makes its value property fail. So 2 gives a dispatchable object that fails,
        // and 5 one without IDispatch that answers.
        if ((how & 7) == 7) {
            v.punkVal = nullptr; // a null object reference
            break;
        }
        ValueObject& object = arena.objects.emplace_back();
        object.dispatchable = (how & 1) == 0;
        object.fails = (how & 2) != 0;
        if (depth < 3) {
            object.value = MakeVariant(in, arena, depth + 1);
            // The arena's entry is a bitwise copy that shares the string, array or reference with
            // object.value, so only the entry may be cleared. A by-reference value is left out
            // because its storage already belongs to the arena.
            if ((object.value.vt & VT_BYREF) == 0) {
                arena.variants.push_back(object.value); // cleared at the end
            }
        }
        // This reference belongs to the returned variant, and VariantClear on that variant gives
        // it back.
        object.AddRef();
        v.pdispVal = &object;
        break;
    }
    default:
        break; // VT_EMPTY, VT_NULL and the unknown tags carry nothing
    }
    return v;
}

// ---- A dispatch interface with one member per kind of parameter list ----

constexpr VARTYPE kParamTypes[] = {VT_I2,
                                   VT_I4,
                                   VT_R4,
                                   VT_R8,
                                   VT_BSTR,
                                   VT_BOOL,
                                   VT_UI1,
                                   VT_DISPATCH,
                                   VT_UNKNOWN,
                                   VT_VARIANT,
                                   VT_I4 | VT_BYREF,
                                   VT_ARRAY | VT_I2,
                                   VT_ARRAY | VT_UI1};

constexpr ParamDesc kScalarParams[] = {
    {"a", VT_I2}, {"b", VT_I4}, {"c", VT_R4}, {"d", VT_R8}, {"e", VT_BSTR}, {"f", VT_BOOL}, {"g", VT_UI1},
};
constexpr ParamDesc kObjectParams[] = {
    {"a", VT_DISPATCH},      {"b", VT_UNKNOWN},        {"c", VT_VARIANT},
    {"d", VT_ARRAY | VT_I2}, {"e", VT_ARRAY | VT_UI1},
};
// The defaults cover several cases: "d" declares VT_BOOL but defaults to the text "True", so the
// default must be converted before CheckArgs compares the tags. "e" is optional without a default,
// and as a VT_VARIANT it reaches the thunk unchecked.
constexpr ParamDesc kOptionalParams[] = {
    {"a", VT_I4},
    {"b", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, DefaultValue::Long(5)},
    {"c", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, DefaultValue::Text(u"12")},
    {"d", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, DefaultValue::Text(u"True")},
    {"e", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT},
    {"f", VT_R8, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, DefaultValue::Real(2.5)},
};
constexpr ParamDesc kOutParams[] = {
    {"a", VT_I4 | VT_BYREF, PARAMFLAG_FOUT},
    {"result", VT_BSTR | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
};
constexpr ParamDesc kPutParams[] = {{"value", VT_I4}};
constexpr ParamDesc kGetParams[] = {{"value", VT_VARIANT | VT_BYREF, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};

// The thunks check the arguments they were given against their declarations.
template <const auto& Params> HRESULT CheckArgs(void*, VARIANT* args, VARIANT* result) {
    // Counts argument slots apart from parameters, because a return value takes no slot. For
    // kOutParams, "a" is args[0] and "result" arrives through the result pointer. The slots are
    // read in declaration order, although DISPPARAMS lists arguments last to first.
    std::size_t i = 0;
    for (const ParamDesc& p : Params) {
        if ((p.flags & PARAMFLAG_FRETVAL) != 0) {
            // The thunk must get storage for the return value even when the caller of DispInvoke
            // passed no result.
            if (result == nullptr) {
                __builtin_trap();
            }
            continue;
        }
        const VARIANT& a = args[i++];
        if (p.type == VT_VARIANT) {
            continue; // the caller's value as given
        }
        if ((p.flags & PARAMFLAG_FOUT) != 0) {
            if ((a.vt & VT_BYREF) == 0 || a.byref == nullptr) {
                __builtin_trap();
            }
            continue;
        }
        // The tag has to match exactly: a value that could merely be converted, or one still by
        // reference, counts as a failure of the dispatcher.
        if (a.vt != p.type) {
            __builtin_trap();
        }
        if (a.vt == VT_BSTR) {
            (void)BstrView(a.bstrVal).size();
        }
        if ((a.vt & VT_ARRAY) != 0 && a.parray != nullptr) {
            (void)SafeArrayGetDim(a.parray);
        }
    }
    // The tag tells the thunk which type is wanted, so it has to be set before the call. The new
    // string then belongs to the holder of the result.
    if (result != nullptr && result->vt == VT_BSTR) {
        result->bstrVal = AllocBstr(u"done");
    }
    return S_OK;
}

HRESULT Failing(void*, VARIANT*, VARIANT*) {
    return E_INVALIDARG;
}

// Id 5 appears twice, so the invoke flags must decide between get and put. Id 6 reaches a thunk
// that returns an error, and id 7 has no thunk at all.
constexpr MemberDesc kMembers[] = {
    {1, "Scalars", MemberKind::Method, kScalarParams, &CheckArgs<kScalarParams>},
    {2, "Objects", MemberKind::Method, kObjectParams, &CheckArgs<kObjectParams>},
    {3, "Optional", MemberKind::Method, kOptionalParams, &CheckArgs<kOptionalParams>},
    {4, "Out", MemberKind::Method, kOutParams, &CheckArgs<kOutParams>},
    {5, "Value", MemberKind::PropertyGet, kGetParams, &CheckArgs<kGetParams>},
    {5, "Value", MemberKind::PropertyPut, kPutParams, &CheckArgs<kPutParams>},
    {6, "Fails", MemberKind::Method, kPutParams, &Failing},
    {7, "Missing", MemberKind::Method, {}, nullptr},
};
constexpr InterfaceDesc kInterface{"IFuzz", MakeGuid("{5D1C2E0A-7B44-4A61-9E0B-3F2A6C8D9E10}"),
                                   InterfaceKind::Dual, "", kMembers};

} // namespace
} // namespace kv::automation

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv::automation;
    kv::fuzz::InputReader in(data, size);
    Arena arena;

    // Conversions of one variant to every type (and to unknown ones).
    VARIANT source = MakeVariant(in, arena, 0);
    const USHORT flags = in.Byte() & 0x03;
    // A conversion that succeeds must leave exactly the requested tag. The source is reused for
    // all the targets, so a conversion that changed or freed it would upset the later ones.
    for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL,
                       VT_VARIANT, VT_UNKNOWN, VT_UI1, VT_VOID, static_cast<VarEnum>(VT_ARRAY | VT_I2),
                       static_cast<VarEnum>(VT_BYREF | VT_I4), static_cast<VarEnum>(0x0FFF)}) {
        VARIANT dest{};
        if (Succeeded(VariantChangeType(&dest, &source, flags, vt))) {
            if (dest.vt != vt) {
                __builtin_trap();
            }
            VariantClear(&dest);
        }
    }
    VARIANT copy{};
    VariantCopy(&copy, &source);
    VariantClear(&copy);
    // Unlike VariantCopy, this follows a by-reference source to the value behind it. VariantClear
    // has left copy empty, so it can be used again.
    VariantCopyInd(&copy, &source);
    VariantClear(&copy);
    VARIANT inPlace = {};
    VariantCopy(&inPlace, &source);
    // Source and destination are the same variant here, so the old value must be read before it is
    // released. The mask strips the array and by-reference bits: VT_ARRAY | VT_I2 asks for VT_I2.
    VariantChangeType(&inPlace, &inPlace, flags,
                      kParamTypes[in.Byte() % std::size(kParamTypes)] & VT_TYPEMASK);
    VariantClear(&inPlace);

    // An argument list of any shape for any member.
    const UINT count = in.Byte() % 9;
    // Zero to eight arguments, so the list can be shorter or longer than the declarations; the
    // longest, kScalarParams, has seven parameters.
    std::vector<VARIANT> args(count);
    for (auto& arg : args) {
        arg = in.Byte() == 0x99 ? MakeVariantMissing() : MakeVariant(in, arena, 1);
    }
    // Never more names than arguments, because the named arguments are the first entries of rgvarg
    // and share its indices.
    const UINT named = count == 0 ? 0 : in.Byte() % (count + 1);
    std::vector<DISPID> names(named);
    for (auto& id : names) {
        const std::uint8_t pick = in.Byte();
        // Ids from -9 to 9, so unknown, negative and repeated names occur: 0x0C gives 2, and 0x80
        // is -128 and gives -8.
        id = pick == 0xFF ? DISPID_PROPERTYPUT : static_cast<DISPID>(static_cast<std::int8_t>(pick) % 10);
    }
    DISPPARAMS params;
    params.rgvarg = args.data();
    params.cArgs = count;
    params.rgdispidNamedArgs = names.data();
    params.cNamedArgs = named;
    // 0 to 8, one past the table at both ends, so ids without a member are tried as well.
    const DISPID member = static_cast<DISPID>(in.Byte() % 9);
    const WORD invokeFlags = static_cast<WORD>(in.Byte() & 0x0F);
    const std::uint8_t outputs = in.Byte();
    VARIANT result{};
    EXCEPINFO info;
    // Marks an index that was not written; the check after the call lets this value pass.
    UINT argErr = 0xFFFFFFFF;
    // No instance is needed, since the thunks ignore their first parameter. The three low bits of
    // outputs decide which out pointers are null.
    const HRESULT hr = DispInvoke(
        nullptr, kInterface, member, IID_NULL, invokeFlags, &params, (outputs & 1) != 0 ? &result : nullptr,
        (outputs & 2) != 0 ? &info : nullptr, (outputs & 4) != 0 ? &argErr : nullptr);
    // The index refers to rgvarg and must be below count: with three arguments 0, 1 and 2 pass,
    // while 3 traps.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) && (outputs & 4) != 0 && argErr >= count &&
        argErr != 0xFFFFFFFF) {
        __builtin_trap(); // the argument named is one of the list
    }
    VariantClear(&result);
    ClearExcepInfo(&info);

    for (auto& arg : args) {
        // By-reference arguments own nothing; what they point at is freed with the arena below.
        if ((arg.vt & VT_BYREF) == 0) {
            VariantClear(&arg);
        }
    }
    VariantClear(&source);
    for (auto& v : arena.variants) {
        VariantClear(&v);
    }
    for (BSTR text : arena.texts) {
        SysFreeString(text);
    }
    for (SAFEARRAY* array : arena.arrays) {
        SafeArrayDestroy(array);
    }
    // Has to come after all the clearing above, which releases the last references. The count is
    // unsigned, so one release too many wraps to a huge value and traps just as a leaked reference
    // does.
    for (auto& object : arena.objects) {
        if (object.refs != 0) { // every reference taken was given back
            __builtin_trap();
        }
    }
    return 0;
}
