// The automation object: its interfaces, IDispatch driven by the type
// library's table (names, conversions, optional arguments, error info turned
// into exception information), and events on connected sinks.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "automation/bstr.h"
#include "automation/connection.h"
#include "automation/dispatch.h"
#include "automation/errorinfo.h"
#include "component/type_library.h"
#include "component/vantaro2_object.h"
#include "spine_fixture.h"
#include "test_event_sink.h"

namespace kv::component::testing {
namespace {

using automation::ComPtr;
using automation::DISPID;
using automation::S_OK;
using automation::VARIANT;

// Records every event it receives.
class Sink final : public TestEventSink {
public:
    // One received event. types and values run in parallel, in the order of rgvarg, which holds
    // the last argument first. The events compared in this file carry at most one argument, so
    // that order doesn't show.
    struct Call {
        DISPID member;
        std::vector<automation::VARTYPE> types;
        std::vector<automation::LONG> values;
    };
    // Passing false gives a sink that the connection point refuses with CONNECT_E_CANNOTCONNECT.
    explicit Sink(bool answersEvents = true) : TestEventSink(answersEvents) {}

protected:
    // Copies the arguments out before returning, because params belongs to the firing side. A null
    // params is recorded as an event without arguments.
    HRESULT OnEvent(automation::DISPID member, automation::WORD flags,
                    automation::DISPPARAMS* params) override {
        EXPECT_EQ(flags, automation::DISPATCH_METHOD);
        Call call{member, {}, {}};
        for (automation::UINT i = 0; params != nullptr && i < params->cArgs; ++i) {
            call.types.push_back(params->rgvarg[i].vt);
            // The union member has to follow vt: a VT_I2 sets only 16 bits, so reading lVal would
            // mix in whatever the other half holds. Every other type is read as lVal, so a value
            // means something only together with its type.
            call.values.push_back(params->rgvarg[i].vt == automation::VT_I2 ? params->rgvarg[i].iVal
                                                                            : params->rgvarg[i].lVal);
        }
        calls.push_back(call);
        // The call is recorded before the handler runs, so a handler that looks at calls already
        // finds the event it is handling.
        if (onEvent) {
            onEvent(member);
        }
        return S_OK;
    }

public:
    std::vector<Call> calls;
    std::function<void(DISPID)> onEvent; // runs inside the firing, as a host's handler
};

// One object over one drive with a two-track audio disc. The tests reach the object through its
// interface, through IDispatch by way of Call, or through its core by way of Impl.
class ObjectTest : public SpineTest {
protected:
    ObjectTest() {
        SetLogLevel("Extended"); // every line on disk as it is written
        // The disc is attached before the object is created and first used, because an implicit
        // open that finds no drive leaves INPDRIVER in LastErrorNum.
        Attach(AudioDisc({3000, 4500}));
        EXPECT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())), S_OK);
    }
    // Releases the object while the base fixture still stands, since the base destructor runs
    // after this one.
    ~ObjectTest() override { object.Reset(); }

    // The downcast holds only because the constructor obtained object from Vantaro2Object::Create.
    // The reference is borrowed: it adds no count and dangles once object is reset.
    Vantaro2Object& Impl() { return *static_cast<Vantaro2Object*>(object.Get()); }

    // Takes the name by value because LPOLESTR points to writable characters, so a literal can't
    // be passed directly. A failed lookup marks the test as failed but still returns, so the
    // caller goes on with whatever id holds, 0 if nothing was written.
    DISPID IdOf(std::u16string name) {
        automation::LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(automation::IID_NULL, names, 1, automation::LOCALE_USER_DEFAULT, &id),
                  S_OK)
            << std::string(name.begin(), name.end());
        return id;
    }
    // Invokes by DISPID with arguments in natural order.
    HRESULT Call(DISPID id, automation::WORD flags, std::vector<VARIANT> args, automation::Variant& result,
                 automation::EXCEPINFO* excepInfo = nullptr) {
        // The arguments are cleared here whatever the call returned, so the strings inside them
        // belong to this helper. Copying a VARIANT copies only the BSTR pointer: a caller that
        // passes a named vector must not clear or reuse its strings afterwards.
        const HRESULT hr = automation::InvokeByDispid(object.Get(), id, flags, args, result.Ptr(), excepInfo);
        for (auto& arg : args) {
            automation::VariantClear(&arg);
        }
        return hr;
    }

    ComPtr<IVantaro2> object;
};

// The five are IUnknown, IDispatch and IVantaro2, which share one address, and ISupportErrorInfo
// and IConnectionPointContainer, which are fetched through As.
TEST_F(ObjectTest, AnswersItsFiveInterfacesAndNothingElse) {
    void* unknown = nullptr;
    void* dispatch = nullptr;
    ASSERT_EQ(object->QueryInterface(automation::IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(object->QueryInterface(automation::IID_IDispatch, &dispatch), S_OK);
    // COM identity rests on IUnknown giving the same pointer each time. IDispatch and IVantaro2
    // match it too, as they lie on one inheritance chain.
    EXPECT_EQ(unknown, object.Get());
    EXPECT_EQ(dispatch, object.Get());
    // Each successful QueryInterface above added a reference to a raw pointer, so two releases
    // bring the count back to the one that object holds.
    object->Release();
    object->Release();

    ComPtr<automation::ISupportErrorInfo> support;
    ASSERT_EQ(object.As(automation::IID_ISupportErrorInfo, support), S_OK);
    ComPtr<automation::IConnectionPointContainer> container;
    ASSERT_EQ(object.As(automation::IID_IConnectionPointContainer, container), S_OK);
    ComPtr<automation::IUnknown> other;
    // IID_IClassFactory stands for any interface the object lacks. The out pointer has to stay
    // null as well, or the ComPtr would release something it never received.
    EXPECT_EQ(object.As(automation::IID_IClassFactory, other), automation::E_NOINTERFACE);
    EXPECT_FALSE(other);
}

// S_FALSE is a success code, so a caller testing only for success would take it for a yes. The
// tests therefore compare exact values.
TEST_F(ObjectTest, OnlyIVantaro2SupportsErrorInfo) {
    ComPtr<automation::ISupportErrorInfo> support;
    ASSERT_EQ(object.As(automation::IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVantaro2), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(automation::IID_IDispatch), automation::S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(automation::IID_IUnknown), automation::S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(DIID__IVantaro2Events), automation::S_FALSE);
}

TEST_F(ObjectTest, NamesResolveWithoutRegardToCase) {
    struct Case {
        std::u16string name;
        DISPID id;
    };
    // The spellings differ in case from name to name, all lower, all upper and mixed, while the
    // ids are the fixed numbers that clients may have bound to early.
    for (const Case& c :
         {Case{u"RefreshCD", 1}, Case{u"seektrack", 4}, Case{u"DRIVENUM", 21}, Case{u"GrabModePreset", 40},
          Case{u"cddbCgiScript", 65}, Case{u"lasterrornum", 91}}) {
        EXPECT_EQ(IdOf(c.name), c.id);
    }
    std::u16string unknown = u"NoSuchMember";
    automation::LPOLESTR names[] = {unknown.data()};
    DISPID id = 0;
    // This lookup passes locale 0, where IdOf passes LOCALE_USER_DEFAULT. The name is unknown, so
    // the failure has to be DISP_E_UNKNOWNNAME.
    EXPECT_EQ(object->GetIDsOfNames(automation::IID_NULL, names, 1, 0, &id), automation::DISP_E_UNKNOWNNAME);
}

TEST_F(ObjectTest, DispatchAndVtableReachTheSameMembers) {
    automation::Variant result;
    ASSERT_EQ(Call(IdOf(u"driveCount"), automation::DISPATCH_PROPERTYGET, {}, result), S_OK);
    EXPECT_EQ(result->vt, automation::VT_I4);
    // The same property is read through the vtable. Checking it against 1, the single drive
    // attached by the fixture, keeps two equally wrong answers from passing.
    LONG count = 0;
    EXPECT_EQ(object->get_driveCount(&count), S_OK);
    EXPECT_EQ(result->lVal, count);
    EXPECT_EQ(count, 1);

    // A put by name, read back through the vtable: 5 is stored as 4.
    automation::Variant none;
    EXPECT_EQ(
        Call(IdOf(u"driveSpeed"), automation::DISPATCH_PROPERTYPUT, {automation::MakeVariantI4(5)}, none),
        S_OK);
    LONG speed = 0;
    EXPECT_EQ(object->get_driveSpeed(&speed), S_OK);
    EXPECT_EQ(speed, 4);

    // Booleans travel as VT_BOOL; a text argument is converted to the type.
    EXPECT_EQ(Call(IdOf(u"driveLockCDTrayDuringGrab"), automation::DISPATCH_PROPERTYPUT,
                   {automation::MakeVariantBstr(u"False")}, none),
              S_OK);
    // The put above sent the text "False" and the get has to return a real VT_BOOL, so the
    // conversion happened on the way in and the text wasn't stored.
    automation::Variant lock;
    ASSERT_EQ(Call(IdOf(u"driveLockCDTrayDuringGrab"), automation::DISPATCH_PROPERTYGET, {}, lock), S_OK);
    EXPECT_EQ(lock->vt, automation::VT_BOOL);
    EXPECT_EQ(lock->boolVal, automation::VARIANT_FALSE);

    automation::Variant name;
    ASSERT_EQ(Call(IdOf(u"driveName"), automation::DISPATCH_PROPERTYGET, {}, name), S_OK);
    ASSERT_EQ(name->vt, automation::VT_BSTR);
    // Each path hands out a string of its own, so the contents are compared and not the pointers.
    // The check for an empty name rules out two blanks that happen to match.
    automation::Bstr direct;
    ASSERT_EQ(object->get_driveName(direct.Put()), S_OK);
    EXPECT_EQ(automation::BstrView(name->bstrVal), direct.View());
    EXPECT_FALSE(direct.View().empty());

    // An enumeration travels as VT_I4. No preset was set before, so BURST is what a new object
    // starts with.
    automation::Variant preset;
    ASSERT_EQ(Call(IdOf(u"GrabModePreset"), automation::DISPATCH_PROPERTYGET, {}, preset), S_OK);
    EXPECT_EQ(preset->vt, automation::VT_I4);
    EXPECT_EQ(preset->lVal, BURST);
}

TEST_F(ObjectTest, DispatchErrorsForUnknownMembersAndBadArguments) {
    automation::Variant result;
    // No member has the id 29. The id is given directly because a name lookup would already fail
    // before Invoke.
    EXPECT_EQ(Call(29, automation::DISPATCH_PROPERTYGET, {}, result), automation::DISP_E_MEMBERNOTFOUND);
    // driveCount has no put.
    EXPECT_EQ(Call(22, automation::DISPATCH_PROPERTYPUT, {automation::MakeVariantI4(1)}, result),
              automation::DISP_E_MEMBERNOTFOUND);
    // Text is accepted for a numeric property only if it converts: "two" doesn't, so the call ends
    // with a type mismatch before the member runs.
    EXPECT_EQ(Call(IdOf(u"driveNum"), automation::DISPATCH_PROPERTYPUT, {automation::MakeVariantBstr(u"two")},
                   result),
              automation::DISP_E_TYPEMISMATCH);
    // SetSafeModeParams takes more than one required argument, so a single one is refused by
    // count.
    EXPECT_EQ(
        Call(IdOf(u"SetSafeModeParams"), automation::DISPATCH_METHOD, {automation::MakeVariantI4(1)}, result),
        automation::DISP_E_BADPARAMCOUNT);
}

TEST_F(ObjectTest, SeekTrackWithoutOriginSeeksFromTheTrackStart) {
    ASSERT_EQ(object->RefreshCD(), S_OK);
    ASSERT_EQ(object->OpenTrack(1), S_OK);
    SAFEARRAY* samples = nullptr;
    ASSERT_EQ(object->ReadTrack(5000, &samples), S_OK);
    ASSERT_NE(samples, nullptr);
    // Starts at -1 so that a failed bound query can't pass for the expected 9999.
    automation::LONG upper = -1;
    automation::SafeArrayGetUBound(samples, 1, &upper);
    // The array holds two values for each sample asked for: 5000 samples make 10000 elements, the
    // last at index 9999. The caller owns the array and destroys it.
    EXPECT_EQ(upper, 2 * 5000 - 1);
    automation::SafeArrayDestroy(samples);

    const DISPID seek = IdOf(u"SeekTrack");
    automation::Variant position;
    // The read of 5000 samples came first on purpose. Had the missing origin meant the current
    // position, the result would lie beyond 1000, so exactly 1000 shows that the start of the
    // track was used.
    ASSERT_EQ(Call(seek, automation::DISPATCH_METHOD, {automation::MakeVariantI4(1000)}, position), S_OK);
    EXPECT_EQ(position->vt, automation::VT_I4);
    EXPECT_EQ(position->lVal, 1000);
    // From the current position instead, the same offset lands further on.
    automation::Variant current;
    ASSERT_EQ(Call(seek, automation::DISPATCH_METHOD,
                   {automation::MakeVariantI4(1000), automation::MakeVariantI4(CURRENT_POS)}, current),
              S_OK);
    EXPECT_GT(current->lVal, 1000);
    // Only the origin is optional. Without the offset the call fails on its argument count.
    EXPECT_EQ(Call(seek, automation::DISPATCH_METHOD, {}, position), automation::DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(object->CloseTrack(), S_OK);
}

TEST_F(ObjectTest, GetCddbInfoWithoutSourceAsksAnySource) {
    ASSERT_EQ(object->RefreshCD(), S_OK);
    const DISPID lookup = IdOf(u"GetCDDBInfo");
    // Automation clients leave out an optional argument in two ways: by sending fewer arguments,
    // as in the first pass, or by sending a placeholder that marks it as missing, as in the
    // second. Both have to end in the same lookup.
    for (bool leftOut : {true, false}) {
        // Only lines written after this mark are counted. Without it the second pass would also
        // find the line of the first and count 2.
        const std::size_t mark = LogLines().size();
        automation::Variant found;
        std::vector<VARIANT> args;
        if (!leftOut) {
            args.push_back(automation::MakeVariantMissing());
        }
        ASSERT_EQ(Call(lookup, automation::DISPATCH_METHOD, args, found), S_OK);
        EXPECT_EQ(found->vt, automation::VT_BOOL);
        EXPECT_EQ(found->boolVal, automation::VARIANT_FALSE); // nothing knows this disc
        const auto lines = LogLines();
        // std::count compares whole lines, so the text must equal the logged line letter for
        // letter.
        EXPECT_EQ(
            std::count(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(), "from any availabel"),
            1);
    }
}

TEST_F(ObjectTest, FailingMemberHandsItsErrorInfoToTheDispatchCaller) {
    // The ProgID is registered under the class id before the call because the error's source is
    // expected to be that name.
    platform::RegistryKey key = 0;
    tp.registry().CreateKey(platform::RegistryRoot::ClassesRoot,
                            "CLSID\\" + automation::FormatGuid(CLSID_Vantaro2) + "\\ProgID", key);
    tp.registry().SetValue(key, "", platform::StringValue(kProgId));
    tp.registry().CloseKey(key);

    automation::Variant result;
    automation::EXCEPINFO info;
    // The value 255 converts to the property's type without trouble, so the refusal comes from the
    // member itself. Invoke then returns DISP_E_EXCEPTION, and the member's own code travels in
    // scode.
    EXPECT_EQ(Call(IdOf(u"grabOnErrorRetries"), automation::DISPATCH_PROPERTYPUT,
                   {automation::MakeVariantI4(255)}, result, &info),
              automation::DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<std::uint32_t>(info.scode), 0x8004030Bu);
    EXPECT_EQ(automation::BstrView(info.bstrDescription), u"Invalid parametr(argument).");
    EXPECT_EQ(automation::BstrView(info.bstrSource), u"KestVantaro2.Vantaro2.2");
    // The strings in the exception information belong to the caller, so they are freed here, after
    // the last comparison.
    automation::ClearExcepInfo(&info);

    // The same failure is also kept in the object, where a client that ignores exception
    // information can read it.
    ErrorConstants code = NOERRORS;
    EXPECT_EQ(object->get_LastErrorNum(&code), S_OK);
    EXPECT_EQ(code, INVALIDPARAM);
}

// While a media change waits for RefreshCD, every member of the interface
// refuses with BUSY, except RefreshCD, DriverOpen, DriverClose and
// LastErrorNum, and the streaming members whose own first test is another:
// ReadTrack answers INVALIDOPERATION, CloseTrack and CancelGrab find nothing
// to close or cancel.
TEST_F(ObjectTest, WhileAMediaChangeWaitsEveryMemberButFourIsRefused) {
    // Loads the disc first, so that the refusals below come from the pending change and not from a
    // disc that was never read.
    ASSERT_EQ(object->RefreshCD(), S_OK);
    const std::uint32_t kOk = 0;
    const std::uint32_t kBusy = 0x80040301u;
    const std::uint32_t kInvalidOperation = 0x8004030Au;
    const std::map<std::string_view, std::uint32_t> exceptions = {
        {"RefreshCD", kOk},
        {"DriverOpen", kOk},
        {"DriverClose", kOk},
        {"LastErrorNum", kOk},
        {"ReadTrack", kInvalidOperation},
        {"CloseTrack", kInvalidOperation},
        {"CancelGrab", kInvalidOperation},
    };
    int refused = 0;
    // Walks the type library's own table, so a member added there is tested without a change here
    // and is expected to answer BUSY unless it is listed above.
    for (const automation::MemberDesc& member : Vantaro2InterfaceDesc().members) {
        const std::string label =
            std::string(member.name) + (member.kind == automation::MemberKind::PropertyPut ? " put" : "");
        SCOPED_TRACE(label);
        std::vector<VARIANT> args;
        for (const automation::ParamDesc& param : member.params) {
            // Output and optional parameters are left out: the caller supplies neither, and a
            // required count is enough to reach the member.
            if ((param.flags & automation::PARAMFLAG_FIN) == 0 ||
                (param.flags & automation::PARAMFLAG_FOPT) != 0) {
                continue;
            }
            // The values only have to convert to the parameter's type. A member that checked them
            // before the media change would show another code than BUSY.
            args.push_back(param.type == automation::VT_BSTR   ? automation::MakeVariantBstr(u"x.wav")
                           : param.type == automation::VT_BOOL ? automation::MakeVariantBool(true)
                                                               : automation::MakeVariantI4(1));
        }
        const automation::WORD flags =
            member.kind == automation::MemberKind::Method        ? automation::DISPATCH_METHOD
            : member.kind == automation::MemberKind::PropertyGet ? automation::DISPATCH_PROPERTYGET
                                                                 : automation::DISPATCH_PROPERTYPUT;
        // Set again on each pass, straight in the core's state, because members such as RefreshCD
        // end the wait and would leave the next member unrefused.
        Impl().core().state().mediaChangePending = 1;
        automation::Variant result;
        automation::EXCEPINFO info{};
        const HRESULT hr = Call(member.id, flags, std::move(args), result, &info);
        // Brings both ways of answering to one number. A refused member gives DISP_E_EXCEPTION
        // with scode 0x80040301, so the answer is that code; a success gives S_OK, so it is 0. A
        // dispatch failure such as a wrong argument count keeps its own code and matches no
        // expectation.
        const std::uint32_t answer = hr == automation::DISP_E_EXCEPTION
                                         ? static_cast<std::uint32_t>(info.scode)
                                         : static_cast<std::uint32_t>(hr);
        automation::ClearExcepInfo(&info);
        const auto exception = exceptions.find(member.name);
        const std::uint32_t expected = exception == exceptions.end() ? kBusy : exception->second;
        EXPECT_EQ(answer, expected);
        // LastErrorNum reports what an earlier member left behind, so its own pass has no code to
        // compare.
        if (member.name != "LastErrorNum") {
            ErrorConstants code = NOERRORS;
            ASSERT_EQ(object->get_LastErrorNum(&code), S_OK);
            EXPECT_EQ(code, expected == kBusy               ? BUSY
                            : expected == kInvalidOperation ? INVALIDOPERATION
                                                            : NOERRORS);
        }
        refused += expected == kBusy ? 1 : 0;
        // Keep an open driver with a CD handle for the members that follow.
        if (member.name == "DriverClose" || member.name == "DriverOpen") {
            // Without this step the members after DriverClose would meet a closed driver, and
            // their answers would no longer show the effect of the pending change alone.
            ASSERT_EQ(object->DriverOpen(), S_OK);
            ASSERT_EQ(object->RefreshCD(), S_OK);
        }
    }
    // The walk covered the whole interface, not an empty table.
    EXPECT_GT(refused, 50);
}

TEST_F(ObjectTest, StatusReadsOneWhileATrackIsOpenOrAGrabRuns) {
    ASSERT_EQ(object->RefreshCD(), S_OK);
    ASSERT_EQ(object->put_driveSpinUpTime(0), S_OK);
    LONG status = -1;
    ASSERT_EQ(object->get_Status(&status), S_OK);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(object->OpenTrack(1), S_OK);
    ASSERT_EQ(object->get_Status(&status), S_OK);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(object->CloseTrack(), S_OK);
    ASSERT_EQ(object->get_Status(&status), S_OK);
    EXPECT_EQ(status, 0);

    // Read from the grab's own progress events.
    ComPtr<automation::IConnectionPointContainer> container;
    ASSERT_EQ(object.As(automation::IID_IConnectionPointContainer, container), S_OK);
    ComPtr<automation::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVantaro2Events, point.Put()), S_OK);
    // The sink lives on the stack, so it is disconnected with Unadvise at the end of the test,
    // before it goes out of scope.
    Sink sink;
    automation::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    LONG during = -1;
    sink.onEvent = [&](DISPID member) {
        // The -1 makes the handler act once: the first GrabBlock stores the status in during, and
        // later blocks find it changed and do nothing. Both calls re-enter the object while it is
        // firing.
        if (member == DISPID_GrabBlock && during == -1) {
            EXPECT_EQ(object->get_Status(&during), S_OK);
            EXPECT_EQ(object->CancelGrab(), S_OK); // enough seen
        }
    };
    automation::Bstr name(u"status");
    LONG written = 0;
    // The grab runs to its end inside this call, so during can be checked right after it. A grab
    // cancelled from its own event still returns S_OK.
    ASSERT_EQ(object->GrabTrackToRaw(name.Get(), &written), S_OK);
    EXPECT_EQ(during, 1);
    ASSERT_EQ(object->get_Status(&status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// Where a property's entry guard resets lastError: before the implicit open,
// so that the INPDRIVER of an open without drives stays visible, or after it.
// The cddbAgentName put doesn't reset it at all. Each member is the first
// call on a fresh object, with no drive attached.
class FirstCallTest : public SpineTest {};

TEST_F(FirstCallTest, InpDriverOfTheImplicitOpenStaysOnlyWhereTheResetComesFirst) {
    SetLogLevel("Normal");
    // Labels as the loop builds them: the bare name is a property's get or a method, and " put"
    // marks the put. A member may be listed for one direction only.
    const std::set<std::string> keepsInpDriver = {"driveNum",
                                                  "driveName",
                                                  "driveLetter",
                                                  "driveSpeed",
                                                  "driveSpinUpTime",
                                                  "driveLockCDTrayDuringGrab",
                                                  "cdType",
                                                  "GrabModePreset",
                                                  "grabOnErrorAction",
                                                  "grabOnErrorRetries",
                                                  "grabUseExternalASPI",
                                                  "trackNum",
                                                  "trackCount",
                                                  "trackDuration",
                                                  "trackSamples",
                                                  "cddbServerAddress",
                                                  "cddbServerAddress put",
                                                  "Status",
                                                  "grabSafeMode",
                                                  "sfmdGrabTime",
                                                  "sfmdCoolDownTime",
                                                  "SetSafeModeParams",
                                                  "cddbAgentName put"};
    int walked = 0;
    for (const automation::MemberDesc& member : Vantaro2InterfaceDesc().members) {
        const bool put = member.kind == automation::MemberKind::PropertyPut;
        const std::string label = std::string(member.name) + (put ? " put" : "");
        // The methods record what their own work finds; LastErrorNum opens nothing.
        if ((member.kind == automation::MemberKind::Method && member.name != "SetSafeModeParams") ||
            member.name == "LastErrorNum" || member.name == "cdID") {
            continue;
        }
        SCOPED_TRACE(label);
        // A new object on each pass, since the implicit open belongs to the first call and an
        // error left by one member would blur the next.
        ComPtr<IVantaro2> object;
        ASSERT_EQ(Vantaro2Object::Create(IID_IVantaro2, reinterpret_cast<void**>(object.Put())), S_OK);
        std::vector<VARIANT> args;
        for (const automation::ParamDesc& param : member.params) {
            // Optional inputs are filled in too, unlike in the walk over the pending media change,
            // which leaves them out.
            if ((param.flags & automation::PARAMFLAG_FIN) != 0) {
                args.push_back(param.type == automation::VT_BSTR   ? automation::MakeVariantBstr(u"x")
                               : param.type == automation::VT_BOOL ? automation::MakeVariantBool(true)
                                                                   : automation::MakeVariantI4(1));
            }
        }
        const automation::WORD flags = put ? automation::DISPATCH_PROPERTYPUT
                                       : member.kind == automation::MemberKind::Method
                                           ? automation::DISPATCH_METHOD
                                           : automation::DISPATCH_PROPERTYGET;
        automation::Variant result;
        // The call succeeds even though the implicit open found no drive. That failure shows only
        // in LastErrorNum, read below.
        EXPECT_EQ(automation::InvokeByDispid(object.Get(), member.id, flags, args, result.Ptr()), S_OK);
        // InvokeByDispid is called directly here, so the arguments are cleared by hand, as the
        // fixture's Call does for the other tests.
        for (auto& arg : args) {
            automation::VariantClear(&arg);
        }
        ErrorConstants code = NOERRORS;
        ASSERT_EQ(object->get_LastErrorNum(&code), S_OK);
        // For example, "driveNum" is in the set, so its get must leave INPDRIVER, while "driveNum
        // put" is not, so its reset has to wipe the code to NOERRORS.
        EXPECT_EQ(code, keepsInpDriver.contains(label) ? INPDRIVER : NOERRORS);
        ++walked;
    }
    EXPECT_GT(walked, 40); // the walk covered the interface's properties
}

TEST_F(ObjectTest, EventsReachEveryConnectedSinkWithTheirVariantTypes) {
    ComPtr<automation::IConnectionPointContainer> container;
    ASSERT_EQ(object.As(automation::IID_IConnectionPointContainer, container), S_OK);
    ComPtr<automation::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVantaro2Events, point.Put()), S_OK);
    ComPtr<automation::IConnectionPoint> none;
    // Only the events interface has a connection point. The object's own interface is not a source
    // of events, so asking for it fails.
    EXPECT_EQ(container->FindConnectionPoint(IID_IVantaro2, none.Put()), automation::CONNECT_E_NOCONNECTION);

    Sink first, second, stranger(false);
    automation::DWORD cookie1 = 0, cookie2 = 0, cookie3 = 0;
    ASSERT_EQ(point->Advise(&first, &cookie1), S_OK);
    ASSERT_EQ(point->Advise(&second, &cookie2), S_OK);
    // The third sink doesn't answer for the events interface, so it is turned away when it
    // connects and not when an event is fired.
    EXPECT_EQ(point->Advise(&stranger, &cookie3), automation::CONNECT_E_CANNOTCONNECT);

    // The events are fired straight from the core, so their order and values are fixed and no grab
    // or disc work is involved.
    ComponentCore& core = Impl().core();
    core.FireGrabBlock(42);
    core.FireEndReadTrack(1);
    core.FireEndReadTrack(0);
    core.FireCDDBQueryStatus(PROCESSANSWER);
    core.FireGrabRetry();
    core.FireMediaChange();

    using automation::VT_I2;
    using automation::VT_I4;
    // Each entry holds the event's id, its argument types and its values, in firing order.
    // EndReadTrack is listed with both of its values to show that its flag travels as a plain
    // VT_I2 of 1 or 0.
    const std::vector<std::tuple<DISPID, std::vector<automation::VARTYPE>, std::vector<LONG>>> expected = {
        {1, {VT_I4}, {42}}, {2, {VT_I2}, {1}}, {2, {VT_I2}, {0}}, {3, {VT_I4}, {PROCESSANSWER}},
        {4, {}, {}},        {5, {}, {}}};
    for (Sink* sink : {&first, &second}) {
        // The count is asserted before the loop indexes calls, so a lost event ends the test
        // instead of reading past the end.
        ASSERT_EQ(sink->calls.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink->calls[i].member, std::get<0>(expected[i]));
            EXPECT_EQ(sink->calls[i].types, std::get<1>(expected[i]));
            EXPECT_EQ(sink->calls[i].values, std::get<2>(expected[i]));
        }
    }

    // A host that turns EndReadTrack's VT_I2 1 into its boolean sees true.
    VARIANT one = automation::MakeVariantI2(1);
    // The target starts zeroed, which is VT_EMPTY, because VariantChangeType clears what the
    // target held before it writes the result.
    VARIANT asBool{};
    ASSERT_EQ(automation::VariantChangeType(&asBool, &one, 0, automation::VT_BOOL), S_OK);
    // The conversion turns any number other than zero into VARIANT_TRUE, which is -1, so the 1
    // doesn't survive as it is.
    EXPECT_EQ(asBool.boolVal, automation::VARIANT_TRUE);

    EXPECT_EQ(point->Unadvise(cookie1), S_OK);
    // With the first sink disconnected, this event reaches only the second: the first stays at 6
    // calls and the second goes to 7. The connection also gave back its reference to the first
    // sink.
    core.FireMediaChange();
    EXPECT_EQ(first.calls.size(), expected.size());
    EXPECT_EQ(second.calls.size(), expected.size() + 1);
    EXPECT_EQ(first.references, 0u);

    // The object's final release lets go of the sinks still connected.
    point.Reset();
    container.Reset();
    object.Reset();
    EXPECT_EQ(second.references, 0u);
}

TEST_F(ObjectTest, TypeInfoDescribesIVantaro2) {
    automation::UINT count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<automation::ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
    // A borrowed pointer to the type library's description: the test neither frees it nor uses it
    // after info is gone.
    const automation::InterfaceDesc* desc = nullptr;
    ASSERT_EQ(info->GetInterfaceDesc(&desc), S_OK);
    EXPECT_EQ(desc->name, "IVantaro2");
    EXPECT_EQ(desc->iid, IID_IVantaro2);
    automation::Bstr doc;
    // The id 40 is GrabModePreset. Null is passed for the name and the help details, so only the
    // description text is asked for.
    EXPECT_EQ(info->GetDocumentation(40, nullptr, doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.View(), u"property grabModePreset");
}

} // namespace
} // namespace kv::component::testing
