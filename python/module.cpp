// kestvantaro._automation: a late-binding Python host of automation objects.
//
//   v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")   activation by ProgID
//   v.trackCount; v.GrabModePreset = 3; v.SeekTrack(10, Origin=3)
//   conn = kestvantaro.WithEvents(v, sink); ...; conn.close()
//   kestvantaro.pump(ms)                                 run the thread's timers
//
// Failures of the component raise kestvantaro.Error with the HRESULT and the
// error info's description and source; arguments the dispatch layer refuses
// raise TypeError, OverflowError or ValueError naming member and argument.
#include <kestvantaro/host.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>

#include "dispatch_object.h"
#include "errors.h"
#include "event_sink.h"
#include "host_log.h"
#include "interpreter_lock.h"
#include "platform/platform.h"
#include "toc_functions.h"

namespace py = pybind11;
using namespace kv::automation;
using namespace kv::python;

namespace {

void DefineError(py::module_& m) {
    // Run in the module's own namespace, so the class becomes the attribute that is read back
    // below. A missing or empty description gives a text such as "call failed (0x80004005)".
    py::exec(R"py(
class Error(Exception):
    """A failed call: hresult (unsigned), the error info's description and source."""
    def __init__(self, hresult, description=None, source=None):
        super().__init__(f"{description or 'call failed'} (0x{hresult:08X})")
        self.hresult = hresult
        self.description = description
        self.source = source
)py",
             m.attr("__dict__"));
    SetErrorClass(m.attr("Error"));
}

// Without type info the list is empty, which is no error: the members can still be called by name.
py::list MemberList(const Object& object) {
    py::list members;
    const InterfaceDesc* desc = object.Description();
    if (desc == nullptr)
        return members;
    for (const MemberDesc& member : desc->members) {
        py::list params;
        // The return value's parameter is left out, since Python receives it as the result of the
        // call and never passes it.
        for (const ParamDesc& param : member.params)
            if (!(param.flags & PARAMFLAG_FRETVAL))
                params.append(py::make_tuple(std::string(param.name), (param.flags & PARAMFLAG_FOPT) != 0));
        const char* kind = member.kind == MemberKind::Method        ? "method"
                           : member.kind == MemberKind::PropertyGet ? "get"
                                                                    : "put";
        members.append(
            py::make_tuple(std::string(member.name), kind, std::string(member.helpString), params));
    }
    return members;
}

void Pump(py::handle milliseconds) {
    // bool is a subclass of int in Python, so it is refused separately; otherwise pump(True) would
    // run for 1 ms.
    if (!py::isinstance<py::int_>(milliseconds) || py::isinstance<py::bool_>(milliseconds))
        throw py::type_error("pump: argument 'ms' must be an int");
    int overflow = 0;
    const long long ms = PyLong_AsLongLongAndOverflow(milliseconds.ptr(), &overflow);
    // overflow covers integers too large for long long, the other tests those that fit it but not
    // 32 bits. Without them, 4294967296 would be narrowed to 0 by the cast below.
    if (overflow != 0 || ms < 0 || ms > UINT32_MAX)
        ThrowOverflowError("pump: argument 'ms' must be from 0 to 4294967295");
    // The lock is let go for the whole run, so other Python threads proceed and event handlers can
    // take it back. No Python object may be touched past this point.
    WithoutInterpreter unlocked;
    kv::platform::Current().timers->PumpFor(static_cast<std::uint32_t>(ms));
}

// A str or os.PathLike as the UTF-8 path the platform's files take.
std::string PathText(py::handle path, const std::string& what) {
    // Returns a new reference to a str or bytes, or null with a Python exception already set. The
    // reference is taken over below, and bytes are refused.
    PyObject* fspath = PyOS_FSPath(path.ptr());
    if (fspath == nullptr)
        throw py::error_already_set();
    const auto text = py::reinterpret_steal<py::object>(fspath);
    if (!py::isinstance<py::str>(text))
        throw py::type_error(what + " must be a str or an os.PathLike of str");
    std::string utf8 = text.cast<std::string>();
    // A Python str may contain a NUL, which code that reads the path as a C string would take for
    // its end.
    if (utf8.find('\0') != std::string::npos)
        throw py::value_error(what + ": embedded NUL character");
    return utf8;
}

} // namespace

PYBIND11_MODULE(_automation, m) {
    m.doc() = "Late-binding host of KestVantaro2 and other automation objects";
    // KV_DRIVES names the virtual drives this process sees.
    kv::sim::InstallVirtualDriveFactory();
    // Comes before the bindings because raising a component failure needs the class to be
    // registered.
    DefineError(m);

    // No constructor is bound, so Python obtains a Method only by reading an attribute of an
    // Object.
    py::class_<Method>(m, "Method").def("__call__", &Method::Call).def("__repr__", [](const Method& method) {
        return "<method " + method.name() + ">";
    });

    // Held by shared_ptr because bound methods and connections share ownership: a method kept in a
    // variable still works after the object's own variable is gone.
    py::class_<Object, std::shared_ptr<Object>>(m, "Object")
        .def("__getattr__",
             [](const std::shared_ptr<Object>& self, const std::string& name) -> py::object {
                 // Python runs __getattr__ only when normal lookup fails. Double-underscore names,
                 // which Python itself probes for its protocols, are refused here without asking
                 // the component.
                 if (name.starts_with("__"))
                     throw py::attribute_error(name);
                 const DISPID id = self->Ids({name})[0];
                 // Reading a method gives a callable bound to the object and calls nothing yet,
                 // while reading a property fetches its value at once. Without type info every
                 // known name takes the first way, so a property is then read as v.trackCount().
                 if (self->IsMethod(id))
                     return py::cast(Method(self, name, id));
                 return self->Get(name);
             })
        .def("__setattr__",
             [](const Object& self, const std::string& name, py::handle value) { self.Set(name, value); })
        .def("__dir__", [](const Object& self) {
            // Replaces Python's default listing, so only the members from the type info appear,
            // without names such as __class__.
            py::list names;
            for (auto member : MemberList(self))
                names.append(member.cast<py::tuple>()[0]);
            return names;
        });

    // In a with statement, __exit__ disconnects the sink and returns None, so an exception from
    // the block still reaches the caller. Calling close() earlier inside the block does no harm.
    py::class_<Connection>(m, "Connection")
        .def("close", &Connection::Close, "Disconnects the sink")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Connection& self, const py::args&) { self.Close(); });

    m.def("Dispatch", &Dispatch, py::arg("progid"), "Creates the object of a ProgID, for calls by name");
    m.def(
        "WithEvents",
        [](const std::shared_ptr<Object>& object, py::object sink) {
            // Both arguments accept None, so it gets as far as the constructor, which raises a
            // TypeError naming the argument.
            return std::make_unique<Connection>(object, std::move(sink));
        },
        py::arg("object").none(true), py::arg("sink").none(true),
        "Connects sink's methods to the object's events");
    m.def("pump", &Pump, py::arg("ms"),
          "Runs this thread's timers (and so the object's events) for ms milliseconds");
    m.def(
        "log_level",
        []() -> py::object {
            const auto level = ReadLogLevel();
            // None means that the value could not be read, which differs from the stored level
            // "No".
            return level ? py::object(py::str(*level)) : py::object(py::none());
        },
        "The component's log level as the registry holds it (\"No\", \"Normal\", \"Extended\"), or None");
    m.def(
        "set_log_level",
        [](const std::string& level) {
            // The comparison respects case, so "normal" is refused and nothing is written.
            if (level != "No" && level != "Normal" && level != "Extended")
                throw py::value_error("set_log_level: argument 'level' must be No, Normal or Extended, not " +
                                      level);
            if (!WriteLogLevel(level))
                throw py::value_error("set_log_level: the registry store could not be written");
        },
        py::arg("level"), "Sets the log level for objects created afterwards");
    m.def(
        "lead_log_to",
        [](py::handle path) {
            // An empty str passes the checks and switches the redirect off again.
            const std::string text = PathText(path, "lead_log_to: argument 'path'");
            LeadLogTo(text);
        },
        py::arg("path"),
        "Leads the component's vantaro.log to path for objects created afterwards (\"\": the current "
        "directory)");
    DefineTocFunctions(m);
    // A function of the module, because a method of this name on Object would hide a component's
    // own member called "members".
    m.def(
        "members", [](const Object& object) { return MemberList(object); }, py::arg("object"),
        "The object's members from its type info: (name, kind, help string, [(parameter, optional)])");
}
