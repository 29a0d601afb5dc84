/*
 * Converts Python values into VARIANTs and VARIANTs back into Python values. ToVariant picks a
 * branch by the Python type and leaves integers, bytes and sequences to helpers; FromVariant
 * switches on the VARIANT's type and sends arrays through FromArray. Whoever receives a VARIANT
 * from ToVariant owns its contents and must clear it, while FromVariant only reads its argument.
 * Array data is copied both ways, so neither side keeps a pointer into the other's memory.
 */
#include "variant_conversion.h"

#include <cstdint>
#include <cstring>

#include "dispatch_object.h"
#include "errors.h"
#include "text.h"

namespace py = pybind11;
using namespace kv::automation;

namespace kv::python {
namespace {

// Destroys an array that is still being filled when a conversion throws.
class ArrayUnderConstruction {
public:
    explicit ArrayUnderConstruction(SAFEARRAY* array) : array_(array) {}
    ~ArrayUnderConstruction() {
        if (array_)
            SafeArrayDestroy(array_);
    }
    ArrayUnderConstruction(const ArrayUnderConstruction&) = delete;
    ArrayUnderConstruction& operator=(const ArrayUnderConstruction&) = delete;
    SAFEARRAY* Get() const { return array_; }
    // Hands the array over; the null left behind keeps the destructor from destroying it.
    SAFEARRAY* Release() { return std::exchange(array_, nullptr); }

private:
    SAFEARRAY* array_;
};

SAFEARRAY* NewVector(VARTYPE element, std::size_t count, const std::string& what) {
    if (count > static_cast<std::size_t>(INT32_MAX))
        ThrowOverflowError(what + ": too many items for an array");
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(count));
    if (array == nullptr)
        throw std::bad_alloc();
    return array;
}

// Gives VT_I4 where the number fits 32 bits and VT_R8 otherwise: 2147483647 stays an integer,
// 2147483648 becomes a double. Callers that need VT_I4 must check vt, as SequenceVariant does.
VARIANT IntegerVariant(py::handle value, const std::string& what) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0)
        ThrowOverflowError(what + ": " + std::string(py::str(value)) + " is out of range");
    // -1 is also a valid number, so only a pending Python error marks a failure.
    if (number == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (number < INT32_MIN || number > INT32_MAX)
        return MakeVariantR8(static_cast<double>(number));
    return MakeVariantI4(static_cast<LONG>(number));
}

VARIANT BytesVariant(py::handle value, const std::string& what) {
    const std::string_view bytes =
        py::isinstance<py::bytes>(value)
            ? std::string_view(py::reinterpret_borrow<py::bytes>(value))
            : std::string_view(PyByteArray_AsString(value.ptr()),
                               static_cast<std::size_t>(PyByteArray_Size(value.ptr())));
    ArrayUnderConstruction array(NewVector(VT_UI1, bytes.size(), what));
    void* data = nullptr;
    if (!bytes.empty() && Succeeded(SafeArrayAccessData(array.Get(), &data))) {
        std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array.Get());
    }
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = array.Release();
    return out;
}

std::string TypeName(py::handle value);

// The runtime's arrays hold numbers: whole numbers travel as VT_I4, and any
// float in the list makes it VT_R8.
VARIANT SequenceVariant(py::handle value, const std::string& what) {
    const auto items = py::reinterpret_borrow<py::sequence>(value);
    // The first pass checks every item and settles the element type before anything is allocated:
    // [1, 2.5] becomes VT_R8, while [1, 2] and an empty list become VT_I4.
    bool anyFloat = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        py::object item = items[i];
        // Python's bool is a subclass of int, so it has to be excluded explicitly.
        const bool isInt = py::isinstance<py::int_>(item) && !py::isinstance<py::bool_>(item);
        if (!isInt && !py::isinstance<py::float_>(item))
            throw py::type_error(what + " item " + std::to_string(i) + ": a " + TypeName(item) +
                                 " cannot go into an array (numbers only)");
        anyFloat = anyFloat || !isInt;
    }
    const VARTYPE element = anyFloat ? VT_R8 : VT_I4;
    ArrayUnderConstruction array(NewVector(element, items.size(), what));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LONG index = static_cast<LONG>(i);
        const std::string itemName = what + " item " + std::to_string(i);
        HRESULT hr = S_OK;
        if (element == VT_R8) {
            const double number = py::cast<double>(items[i]);
            hr = SafeArrayPutElement(array.Get(), &index, &number);
        } else {
            const VARIANT number = IntegerVariant(items[i], itemName);
            // IntegerVariant answers VT_R8 for a number past 32 bits, and its lVal would then be
            // the wrong bytes to store. In a list that also holds a float, the same number is
            // accepted as a double.
            if (number.vt != VT_I4)
                ThrowOverflowError(itemName + ": out of range");
            hr = SafeArrayPutElement(array.Get(), &index, &number.lVal);
        }
        if (Failed(hr))
            throw std::bad_alloc();
    }
    VARIANT out;
    VariantInit(&out);
    out.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    out.parray = array.Release();
    return out;
}

std::string TypeName(py::handle value) {
    return py::str(value.get_type().attr("__name__"));
}

// Each code names an array.array item as wide as the VARIANT element, so the block can be copied
// unconverted. A null result makes ArrayContents raise TypeError.
const char* ArrayTypeCode(VARTYPE element) {
    switch (element) {
    case VT_I2:
        return "h";
    case VT_I4:
        return "i";
    case VT_UI1:
        return "B";
    case VT_R8:
        return "d";
    case VT_R4:
        return "f";
    default:
        return nullptr;
    }
}

py::object ArrayContents(const void* data, VARTYPE element, std::size_t count, UINT elementSize) {
    const char* code = ArrayTypeCode(element);
    if (code == nullptr)
        throw py::type_error("an array of VARIANT type " + std::to_string(element) + " has no Python value");
    py::object result = py::module_::import("array").attr("array")(code);
    // The bytes are copied, so the result can outlive the SAFEARRAY.
    if (count > 0)
        result.attr("frombytes")(py::bytes(static_cast<const char*>(data), count * elementSize));
    return result;
}

py::object FromArray(SAFEARRAY* array, VARTYPE element) {
    if (array == nullptr)
        return py::none();
    if (SafeArrayGetDim(array) != 1)
        throw py::type_error("only one-dimensional arrays are converted");
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // Both bounds are inclusive: 0 to 4 is five elements, and an empty array has its upper bound
    // one below the lower. The subtraction is widened because extreme bounds could overflow a
    // LONG.
    const auto count =
        upper >= lower ? static_cast<std::size_t>(static_cast<long long>(upper) - lower + 1) : 0;
    void* data = nullptr;
    if (Failed(SafeArrayAccessData(array, &data)))
        RaiseFromErrorInfo(E_UNEXPECTED);
    try {
        py::object result = ArrayContents(data, element, count, SafeArrayGetElemsize(array));
        SafeArrayUnaccessData(array);
        return result;
    } catch (...) {
        // Without this unlock a failed conversion would leave the array locked, and a locked array
        // cannot be destroyed.
        SafeArrayUnaccessData(array);
        throw;
    }
}

} // namespace

void ToVariant(py::handle value, VARIANT& out, const std::string& what) {
    // out is overwritten, not cleared, so it must own nothing on entry. Setting it empty first
    // leaves it clearable if a helper throws.
    VariantInit(&out);
    if (value.is_none()) {
        out = MakeVariantMissing();
    } else if (py::isinstance<py::bool_>(value)) {
        // Tested before int, since True would also pass as an int and travel as a number.
        out = MakeVariantBool(value.cast<bool>());
    } else if (py::isinstance<py::int_>(value)) {
        out = IntegerVariant(value, what);
    } else if (py::isinstance<py::float_>(value)) {
        out = MakeVariantR8(value.cast<double>());
    } else if (py::isinstance<py::str>(value)) {
        out = MakeVariantBstr(WideText(value, what));
    } else if (py::isinstance<Object>(value)) {
        out.vt = VT_DISPATCH;
        out.pdispVal = value.cast<Object&>().dispatch();
        // The VARIANT holds its own reference, which VariantClear later releases.
        out.pdispVal->AddRef();
    } else if (py::isinstance<py::bytes>(value) || PyByteArray_Check(value.ptr())) {
        out = BytesVariant(value, what);
    } else if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        out = SequenceVariant(value, what);
    } else {
        throw py::type_error(what + ": a " + TypeName(value) + " cannot be passed");
    }
}

py::object FromVariant(const VARIANT& v) {
    if (v.vt & VT_ARRAY)
        return FromArray(v.parray, static_cast<VARTYPE>(v.vt & ~VT_ARRAY));
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return py::none();
    case VT_I2:
        return py::int_(v.iVal);
    case VT_I4:
    case VT_ERROR:
        return py::int_(v.lVal);
    case VT_UI1:
        return py::int_(v.bVal);
    case VT_R4:
        return py::float_(v.fltVal);
    case VT_R8:
        return py::float_(v.dblVal);
    case VT_BOOL:
        return py::bool_(v.boolVal != VARIANT_FALSE);
    case VT_BSTR:
        return v.bstrVal ? py::object(NarrowText(BstrView(v.bstrVal))) : py::object(py::none());
    case VT_DISPATCH:
        if (v.pdispVal == nullptr)
            return py::none();
        return py::cast(Object::Wrap(ComPtr<IDispatch>(v.pdispVal)));
    default: {
        // VariantCopyInd follows a by-reference value: VT_BYREF | VT_I4 comes out as VT_I4 and is
        // converted by one more call. A type it leaves unchanged would recurse forever, so an
        // equal vt ends in TypeError instead.
        Variant copy;
        if (Succeeded(VariantCopyInd(&copy.v, &v)) && !(copy.v.vt & VT_BYREF) && copy.v.vt != v.vt)
            return FromVariant(copy.v);
        throw py::type_error("a VARIANT of type " + std::to_string(v.vt) + " has no Python value");
    }
    }
}

} // namespace kv::python
