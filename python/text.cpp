/*
 * Carries text across the Python boundary through CPython's own UTF-16 codecs, strict on the way
 * in and replacing broken input on the way out.
 */
#include "text.h"

namespace py = pybind11;

namespace kv::python {

std::u16string WideText(py::handle text, std::string_view what) {
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "strict");
    if (encoded == nullptr) {
        // The codec's own error is dropped so that the ValueError below is the one Python sees.
        PyErr_Clear();
        throw py::value_error(std::string(what) + ": the text cannot be encoded (a lone surrogate)");
    }
    const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    const std::string_view data(PyBytes_AS_STRING(encoded),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    std::u16string wide(data.size() / 2, u'\0');
    // Each unit is built low byte first, matching utf-16-le on a host of either byte order: E9 00
    // becomes 0x00E9.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                        (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    if (wide.find(u'\0') != std::u16string::npos)
        throw py::value_error(std::string(what) + ": embedded NUL character");
    return wide;
}

py::str NarrowText(std::u16string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                              static_cast<Py_ssize_t>(text.size() * 2), "replace", nullptr);
    if (decoded == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

} // namespace kv::python
