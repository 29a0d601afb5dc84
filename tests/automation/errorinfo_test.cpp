/*
 * Checks COM error objects and the per-thread slot that carries them from a failing callee to its
 * caller. A helper fills an object through ICreateErrorInfo and returns its IErrorInfo side, which
 * the tests read directly or pass through SetErrorInfo and GetErrorInfo. Reading the slot also
 * empties it, so the order of the calls matters throughout.
 */
#include <gtest/gtest.h>

#include <thread>

#include "automation/errorinfo.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

inline constexpr IID kSomeIid = MakeGuid("{11111111-2222-3333-4444-555555555555}");

// Leaves the help file unset on purpose, so a test can see how a missing text reads back. The
// checks use EXPECT because ASSERT can't be used in a function that returns a value.
ComPtr<IErrorInfo> MakeError(const char16_t* source, const char16_t* description) {
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(create.Put()), S_OK);
    create->SetGUID(kSomeIid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description));
    create->SetHelpContext(17);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(create.As(IID_IErrorInfo, info), S_OK);
    return info;
}

TEST(ErrorInfo, CreatedFieldsReadBack) {
    ComPtr<IErrorInfo> info = MakeError(u"Test.Source.1", u"Busy error.");
    GUID guid{};
    Bstr source, description, helpFile;
    DWORD context = 0;
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    ASSERT_EQ(info->GetSource(source.Put()), S_OK);
    ASSERT_EQ(info->GetDescription(description.Put()), S_OK);
    ASSERT_EQ(info->GetHelpFile(helpFile.Put()), S_OK);
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(guid, kSomeIid);
    EXPECT_EQ(source.View(), u"Test.Source.1");
    EXPECT_EQ(description.View(), u"Busy error.");
    EXPECT_EQ(helpFile.Get(), nullptr) << "never set: no text at all";
    EXPECT_EQ(context, 17u);
}

TEST(ErrorInfo, GetHandsOverAndClears) {
    ComPtr<IErrorInfo> info = MakeError(u"s", u"d");
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.Put()), S_OK);
    EXPECT_EQ(taken.Get(), info.Get());
    EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_FALSE) << "taken once";
    // The failed read also resets the output; the pointer from the first read doesn't survive in
    // it.
    EXPECT_EQ(taken.Get(), nullptr);

    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_FALSE) << "cleared by SetErrorInfo(nullptr)";
}

TEST(ErrorInfo, IsPerThread) {
    ComPtr<IErrorInfo> info = MakeError(u"s", u"d");
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    // Starts as a value the test doesn't expect, so S_FALSE can only come from the other thread.
    HRESULT seenElsewhere = E_FAIL;
    std::thread other([&] {
        IErrorInfo* found = nullptr;
        seenElsewhere = GetErrorInfo(0, &found);
    });
    // Must come before seenElsewhere is read, since the thread writes it through the captured
    // reference.
    other.join();
    EXPECT_EQ(seenElsewhere, S_FALSE);
    ComPtr<IErrorInfo> mine;
    EXPECT_EQ(GetErrorInfo(0, mine.Put()), S_OK) << "the other thread didn't take ours";
}

} // namespace
} // namespace kv::automation
