// Python values to VARIANTs and back.
//   None -> the "missing" marker (an optional argument left out); bool ->
//   VT_BOOL; int -> VT_I4 (VT_R8 beyond 32 bits, for the member to judge;
//   OverflowError beyond 64); float -> VT_R8; str -> VT_BSTR; a late-bound
//   object -> VT_DISPATCH; bytes -> a VT_UI1 array; a list or tuple of
//   numbers -> a VT_I4 array (VT_R8 when one is a float). Anything else is a TypeError.
// 1-D arrays of numbers come back as array.array (a sequence of ints that also
// gives a memoryview), other arrays as lists.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "automation/automation.h"

namespace kv::python {

// A VARIANT that clears itself.
struct Variant {
    automation::VARIANT v;
    Variant() { automation::VariantInit(&v); }
    ~Variant() { automation::VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept : v(other.v) { automation::VariantInit(&other.v); }
};

// what names the value in errors ("SeekTrack: argument 'Origin'").
void ToVariant(pybind11::handle value, automation::VARIANT& out, const std::string& what);

pybind11::object FromVariant(const automation::VARIANT& v);

} // namespace kv::python
