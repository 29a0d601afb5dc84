// Error reporting: the code table, ReportError's error info, and what a
// failing member leaves for the host (HRESULT, description, LastErrorNum).
#include "automation/activation.h"
#include "automation/bstr.h"
#include "automation/errorinfo.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/status.h"
#include "interface/vantaro2_ids.h"
#include "spine_fixture.h"

namespace kv::component::testing {
namespace {

// Compares LookupError with a literal table, then drives a ComponentCore through failing and
// succeeding calls. After a call the tests look at up to three places that must agree: the
// returned HRESULT, GetLastErrorNum, and the error info that TakeErrorInfo fetches from the
// thread. Fetching empties the thread's slot, so each reported error can be examined only once.
// RegisterProgId has to run before the error is reported in tests that expect a source name.
struct ErrorCase {
    std::int32_t code;
    std::uint32_t hresult;
    std::u16string_view description;
};

TEST(ErrorTable, EveryCodeHasItsHresultAndDescription) {
    // Descriptions are compared character for character, spelling included, so a change to a text
    // in the component needs the same change here.
    const ErrorCase cases[] = {
        {NOERRORS, 0, u""},
        {BUSY, 0x80040301, u"Busy error."},
        {MEMORY, 0x80040302, u"Exceeded available memory."},
        {FORMATFILE, 0x80040303, u"FormatFile error."},
        {FORMATNOTSUPPORT, 0x80040304, u"Format Not Suport."},
        {OUTDRIVER, 0x80040305, u"Output Driver error."},
        {INPDRIVER, 0x80040306, u"Input Driver error."},
        {MIXERDRIVER, 0x80040307, u"Mixer Driver error."},
        {ACMDRIVER, 0x80040308, u"ACM Driver error."},
        {FILEACCESS, 0x80040309, u"File Access error."},
        {INVALIDOPERATION, 0x8004030A, u"Invalid operation."},
        {INVALIDPARAM, 0x8004030B, u"Invalid parametr(argument)."},
        {ASPIDRIVER, 0x8004030C, u"Aspi Driver error."},
        {CONTROLNOTINSTALLED, 0x8004030D, u"Control(object) isn't installed."},
        {INDEXOUTOFRANGE, 0x8004030E, u"Index out of range."},
        {STREAM, 0x8004030F, u"The stream is closed or unavailable."},
        {UNEXPECTED, 0x80040300, u"Unexpected error."},
        // Outside the enumeration: the unexpected entry.
        {-9, 0x80040300, u"Unexpected error."},
        {-25, 0x80040300, u"Unexpected error."},
        {1, 0x80040300, u"Unexpected error."},
        {INT32_MIN, 0x80040300, u"Unexpected error."},
    };
    for (const auto& c : cases) {
        // The last rows pass codes on both sides of the valid range, down to INT32_MIN, so the
        // lookup must check the range before it uses a code as a position.
        const ErrorEntry& entry = LookupError(c.code);
        EXPECT_EQ(entry.hresult, c.hresult) << c.code;
        EXPECT_EQ(entry.description, c.description) << c.code;
    }
}

class ErrorReportTest : public SpineTest {
protected:
    // What the thread's error info holds, taken as the host takes it.
    struct Taken {
        // A default Taken stands for "no error info"; the other fields mean something only when
        // present is true.
        bool present = false;
        std::u16string source, description;
        automation::GUID guid{};
        // Tells a null source from an empty one, which the string copy in source can't do.
        bool hasSource = false;
    };
    // GetErrorInfo hands the object over and clears it from the thread. A second call without a
    // new error in between therefore returns present == false.
    static Taken TakeErrorInfo() {
        Taken taken;
        automation::ComPtr<automation::IErrorInfo> info;
        // With nothing set the call answers S_FALSE, which counts as a success code, so the test
        // is for S_OK exactly.
        if (automation::GetErrorInfo(0, info.Put()) != automation::S_OK || !info) {
            return taken;
        }
        taken.present = true;
        automation::Bstr source, description;
        info->GetSource(source.Put());
        info->GetDescription(description.Put());
        info->GetGUID(&taken.guid);
        taken.hasSource = source.Get() != nullptr;
        taken.source = std::u16string(source.View());
        taken.description = std::u16string(description.View());
        return taken;
    }
    // Stores the ProgID as the key's default value, the one with the empty name. ReportError's
    // source comes from here: with the key it is the ProgID, without it the source is null.
    void RegisterProgId() {
        platform::RegistryKey key = 0;
        const std::string path = "CLSID\\" + automation::FormatGuid(CLSID_Vantaro2) + "\\ProgID";
        tp.registry().CreateKey(platform::RegistryRoot::ClassesRoot, path, key);
        tp.registry().SetValue(key, "", platform::StringValue(kProgId));
        tp.registry().CloseKey(key);
    }
};

TEST_F(ErrorReportTest, ReportErrorRecordsTheCodeAndSetsErrorInfo) {
    RegisterProgId();
    ComponentCore core;
    // HRESULT is signed and failure codes are negative, so they are cast before being compared
    // with unsigned literals.
    EXPECT_EQ(static_cast<std::uint32_t>(core.ReportError(INVALIDPARAM)), 0x8004030Bu);
    EXPECT_EQ(GetLastErrorNum(core), INVALIDPARAM);
    const Taken taken = TakeErrorInfo();
    ASSERT_TRUE(taken.present);
    EXPECT_EQ(taken.source, u"KestVantaro2.Vantaro2.2");
    EXPECT_EQ(taken.guid, IID_IVantaro2);
    EXPECT_EQ(taken.description, u"Invalid parametr(argument).");
}

TEST_F(ErrorReportTest, UnregisteredClassGivesErrorInfoWithoutSource) {
    ComponentCore core;
    // A code outside the table gets the unexpected entry's HRESULT and text, yet the last error
    // keeps the raw -77.
    EXPECT_EQ(static_cast<std::uint32_t>(core.ReportError(-77)), 0x80040300u);
    EXPECT_EQ(GetLastErrorNum(core), -77);
    const Taken taken = TakeErrorInfo();
    ASSERT_TRUE(taken.present);
    EXPECT_FALSE(taken.hasSource);
    EXPECT_EQ(taken.description, u"Unexpected error.");
}

TEST_F(ErrorReportTest, NoErrorsLeavesTheThreadsErrorInfoAlone) {
    ComponentCore core;
    core.ReportError(BUSY);
    // Makes the starting value explicit, so the NOERRORS read below can only come from the
    // ReportError(NOERRORS) call.
    core.state().lastError = BUSY;
    EXPECT_EQ(core.ReportError(NOERRORS), automation::S_OK);
    EXPECT_EQ(GetLastErrorNum(core), NOERRORS);
    // The earlier error's info is still the thread's.
    EXPECT_EQ(TakeErrorInfo().description, u"Busy error.");
}

TEST_F(ErrorReportTest, PendingMediaChangeMakesMembersBusy) {
    RegisterProgId();
    Attach(AudioDisc({3000}));
    ComponentCore core;
    core.DriverOpen();
    // Set directly in the state, so the test needs no real disc change or timer tick.
    core.state().mediaChangePending = 1;
    // A marker value: still -1 after the refused call, it shows that the member left its output
    // alone.
    std::int32_t value = -1;
    EXPECT_EQ(static_cast<std::uint32_t>(GetDriveNum(core, value)), 0x80040301u);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(TakeErrorInfo().description, u"Busy error.");
    EXPECT_EQ(GetLastErrorNum(core), BUSY);
    // A second member is refused as well, so the first refusal didn't use up the pending flag.
    EXPECT_EQ(static_cast<std::uint32_t>(GetStatus(core, value)), 0x80040301u);
    // LastErrorNum itself never fails and never resets.
    EXPECT_EQ(GetLastErrorNum(core), BUSY);
}

TEST_F(ErrorReportTest, OutOfRangeRetriesFailWithInvalidParam) {
    RegisterProgId();
    Attach(AudioDisc({3000}));
    ComponentCore core;
    // 254 is the highest value accepted and 255 the first refused. The refused put must leave the
    // stored 254 in place, as the last check confirms.
    EXPECT_EQ(PutGrabOnErrorRetries(core, 254), automation::S_OK);
    EXPECT_EQ(GetLastErrorNum(core), NOERRORS);
    EXPECT_EQ(static_cast<std::uint32_t>(PutGrabOnErrorRetries(core, 255)), 0x8004030Bu);
    EXPECT_EQ(GetLastErrorNum(core), INVALIDPARAM);
    const Taken taken = TakeErrorInfo();
    EXPECT_EQ(taken.description, u"Invalid parametr(argument).");
    EXPECT_EQ(taken.source, u"KestVantaro2.Vantaro2.2");
    EXPECT_EQ(core.state().onErrorRetries, 254);
}

} // namespace
} // namespace kv::component::testing
