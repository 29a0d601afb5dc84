/*
 * Builds Python exceptions from HRESULTs and throws them as error_already_set or as pybind11's
 * built-in exception types. RaiseInvokeFailure sorts out the dispatch layer's argument errors and
 * passes the rest to RaiseFromErrorInfo, which collects the thread's error texts for
 * RaiseComponentError. The functions that raise need the interpreter lock.
 */
#include "errors.h"

#include "text.h"

namespace py = pybind11;
using namespace kv::automation;

namespace kv::python {
namespace {

// Called without a null check, so SetErrorClass must run before the first component failure is
// raised.
PyObject* g_error = nullptr;

py::object TextOrNone(BSTR text) {
    return text ? py::object(NarrowText(BstrView(text))) : py::object(py::none());
}

} // namespace

void SetErrorClass(py::handle error) {
    g_error = error.inc_ref().ptr();
}

void RaiseComponentError(HRESULT hr, BSTR description, BSTR source) {
    // Both texts are owned before any Python code runs, so they are freed even if creating the
    // exception throws.
    const Bstr ownedDescription = Bstr::Attach(description);
    const Bstr ownedSource = Bstr::Attach(source);
    // The unsigned cast makes 0x80004005 reach Python as 2147500037, not as a negative number.
    py::object error = py::handle(g_error)(static_cast<std::uint32_t>(hr), TextOrNone(ownedDescription.Get()),
                                           TextOrNone(ownedSource.Get()));
    PyErr_SetObject(g_error, error.ptr());
    throw py::error_already_set();
}

void RaiseModuleError(HRESULT hr, const std::string& description) {
    py::object error = py::handle(g_error)(static_cast<std::uint32_t>(hr), description, "kestvantaro");
    PyErr_SetObject(g_error, error.ptr());
    throw py::error_already_set();
}

void RaiseFromErrorInfo(HRESULT hr) {
    BSTR description = nullptr;
    BSTR source = nullptr;
    ComPtr<IErrorInfo> info;
    // Compared with S_OK because GetErrorInfo returns S_FALSE, also a success code, when there is
    // no error info.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        info->GetDescription(&description);
        info->GetSource(&source);
    }
    RaiseComponentError(hr, description, source);
}

void ThrowOverflowError(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

void RaiseInvokeFailure(HRESULT hr, const std::string& argument) {
    if (hr == DISP_E_TYPEMISMATCH)
        throw py::type_error(argument + ": wrong type");
    if (hr == DISP_E_OVERFLOW)
        ThrowOverflowError(argument + ": out of range");
    if (hr == DISP_E_BADPARAMCOUNT)
        throw py::type_error(argument + ": wrong number of arguments");
    if (hr == DISP_E_PARAMNOTOPTIONAL)
        throw py::type_error(argument + ": a required argument is missing");
    if (hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_UNKNOWNNAME)
        throw py::type_error(argument + ": unknown argument name");
    RaiseFromErrorInfo(hr);
}

} // namespace kv::python
