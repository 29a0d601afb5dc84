// Failures as Python exceptions. The component's own failures (an HRESULT
// with its error info) raise kestvantaro.Error; what the dispatch layer
// refuses about an argument raises the built-in exception a Python user
// expects, naming the member and the argument.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "automation/automation.h"

namespace kv::python {

// The module's Error class, kept for the process's life.
void SetErrorClass(pybind11::handle error);

// kestvantaro.Error(hresult, description, source); frees both texts.
[[noreturn]] void RaiseComponentError(automation::HRESULT hr, automation::BSTR description,
                                      automation::BSTR source);

// kestvantaro.Error of the module's own failures, with source "kestvantaro".
[[noreturn]] void RaiseModuleError(automation::HRESULT hr, const std::string& description);

// kestvantaro.Error with the thread's error info, if any.
[[noreturn]] void RaiseFromErrorInfo(automation::HRESULT hr);

// OverflowError (pybind11 has no exception class for it).
[[noreturn]] void ThrowOverflowError(const std::string& message);

// Invoke's own refusals: a type mismatch is a TypeError, a value out of the
// parameter's range an OverflowError, a wrong argument count or a missing
// or unknown argument a TypeError. argument names the argument at fault
// ("SeekTrack: argument 'Origin'"), or just the member when none is known.
// Any other HRESULT raises kestvantaro.Error.
[[noreturn]] void RaiseInvokeFailure(automation::HRESULT hr, const std::string& argument);

} // namespace kv::python
