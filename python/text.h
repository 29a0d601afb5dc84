// Python text to the runtime's UTF-16 and back.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace kv::python {

// A str as UTF-16. A NUL inside would cut the text short in the component,
// so it is refused (ValueError naming what), as is a lone surrogate.
std::u16string WideText(pybind11::handle text, std::string_view what);

// UTF-16 to str; a broken surrogate pair becomes U+FFFD.
pybind11::str NarrowText(std::u16string_view text);

} // namespace kv::python
