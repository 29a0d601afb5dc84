/*
 * Drives a table-described COM object through IDispatch and checks what arrives at its members and
 * what comes back. A constexpr table pairs DISPIDs, parameter descriptions and thunks; the test
 * object hands that table to its DispatchImpl base and implements the plain virtual methods. A
 * call runs from a reversed argument list through Invoke, which converts the arguments and picks a
 * table entry, to a thunk that casts the object pointer and calls the method. The object records
 * the values it was given, so tests can compare both the result and the converted input. Error
 * cases also rely on the calling thread's COM error info, which a failing member fills in before
 * it returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "automation/dispatch.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

using testing::Narrow;

inline constexpr IID IID_ICalc = MakeGuid("{0D6C4E1A-97B2-4C3F-8A15-6E2B9D0F4C71}");

// The vtable side of the dual interface. The thunks in kMembers call these methods with arguments
// already converted to the C++ types, so a signature change here needs the matching ParamDesc
// array and thunk changed too.
class ICalc : public IDispatch {
public:
    virtual HRESULT Seek(LONG samples, LONG origin, LONG* current) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT Samples(LONG count, SAFEARRAY** samples) = 0;
    virtual HRESULT Echo(VARIANT value, VARIANT* echoed) = 0;
    virtual HRESULT Swap(LONG in, LONG* out) = 0;
    virtual HRESULT FailQuietly() = 0;

protected:
    // Protected and non-virtual: nobody can delete an object through an ICalc pointer.
    ~ICalc() = default;
};

// Undoes the conversion to void* that the thunks receive. The cast is valid only if the void* was
// made from an ICalc*, so whoever supplies the instance must convert to ICalc* first.
ICalc* Calc(void* o) {
    return static_cast<ICalc*>(o);
}

constexpr WORD kIn = PARAMFLAG_FIN;
constexpr WORD kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
// PARAMFLAG_FHASDEFAULT goes with a DefaultValue in the same entry. An optional parameter without
// that flag, as in kEchoParams, gets the "missing" marker instead of a value.
constexpr WORD kOptional = PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;

// The order is part of the contract: an entry's index is the DISPID a caller uses for a named
// argument, so Origin is 1. The retval entry isn't counted as an argument, which is why three
// arguments are too many for this three-entry list.
constexpr std::array kSeekParams{
    ParamDesc{"nSamples", VT_I4, kIn},
    ParamDesc{"Origin", VT_I4, kOptional, DefaultValue::Long(3), "FileSeekConstants"},
    ParamDesc{"CurrentSamples", VT_I4, kRetval},
};
constexpr std::array kNameGet{ParamDesc{"pVal", VT_BSTR, kRetval}};
constexpr std::array kNamePut{ParamDesc{"newVal", VT_BSTR, kIn}};
constexpr std::array kSamplesParams{ParamDesc{"count", VT_I4, kIn},
                                    ParamDesc{"WavArray", VT_ARRAY | VT_I2, kRetval}};
constexpr std::array kEchoParams{ParamDesc{"value", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT},
                                 ParamDesc{"echoed", VT_VARIANT, kRetval}};
// "out" lacks PARAMFLAG_FRETVAL, so the caller passes it as an ordinary argument and it must be a
// reference. The thunk reads it as a[1].plVal.
constexpr std::array kSwapParams{ParamDesc{"in", VT_I4, kIn}, ParamDesc{"out", VT_I4, PARAMFLAG_FOUT}};

// Thunks get the arguments in natural order (a[0] is the first) and the result variant as r. Apart
// from Echo, those that return something write just the union field, so the variant's type has to
// come from the parameter table. DISPID 2 appears twice, and the invoke flags choose between get
// and put. The null thunk of member 7 is deliberate: calling it must give E_NOTIMPL.
constexpr std::array kMembers{
    MemberDesc{1, "SeekTrack", MemberKind::Method, kSeekParams,
               [](void* o, VARIANT* a, VARIANT* r) { return Calc(o)->Seek(a[0].lVal, a[1].lVal, &r->lVal); },
               "method SeekTrack"},
    MemberDesc{2, "Name", MemberKind::PropertyGet, kNameGet,
               [](void* o, VARIANT*, VARIANT* r) { return Calc(o)->get_Name(&r->bstrVal); }, "property Name"},
    MemberDesc{2, "Name", MemberKind::PropertyPut, kNamePut,
               [](void* o, VARIANT* a, VARIANT*) { return Calc(o)->put_Name(a[0].bstrVal); },
               "property Name"},
    MemberDesc{
        3, "Fail", MemberKind::Method, {}, [](void* o, VARIANT*, VARIANT*) { return Calc(o)->Fail(); }},
    MemberDesc{5, "Samples", MemberKind::Method, kSamplesParams,
               [](void* o, VARIANT* a, VARIANT* r) { return Calc(o)->Samples(a[0].lVal, &r->parray); }},
    MemberDesc{6, "Echo", MemberKind::Method, kEchoParams,
               [](void* o, VARIANT* a, VARIANT* r) { return Calc(o)->Echo(a[0], r); }},
    MemberDesc{7, "NotYet", MemberKind::Method, {}, nullptr},
    MemberDesc{8, "Swap", MemberKind::Method, kSwapParams,
               [](void* o, VARIANT* a, VARIANT*) { return Calc(o)->Swap(a[0].lVal, a[1].plVal); }},
    MemberDesc{9,
               "FailQuietly",
               MemberKind::Method,
               {},
               [](void* o, VARIANT*, VARIANT*) { return Calc(o)->FailQuietly(); }},
};
constexpr InterfaceDesc kCalcDesc{"ICalc", IID_ICalc, InterfaceKind::Dual, "ICalc Interface", kMembers};

// The top bit makes this a failure HRESULT. The value doesn't fit a positive 32-bit signed number,
// hence the unsigned literal and the cast.
constexpr HRESULT kInvalidParam = static_cast<HRESULT>(0x8004030Bu);

// The object under test. Its reference counts are constant and Release never deletes, so the
// fixture that holds it as a member decides its lifetime.
class CalcObject final : public DispatchImpl<ICalc> {
public:
    CalcObject() : DispatchImpl<ICalc>(kCalcDesc) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // One pointer serves all three IIDs because ICalc derives from IDispatch, which derives
        // from IUnknown.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ICalc) {
            *object = static_cast<ICalc*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT Seek(LONG samples, LONG origin, LONG* current) override {
        // Kept so that tests can see the converted arguments, and can tell from an empty list that
        // a failing call never got this far.
        seeks.push_back({samples, origin});
        *current = samples * 10 + origin;
        return S_OK;
    }
    // Hands out a newly allocated string that the caller has to free, normally by clearing the
    // result variant.
    HRESULT get_Name(BSTR* out) override {
        *out = SysAllocStringLen(name.Get(), name.Length());
        return S_OK;
    }
    HRESULT put_Name(BSTR value) override {
        name = Bstr(BstrView(value));
        return S_OK;
    }
    // Builds an error object and leaves it in the thread's error info before returning the
    // failure. That order matters: the dispatch code can pick up the text only if it is in place
    // when the thunk returns.
    HRESULT Fail() override {
        ComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(create.Put());
        // The setters take non-const LPOLESTR, so string literals need the cast.
        create->SetSource(const_cast<LPOLESTR>(u"Calc.Calc.1"));
        create->SetDescription(const_cast<LPOLESTR>(u"Invalid parametr(argument)."));
        create->SetGUID(IID_ICalc);
        ComPtr<IErrorInfo> info;
        create.As(IID_IErrorInfo, info);
        SetErrorInfo(0, info.Get());
        return kInvalidParam;
    }
    HRESULT Samples(LONG count, SAFEARRAY** out) override {
        *out = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(count));
        // Fills the array with 0, 2, 4 and so on. A count of 3 gives {0, 2, 4} with bounds 0 to 2.
        for (LONG i = 0; i < count; ++i)
            static_cast<SHORT*>((*out)->pvData)[i] = static_cast<SHORT>(i * 2);
        return S_OK;
    }
    HRESULT Echo(VARIANT value, VARIANT* out) override { return VariantCopy(out, &value); }
    HRESULT Swap(LONG in, LONG* out) override {
        *out = -in;
        return S_OK;
    }
    // Fails without touching the error info, so any description reported for it must be left over
    // from something earlier.
    HRESULT FailQuietly() override { return E_FAIL; }

    struct SeekCall {
        LONG samples, origin;
        // Lets EXPECT_EQ compare both fields at once.
        bool operator==(const SeekCall&) const = default;
    };
    std::vector<SeekCall> seeks;
    Bstr name{u"initial"};
};

// Arguments in natural order, turned into DISPPARAMS order.
struct Args {
    // Held in rgvarg order, last argument first. Args owns the contents and clears them on
    // destruction.
    std::vector<VARIANT> values;
    // DISPIDs for the leading entries of values: named[0] belongs to values[0]. Must be filled in
    // before Params is called.
    std::vector<DISPID> named;
    // Only this constructor reverses. Tests that assign to values directly have to supply rgvarg
    // order themselves.
    Args(std::initializer_list<VARIANT> natural) : values(natural.begin(), natural.end()) {
        std::reverse(values.begin(), values.end());
    }
    // Frees strings held by the arguments. A VT_BYREF variant doesn't own what it points to, so
    // the caller's variable is left alone.
    ~Args() {
        for (VARIANT& v : values)
            VariantClear(&v);
    }
    // The returned struct points into both vectors, so it is valid only while this object lives
    // and the vectors aren't changed. Empty lists become null pointers.
    DISPPARAMS Params() {
        return DISPPARAMS{values.empty() ? nullptr : values.data(), named.empty() ? nullptr : named.data(),
                          static_cast<UINT>(values.size()), static_cast<UINT>(named.size())};
    }
};

class DispatchTest : public ::testing::Test {
protected:
    // Invokes a member on the fixture's object and leaves the reported argument index in argErr
    // for the test to inspect.
    HRESULT Call(DISPID id, WORD flags, Args& args, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr) {
        DISPPARAMS params = args.Params();
        // A marker no real argument index here reaches, so an unwritten argErr can be told from
        // index 0.
        argErr = 0xFFFF;
        return object.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, &argErr);
    }
    CalcObject object;
    UINT argErr = 0xFFFF;
};

// The first name is looked up as a member and the second as a parameter of that member.
TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
    for (const char16_t* spelling : {u"SeekTrack", u"seektrack", u"SEEKTRACK"}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(spelling), const_cast<LPOLESTR>(u"origin")};
        DISPID ids[2] = {};
        EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[1], 1) << "a parameter's DISPID is its position";
    }
    // One bad name fails the call, but the names that were found still get their ids.
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"name"), const_cast<LPOLESTR>(u"nosuch")};
    DISPID ids[2] = {};
    EXPECT_EQ(object.GetIDsOfNames(IID_NULL, unknown, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // A leading part of a member name must not match. ids[0] still holds 2 from the lookup before,
    // so the check also shows that it is overwritten.
    LPOLESTR prefix[] = {const_cast<LPOLESTR>(u"Seek")};
    EXPECT_EQ(object.GetIDsOfNames(IID_NULL, prefix, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(DispatchTest, MethodArgumentsConvertAndDefault) {
    struct Case {
        const char* name;
        std::vector<VARIANT> natural;
        LONG samples, origin;
    };
    // 2.5 becomes 2 because halves round to the even neighbour, and a true VARIANT_BOOL is -1 as a
    // number; that call therefore returns 2 * 10 - 1 = 19.
    std::vector<Case> cases = {
        {"one argument takes the default origin", {MakeVariantI4(5)}, 5, 3},
        {"both given", {MakeVariantI4(5), MakeVariantI4(1)}, 5, 1},
        {"text converts to long", {MakeVariantBstr(u"7"), MakeVariantI2(2)}, 7, 2},
        {"double rounds", {MakeVariantR8(2.5), MakeVariantBool(true)}, 2, -1},
        {"missing marker takes the default", {MakeVariantI4(4), MakeVariantMissing()}, 4, 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{};
        // Reversed by hand because assign bypasses the constructor. The VARIANT structs are copied
        // as they are, so args now owns any string and the case table must not clear it as well.
        args.values.assign(c.natural.rbegin(), c.natural.rend());
        VARIANT result{};
        ASSERT_EQ(Call(1, DISPATCH_METHOD, args, &result), S_OK);
        // Guards the back() call below, which is undefined on an empty vector.
        ASSERT_FALSE(object.seeks.empty());
        EXPECT_EQ(object.seeks.back(), (CalcObject::SeekCall{c.samples, c.origin}));
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, c.samples * 10 + c.origin);
    }
}

TEST_F(DispatchTest, NamedArgumentsNameParametersByPosition) {
    // rgvarg order: the named arguments first (Origin = 2), then the
    // positional ones from last to first (nSamples = 9).
    Args args{};
    args.values = {MakeVariantI4(2), MakeVariantI4(9)};
    args.named = {1};
    VARIANT result{};
    ASSERT_EQ(Call(1, DISPATCH_METHOD, args, &result), S_OK);
    EXPECT_EQ(object.seeks.back(), (CalcObject::SeekCall{9, 2}));

    // Naming Origin doesn't make up for nSamples, which has no default.
    Args onlyNamed{MakeVariantI4(2)};
    onlyNamed.named = {1};
    EXPECT_EQ(Call(1, DISPATCH_METHOD, onlyNamed, &result), DISP_E_PARAMNOTOPTIONAL);
}

// Each case must fail with the given code, leave the result variant empty and report the offending
// argument where there is one.
TEST_F(DispatchTest, BadCallsGetTheStandardErrors) {
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<VARIANT> natural;
        HRESULT expected;
        // Counts in rgvarg order, not natural order: with two arguments the first is index 1 and
        // the second index 0.
        UINT argErr; // 0xFFFF: not set
    };
    // The table entries differ in the stage that refuses them: member lookup, argument count, a
    // required value, then conversion. 1e12 is a valid number but exceeds the LONG maximum of
    // 2147483647, so it overflows rather than mismatches.
    std::vector<Case> cases = {
        {"unknown member", 42, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0xFFFF},
        {"put of a method", 1, DISPATCH_PROPERTYPUT, {MakeVariantI4(1)}, DISP_E_MEMBERNOTFOUND, 0xFFFF},
        {"no arguments", 1, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, 0xFFFF},
        {"too many",
         1,
         DISPATCH_METHOD,
         {MakeVariantI4(1), MakeVariantI4(1), MakeVariantI4(1)},
         DISP_E_BADPARAMCOUNT,
         0xFFFF},
        {"required one missing", 1, DISPATCH_METHOD, {MakeVariantMissing()}, DISP_E_PARAMNOTOPTIONAL, 0},
        {"first of two unconvertible",
         1,
         DISPATCH_METHOD,
         {MakeVariantBstr(u"abc"), MakeVariantI4(1)},
         DISP_E_TYPEMISMATCH,
         1},
        {"second of two unconvertible",
         1,
         DISPATCH_METHOD,
         {MakeVariantI4(1), MakeVariantBstr(u"x")},
         DISP_E_TYPEMISMATCH,
         0},
        {"out of range", 1, DISPATCH_METHOD, {MakeVariantR8(1e12)}, DISP_E_OVERFLOW, 0},
        {"out parameter by value",
         8,
         DISPATCH_METHOD,
         {MakeVariantI4(1), MakeVariantI4(2)},
         DISP_E_TYPEMISMATCH,
         0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{};
        args.values.assign(c.natural.rbegin(), c.natural.rend());
        VARIANT result{};
        EXPECT_EQ(Call(c.id, c.flags, args, &result), c.expected);
        EXPECT_EQ(argErr, c.argErr);
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    EXPECT_TRUE(object.seeks.empty()) << "no failed call reached the member";

    DISPPARAMS none{};
    // The riid argument of Invoke is reserved and has to be IID_NULL; even the object's own
    // interface id is refused.
    const IID other = IID_ICalc;
    EXPECT_EQ(object.Invoke(1, other, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, PropertyGetAndPut) {
    Args none{};
    VARIANT result{};
    ASSERT_EQ(Call(2, DISPATCH_PROPERTYGET, none, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(BstrView(result.bstrVal), u"initial");
    // The result owns its string and is reused below, so it has to be cleared between calls.
    VariantClear(&result);

    // A put converts its value (here a number to text).
    Args put{MakeVariantI4(12)};
    // By Automation convention the new value of a put travels as a named argument with this
    // DISPID.
    put.named = {DISPID_PROPERTYPUT};
    ASSERT_EQ(Call(2, DISPATCH_PROPERTYPUT, put), S_OK);
    EXPECT_EQ(object.name.View(), u"12");

    // Scripting hosts ask for method-or-get.
    ASSERT_EQ(Call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, &result), S_OK);
    EXPECT_EQ(BstrView(result.bstrVal), u"12");
    VariantClear(&result);

    // The client helper sends the put value as a named argument.
    std::array<VARIANT, 1> value{MakeVariantBstr(u"via helper")};
    EXPECT_EQ(InvokeByDispid(&object, 2, DISPATCH_PROPERTYPUT, value, nullptr), S_OK);
    EXPECT_EQ(object.name.View(), u"via helper");
    // This array isn't wrapped in Args, so its string has to be freed here.
    VariantClear(&value[0]);

    // Without a result variant the retval is freed (the leak checker watches).
    EXPECT_EQ(Call(2, DISPATCH_PROPERTYGET, none, nullptr), S_OK);
}

// The same failure can reach the caller in two ways, depending on whether an EXCEPINFO is passed.
TEST_F(DispatchTest, FailingMemberYieldsExceptionInfo) {
    Args none{};
    EXCEPINFO excep{};
    ASSERT_EQ(Call(3, DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, kInvalidParam);
    EXPECT_EQ(BstrView(excep.bstrSource), u"Calc.Calc.1");
    EXPECT_EQ(BstrView(excep.bstrDescription), u"Invalid parametr(argument).");
    // Fail sets no help file, and this must come through as null rather than as some text.
    EXPECT_EQ(excep.bstrHelpFile, nullptr);
    // The strings in the EXCEPINFO belong to the caller.
    ClearExcepInfo(&excep);
    ComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE) << "the exception info took the error info";

    // Without EXCEPINFO the caller gets the member's HRESULT and the error info.
    EXPECT_EQ(Call(3, DISPATCH_METHOD, none), kInvalidParam);
    ASSERT_EQ(GetErrorInfo(0, left.Put()), S_OK);
    Bstr description;
    left->GetDescription(description.Put());
    EXPECT_EQ(description.View(), u"Invalid parametr(argument).");
}

// Error info left on the thread by earlier work must not be attributed to a member that fails
// without setting its own.
TEST_F(DispatchTest, StaleErrorInfoIsNotReported) {
    ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.Put());
    create->SetDescription(const_cast<LPOLESTR>(u"from an earlier call"));
    ComPtr<IErrorInfo> stale;
    create.As(IID_IErrorInfo, stale);
    SetErrorInfo(0, stale.Get());

    Args none{};
    EXCEPINFO excep{};
    ASSERT_EQ(Call(9, DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    // A description here would be the text planted above.
    EXPECT_EQ(excep.bstrDescription, nullptr);
    ClearExcepInfo(&excep);

    ASSERT_EQ(Call(7, DISPATCH_METHOD, none, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_NOTIMPL) << "a member without thunk";
}

TEST_F(DispatchTest, ResultsOfEveryShape) {
    // A VT_I2 argument for a VT_I4 parameter, so the count is converted on the way in.
    Args count{MakeVariantI2(3)};
    VARIANT result{};
    ASSERT_EQ(Call(5, DISPATCH_METHOD, count, &result), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_I2);
    LONG upper = 0;
    SafeArrayGetUBound(result.parray, 1, &upper);
    // Inclusive bound: three elements starting at 0 end at 2.
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(static_cast<SHORT*>(result.parray->pvData)[2], 4);
    VariantClear(&result);

    // An optional VARIANT without default receives the "missing" marker.
    Args none{};
    ASSERT_EQ(Call(6, DISPATCH_METHOD, none, &result), S_OK);
    EXPECT_EQ(result.vt, VT_ERROR);
    EXPECT_EQ(result.scode, DISP_E_PARAMNOTFOUND);
    // A VARIANT parameter takes the value as given, references read through.
    SHORT shortValue = 6;
    VARIANT ref{};
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &shortValue;
    Args byRef{ref};
    ASSERT_EQ(Call(6, DISPATCH_METHOD, byRef, &result), S_OK);
    // Plain VT_I2 without VT_BYREF: the reference was replaced by the value it points to.
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 6);

    // An out parameter that is not the retval writes the caller's storage.
    LONG out = 0;
    VARIANT outRef{};
    outRef.vt = VT_BYREF | VT_I4;
    outRef.plVal = &out;
    // outRef refers to the local variable, which has to outlive the call.
    Args swap{MakeVariantI4(8), outRef};
    ASSERT_EQ(Call(8, DISPATCH_METHOD, swap, &result), S_OK);
    EXPECT_EQ(out, -8);
}

TEST_F(DispatchTest, TypeInfoDescribesTheTable) {
    UINT count = 0;
    EXPECT_EQ(object.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    // There is a single type info, so 0 is the only valid index.
    EXPECT_EQ(object.GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    ASSERT_EQ(object.GetTypeInfo(0, 0, info.Put()), S_OK);

    const InterfaceDesc* desc = nullptr;
    ASSERT_EQ(info->GetInterfaceDesc(&desc), S_OK);
    EXPECT_EQ(desc->iid, IID_ICalc);

    Bstr name, doc;
    // MEMBERID_NIL asks about the interface itself instead of one of its members.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.View(), u"ICalc");
    EXPECT_EQ(doc.View(), u"ICalc Interface");
    ASSERT_EQ(info->GetDocumentation(1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.View(), u"method SeekTrack");
    EXPECT_EQ(info->GetDocumentation(77, name.Put(), nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(1, names, 4, &got), S_OK);
    // The member name plus its three parameters, with the retval included here although it isn't
    // an argument of a call.
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(Narrow(BstrView(names[0])), "SeekTrack");
    EXPECT_EQ(Narrow(BstrView(names[2])), "Origin");
    EXPECT_EQ(Narrow(BstrView(names[3])), "CurrentSamples");
    // GetNames hands over the strings, so they are freed one by one.
    for (BSTR n : names)
        SysFreeString(n);

    // The type info invokes like the object does.
    Args args{MakeVariantI4(1)};
    DISPPARAMS params = args.Params();
    VARIANT result{};
    // The instance travels as void* to the thunks, which cast it back to ICalc*. Passing &object
    // without the cast would hand over a CalcObject* instead.
    ASSERT_EQ(
        info->Invoke(static_cast<ICalc*>(&object), 1, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
        S_OK);
    // Origin falls back to 3, so the result is 1 * 10 + 3.
    EXPECT_EQ(result.lVal, 13);
}

} // namespace
} // namespace kv::automation
