/*
 * Checks how variants are converted, copied and cleared, and who owns the strings, objects and
 * arrays they hold. Plain conversions run from a table of source, target and expected result;
 * in-place, by-reference and object sources have tests of their own. Ownership is checked by
 * comparing pointers, by reading a copy after its original is cleared, and by reference counts on
 * stack objects that never delete themselves. Each test therefore has to clear exactly what it
 * owns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "automation/dispatch.h"
#include "automation/variant.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

using testing::CountedUnknown;
using testing::Narrow;

// One row of the conversion table. A non-null text selects the string comparison, otherwise number
// is compared; neither is looked at when the conversion fails, so failing rows just carry 0 and
// nullptr.
struct Conversion {
    const char* name;
    VARIANT source;
    VARTYPE target;
    USHORT flags;
    HRESULT expected;
    double number;    // numeric targets
    const char* text; // VT_BSTR target
};

VARIANT R8(double d) {
    return MakeVariantR8(d);
}
VARIANT I4(LONG v) {
    return MakeVariantI4(v);
}
VARIANT R4(float f) {
    VARIANT v{};
    v.vt = VT_R4;
    v.fltVal = f;
    return v;
}
VARIANT Null() {
    VARIANT v{};
    v.vt = VT_NULL;
    return v;
}
VARIANT Ui1(BYTE b) {
    VARIANT v{};
    v.vt = VT_UI1;
    v.bVal = b;
    return v;
}

double NumberOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    // VARIANT_TRUE is -1, so a true result compares equal to -1, not 1.
    case VT_BOOL:
        return v.boolVal;
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    // NaN equals nothing, itself included, so a result of an unexpected type fails the comparison
    // instead of passing as some number.
    default:
        return std::nan("");
    }
}

TEST(VariantChangeType, ConvertsBetweenTheAutomationTypes) {
    // Sources holding strings are built per case, so the table owns them and
    // frees them below.
    std::vector<Conversion> cases = {
        {"I4 to I2", I4(7), VT_I2, 0, S_OK, 7, nullptr},
        {"I4 too big for I2", I4(40000), VT_I2, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"I4 too small for I2", I4(-32769), VT_I2, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"R8 half rounds to even (down)", R8(2.5), VT_I4, 0, S_OK, 2, nullptr},
        {"R8 half rounds to even (up)", R8(3.5), VT_I4, 0, S_OK, 4, nullptr},
        {"R8 negative half", R8(-2.5), VT_I4, 0, S_OK, -2, nullptr},
        {"R8 below half", R8(2.4999), VT_I4, 0, S_OK, 2, nullptr},
        {"R8 above half", R8(-1.6), VT_I2, 0, S_OK, -2, nullptr},
        {"R8 NaN", R8(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"R8 beyond I4", R8(3e9), VT_I4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"R8 beyond R4", R8(1e300), VT_R4, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"text number with blanks", MakeVariantBstr(u" 42 "), VT_I4, 0, S_OK, 42, nullptr},
        {"text negative decimal", MakeVariantBstr(u"-1.5"), VT_R8, 0, S_OK, -1.5, nullptr},
        {"text exponent", MakeVariantBstr(u"1e3"), VT_I4, 0, S_OK, 1000, nullptr},
        {"text not a number", MakeVariantBstr(u"4x"), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"text hex is not a number", MakeVariantBstr(u"0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"empty text", MakeVariantBstr(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"text True", MakeVariantBstr(u"True"), VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"text false any case", MakeVariantBstr(u"fALSE"), VT_BOOL, 0, S_OK, VARIANT_FALSE, nullptr},
        {"text number to bool", MakeVariantBstr(u"2"), VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"boolean text is no number", MakeVariantBstr(u"True"), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"text with plus sign", MakeVariantBstr(u"+7"), VT_I2, 0, S_OK, 7, nullptr},
        {"text beyond a double", MakeVariantBstr(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"bool to I4", MakeVariantBool(true), VT_I4, 0, S_OK, -1, nullptr},
        {"nonzero to bool", I4(5), VT_BOOL, 0, S_OK, VARIANT_TRUE, nullptr},
        {"zero to bool", R8(0.0), VT_BOOL, 0, S_OK, VARIANT_FALSE, nullptr},
        {"empty to I4", VARIANT{}, VT_I4, 0, S_OK, 0, nullptr},
        {"null to I4", Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"error to I4", MakeVariantError(E_FAIL), VT_I4, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"256 to UI1", I4(256), VT_UI1, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"-1 to UI1", I4(-1), VT_UI1, 0, DISP_E_OVERFLOW, 0, nullptr},
        {"UI1 to I2", Ui1(200), VT_I2, 0, S_OK, 200, nullptr},
        {"empty to text", VARIANT{}, VT_BSTR, 0, S_OK, 0, ""},
        {"I2 to text", MakeVariantI2(-3), VT_BSTR, 0, S_OK, 0, "-3"},
        {"R8 to text", R8(1.5), VT_BSTR, 0, S_OK, 0, "1.5"},
        {"R8 third to text", R8(1.0 / 3.0), VT_BSTR, 0, S_OK, 0, "0.333333333333333"},
        {"R8 large to text", R8(1e20), VT_BSTR, 0, S_OK, 0, "1E+20"},
        {"R8 to R4", MakeVariantR8(0.1), VT_R4, 0, S_OK, 0.1f, nullptr},
        {"R4 to text", R4(0.1f), VT_BSTR, 0, S_OK, 0, "0.1"},
        {"bool to text", MakeVariantBool(true), VT_BSTR, 0, S_OK, 0, "-1"},
        {"bool to alpha text", MakeVariantBool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, 0, "False"},
        {"null to text", Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, 0, nullptr},
    };
    // Taken by reference so that the clearing at the end empties the table's own variant, not a
    // copy that shares its string.
    for (Conversion& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out VT_EMPTY, which lets the failure branch see whether the destination was
        // touched.
        VARIANT out{};
        HRESULT hr = VariantChangeType(&out, &c.source, c.flags, c.target);
        EXPECT_EQ(hr, c.expected);
        if (Succeeded(hr)) {
            EXPECT_EQ(out.vt, c.target);
            // Tests the pointer, not the length, so the row expecting "" still compares text. The
            // R8 to R4 row expects 0.1f, not 0.1, because the float widened back to double differs
            // from 0.1 by far more than EXPECT_DOUBLE_EQ allows.
            if (c.text)
                EXPECT_EQ(Narrow(BstrView(out.bstrVal)), c.text);
            else
                EXPECT_DOUBLE_EQ(NumberOf(out), c.number);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << "a failed conversion leaves the destination alone";
        }
        VariantClear(&out);
        VariantClear(&c.source);
    }
}

TEST(VariantChangeType, InPlaceConversionReplacesTheOwnedValue) {
    VARIANT v = MakeVariantBstr(u"123");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK); // the text is freed (the leak checker watches)
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    VARIANT bad = MakeVariantBstr(u"abc");
    // Source and destination are the same variant, so the old text may be freed only after the
    // conversion has succeeded. Here it fails, and "abc" must still be there and still be cleared
    // by the test.
    EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(bad.vt, VT_BSTR);
    EXPECT_EQ(Narrow(BstrView(bad.bstrVal)), "abc");
    VariantClear(&bad);
}

TEST(VariantChangeType, ReadsThroughReferences) {
    SHORT value = 12;
    VARIANT ref{};
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &value;
    VARIANT out{};
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 12);

    VARIANT inner = MakeVariantBstr(u"7");
    VARIANT refVariant{};
    refVariant.vt = VT_BYREF | VT_VARIANT;
    refVariant.pvarVal = &inner;
    // Takes two steps: follow the reference to inner, then parse its text "7" as a number. The I4
    // left in out from the conversion above owns nothing and can simply be replaced.
    ASSERT_EQ(VariantChangeType(&out, &refVariant, 0, VT_I2), S_OK);
    EXPECT_EQ(out.vt, VT_I2);
    EXPECT_EQ(out.iVal, 7);
    VariantClear(&inner);
}

TEST(VariantChangeType, RejectsUnknownTypes) {
    VARIANT out{};
    VARIANT in = MakeVariantI4(1);
    EXPECT_EQ(VariantChangeType(&out, &in, 0, 99), DISP_E_BADVARTYPE);
    // VT_I4 alone is a valid target; the VT_BYREF flag is what gets it refused.
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
    VARIANT odd{};
    odd.vt = 0x77;
    EXPECT_EQ(VariantChangeType(&out, &odd, 0, VT_I4), DISP_E_BADVARTYPE);
    // Clearing checks the type too, and reports one it does not know instead of silently emptying
    // the variant.
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

// An object whose value property (DISPID 0) is 41.
TEST(VariantChangeType, ObjectsConvertThroughTheirValueProperty) {
    testing::RecordingDispatch object;
    object.onInvoke = [](DISPID member, VARIANT* result) {
        if (member != DISPID_VALUE)
            return DISP_E_MEMBERNOTFOUND;
        *result = MakeVariantI4(41);
        return S_OK;
    };
    VARIANT in{};
    in.vt = VT_DISPATCH;
    // Stored without AddRef, so in owns no reference and must not be cleared: Release would take
    // the count below 0. With refs starting at 0, the last check shows that the conversion gave
    // back whatever it took.
    in.pdispVal = &object;
    VARIANT out{};
    // The object is asked for DISPID_VALUE, answers with the I4 41, and that is then converted to
    // the text "41".
    ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Narrow(BstrView(out.bstrVal)), "41");
    ASSERT_EQ(object.calls.size(), 1u);
    EXPECT_EQ(object.calls[0].flags, DISPATCH_PROPERTYGET);
    VariantClear(&out);
    // With VARIANT_NOVALUEPROP the value property may not be used, so the object has no number to
    // offer.
    EXPECT_EQ(VariantChangeType(&out, &in, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.refs, 0u) << "the conversion keeps no reference";
}

TEST(VariantCopy, CopiesDeepAndCountsReferences) {
    VARIANT text = MakeVariantBstr(u"abc");
    VARIANT copy{};
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(Narrow(BstrView(copy.bstrVal)), "abc");
    VariantClear(&text);
    EXPECT_EQ(Narrow(BstrView(copy.bstrVal)), "abc") << "the copy outlives the original";

    CountedUnknown object;
    VARIANT unknown{};
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    // Counts the reference that unknown holds, as its VariantClear will release it. The count then
    // goes 1, 2 with the copy, and back to 0 after both clears.
    object.AddRef();
    ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK); // also frees the text copy
    EXPECT_EQ(object.refs, 2u);
    VariantClear(&copy);
    VariantClear(&unknown);
    EXPECT_EQ(object.refs, 0u);
    EXPECT_EQ(unknown.vt, VT_EMPTY);

    VARIANT array{};
    array.vt = VT_ARRAY | VT_I2;
    // Three elements from lower bound 0, so index 2 written next is the last one; finding 9 there
    // in the copy shows that the data was copied to its end.
    array.parray = SafeArrayCreateVector(VT_I2, 0, 3);
    static_cast<SHORT*>(array.parray->pvData)[2] = 9;
    ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
    // An assertion, since going on with one shared array would have both clears below destroy it.
    ASSERT_NE(copy.parray, array.parray);
    EXPECT_EQ(static_cast<SHORT*>(copy.parray->pvData)[2], 9);
    VariantClear(&copy);
    VariantClear(&array);
}

TEST(VariantCopy, IndirectCopyTakesTheReferencedValue) {
    BSTR text = SysAllocString(u"ref");
    VARIANT ref{};
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    VARIANT plain{};
    ASSERT_EQ(VariantCopy(&plain, &ref), S_OK);
    EXPECT_EQ(plain.vt, VT_BYREF | VT_BSTR) << "a plain copy copies the reference";
    VARIANT value{};
    // Follows the reference and gives value a string of its own, so clearing value leaves text
    // intact for SysFreeString.
    ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_NE(value.bstrVal, text);
    EXPECT_EQ(Narrow(BstrView(value.bstrVal)), "ref");
    VariantClear(&value);
    // Must leave text alone, or the SysFreeString below would free it a second time.
    VariantClear(&plain); // a reference owns nothing
    SysFreeString(text);
}

} // namespace
} // namespace kv::automation
