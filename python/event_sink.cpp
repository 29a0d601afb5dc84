/*
 * Delivers a component's events to methods of a Python object. Connection creates a Sink around
 * that object and advises it on the component's connection point; each event then arrives in
 * Sink::Invoke, which finds the handler by name and calls it with converted arguments. Calls out
 * to the component run without the interpreter lock, while code that touches the Python object
 * takes it back. Close undoes the connection, and the destructor relies on it too.
 */
#include "event_sink.h"

#include <array>
#include <cctype>
#include <string>

#include "errors.h"
#include "interface/vantaro2.h"
#include "interpreter_lock.h"

namespace py = pybind11;
using namespace kv::automation;

namespace kv::python {
namespace {

// _IVantaro2Events by the names and DISPIDs the published interface gives.
constexpr std::array kEventMembers{
    MemberDesc{component::DISPID_GrabBlock, "GrabBlock"},
    MemberDesc{component::DISPID_EndReadTrack, "EndReadTrack"},
    MemberDesc{component::DISPID_CDDBQueryStatus, "CDDBQueryStatus"},
    MemberDesc{component::DISPID_GrabRetry, "GrabRetry"},
    MemberDesc{component::DISPID_MediaChange, "MediaChange"},
};
const InterfaceDesc kEvents{"_IVantaro2Events", component::DIID__IVantaro2Events, InterfaceKind::DispatchOnly,
                            "Events of Vantaro2", kEventMembers};

bool SameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads b for the whole length of a. The casts
    // keep bytes above 127 from reaching tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

class Sink final : public RefCounted<Sink, IDispatch> {
public:
    explicit Sink(py::object target) : target_(std::move(target)) {}
    ~Sink() {
        // The last reference may go inside the component, without the
        // interpreter lock.
        const PyGILState_STATE state = PyGILState_Ensure();
        // release() empties target_, so its own destructor, which runs after the lock is given
        // back, has no reference left to drop.
        Py_XDECREF(target_.release().ptr());
        PyGILState_Release(state);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // The event interface is dispatch-only, so its IID is answered with the same IDispatch
        // pointer.
        return QueryInterfaceOf<IDispatch>(this, iid, object, IID_IDispatch, kEvents.iid);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispGetIDsOfNames(kEvents, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        const MemberDesc* member = FindMember(kEvents, id, DISPATCH_METHOD);
        if (member == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        // Stands outside the try so that the lock is still held in the catch blocks and while
        // handler and args are destroyed.
        py::gil_scoped_acquire interpreter;
        // An exception must not travel into the component. It is reported as unraisable and the
        // event still returns S_OK; the handler's own return value is dropped.
        try {
            py::object handler = Handler(member->name);
            if (handler.is_none())
                return S_OK;
            py::list args;
            // Arguments arrive in reverse, so counting down restores their declared order: with
            // cArgs 3, the indexes read are 2, 1, 0.
            for (UINT i = params ? params->cArgs : 0; i > 0; --i)
                args.append(FromVariant(params->rgvarg[i - 1]));
            handler(*py::tuple(args));
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable(py::str(std::string(member->name)));
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            PyErr_WriteUnraisable(py::str(std::string(member->name)).ptr());
        }
        return S_OK;
    }

private:
    // Looked up anew for each event, so a handler added or replaced on the target later takes
    // effect. An exact name wins over one that differs in case.
    py::object Handler(std::string_view name) const {
        const std::string exact(name);
        if (py::hasattr(target_, exact.c_str()))
            return target_.attr(exact.c_str());
        for (auto attribute : py::reinterpret_steal<py::list>(PyObject_Dir(target_.ptr())))
            if (SameName(py::cast<std::string>(attribute), name))
                return target_.attr(attribute);
        return py::none();
    }

    py::object target_;
};

Connection::Connection(const std::shared_ptr<Object>& object, py::object target) : object_(object) {
    if (!object_)
        throw py::type_error("WithEvents: argument 'object' must be an object of Dispatch, not None");
    if (target.is_none())
        throw py::type_error("WithEvents: argument 'sink' must be an object with event methods, not None");
    // Created while the interpreter lock is still held, because the sink takes over a Python
    // reference.
    sink_ = ComPtr<Sink>::Attach(new Sink(std::move(target)));
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = S_OK;
    {
        WithoutInterpreter unlocked;
        hr = object_->dispatch()->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
        if (Succeeded(hr))
            hr = container->FindConnectionPoint(kEvents.iid, point_.Put());
        if (Succeeded(hr))
            hr = point_->Advise(sink_.Get(), &cookie_);
    }
    if (Failed(hr)) {
        point_.Reset();
        RaiseFromErrorInfo(hr);
    }
}

Connection::~Connection() {
    Close();
}

void Connection::Close() {
    // Unadvise may wait for the component's lock while another thread's handler waits for the
    // interpreter. The sink's destructor takes the interpreter lock itself if the last reference
    // goes here.
    WithoutInterpreter unlocked;
    // A zero cookie means nothing is advised. Everything is cleared below, so a second Close, or
    // the destructor after Close, does nothing.
    if (point_ && cookie_ != 0)
        point_->Unadvise(cookie_);
    cookie_ = 0;
    point_.Reset();
    sink_.Reset();
}

} // namespace kv::python
