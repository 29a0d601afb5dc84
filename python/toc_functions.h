// The module's own reads of a drive's table of contents: read_toc and
// parse_toc, for the Python layer's track list.
#pragma once
#include <pybind11/pybind11.h>

namespace kv::python {

void DefineTocFunctions(pybind11::module_& m);

} // namespace kv::python
