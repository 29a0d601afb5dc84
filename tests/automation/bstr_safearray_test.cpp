/*
 * Checks the memory layout and ownership rules of length-prefixed strings and one-dimensional safe
 * arrays. The tests call the C-style functions and also look at the raw memory behind them, so
 * they pin down the layout as well as the results. Strings and arrays are released by hand, except
 * where the owning string class does it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "automation/bstr.h"
#include "automation/safearray.h"

namespace kv::automation {
namespace {

// Copies the four bytes before the text into an integer, which avoids reading through a pointer of
// the wrong type. The string must not be null.
std::uint32_t Prefix(BSTR s) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(s) - 4, 4);
    return bytes;
}

TEST(Bstr, IsLengthPrefixedAndTerminated) {
    BSTR s = SysAllocString(u"Hello");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(Prefix(s), 10u) << "the byte length sits in the word before the text";
    EXPECT_EQ(s[5], u'\0');
    SysFreeString(s);

    // An embedded NUL is part of the string; the length says where it ends.
    const char16_t withNul[] = {u'a', u'\0', u'b'};
    s = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(BstrView(s), std::u16string_view(withNul, 3));
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);

    // With no source text the string still gets its full length, filled with zeros. The expected
    // view needs an explicit length, or it would end at the first NUL.
    s = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(std::u16string_view(s, 4), std::u16string_view(u"\0\0\0\0", 4));
    SysFreeString(s);
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrView(nullptr), u"");
    SysFreeString(nullptr);

    BSTR s = SysAllocString(u"old");
    // The call may move the string and updates the pointer, so only the new value is freed.
    ASSERT_TRUE(SysReAllocString(&s, u"newer"));
    EXPECT_EQ(BstrView(s), u"newer");
    SysFreeString(s);

    Bstr owned(u"kept");
    Bstr copy = owned;
    // Both owners free their string when they go, so sharing one pointer would free it twice.
    EXPECT_NE(copy.Get(), owned.Get());
    EXPECT_EQ(copy.View(), u"kept");
}

TEST(SafeArray, OneDimensionalVectorOfShorts) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_I2, 0, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a), 2u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_I2);
    LONG lower = -1, upper = -1;
    // Five elements from lower bound 0 give an upper bound of 0 + 5 - 1 = 4. Dimensions count from
    // 1, so asking for the second one fails.
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &upper), DISP_E_BADINDEX);

    void* data = nullptr;
    // Access also locks the array; the matching unaccess brings the lock count back to zero, which
    // is why one more unlock is refused.
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    static_cast<SHORT*>(data)[4] = -7;
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED) << "no destruction while the data is accessed";
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED) << "unbalanced unlock";

    SHORT value = 0;
    LONG index = 4;
    EXPECT_EQ(SafeArrayGetElement(a, &index, &value), S_OK);
    EXPECT_EQ(value, -7);
    // These are the nearest indexes outside 0 to 4, one on each side.
    for (LONG bad : {-1, 5}) {
        EXPECT_EQ(SafeArrayGetElement(a, &bad, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a, &bad, &value), DISP_E_BADINDEX);
    }

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    value = 3;
    // Element 4 changes from -7 to 3 only after the copy was made, so a copy that shared the data
    // would show 3.
    EXPECT_EQ(SafeArrayPutElement(a, &index, &value), S_OK);
    EXPECT_EQ(static_cast<SHORT*>(copy->pvData)[4], -7) << "the copy has its own data";
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, EmptyAndUnsupportedShapes) {
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I2, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    // No elements from lower bound 0 gives 0 + 0 - 1 = -1, so a loop from lower to upper runs zero
    // times.
    EXPECT_EQ(upper, -1);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(empty, &data), S_OK);
    EXPECT_NE(data, nullptr);
    SafeArrayUnaccessData(empty);
    SafeArrayDestroy(empty);

    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 2), nullptr) << "elements that own memory aren't supported";
    // The element type is one that works with a single dimension, so the refusal comes from the
    // second dimension.
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I2, 2, two), nullptr);
}

} // namespace
} // namespace kv::automation
