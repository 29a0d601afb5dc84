// kestvantaro: a late-binding Python host of automation objects.
//
//   v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")   activation by ProgID
//   v.trackCount; v.GrabModePreset = 3; v.SeekTrack(10, Origin=3)
//   conn = kestvantaro.WithEvents(v, sink); ...; conn.close()
//   kestvantaro.pump(ms)                                 run the thread's timers
//
// Every name goes through IDispatch::GetIDsOfNames (without regard to case)
// and every call through Invoke; the object's type info only tells methods
// from properties. Failures raise kestvantaro.Error with the HRESULT and the
// error info's description and source. Events arrive on the thread that made
// the object, during its calls or pump(); the interpreter lock stays held
// throughout, so sinks run like any other Python code on that thread.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "automation/automation.h"
#include "component/type_library.h"
#include "platform/platform.h"
#include "sim/drive_spec.h"

namespace py = pybind11;
using namespace kv::automation;

namespace {

// Translates Python attribute access, assignment and calls into late-bound IDispatch calls.
// Dispatch creates an Object; reading a name on it resolves a DISPID and either fetches the
// property at once or returns a Method that invokes when called. Arguments go out through
// ToVariant and results return through FromVariant, which recurse for nested values, and failed
// HRESULTs end in Raise. Events flow the other way: a Connection advises a Sink, whose Invoke
// converts the arguments and calls the Python handler. Raise needs g_error, so module
// initialisation sets it before binding anything that can fail with it.
PyObject* g_error = nullptr; // kestvantaro.Error, kept for the process's life

std::u16string Wide(const std::string& text) {
    // UTF-8 to UTF-16.
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        // Counts the continuation bytes from the lead byte. For E2 82 AC extra is 2, the mask 0x3F
        // >> 2 keeps the value 2, and the two following bytes bring it to 0x82 and then 0x20AC.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            cp = c & (0x3F >> extra);
        ++i;
        // The size check ends the loop when the text stops in the middle of a sequence, so nothing
        // is read past the end.
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Code points above the 16-bit range become a surrogate pair: 0x1F3B5 less 0x10000 is
        // 0xF3B5, which gives 0xD83C and 0xDFB5.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

py::str Narrow(std::u16string_view text) {
    // The decoder counts bytes, hence size times two, and "replace" turns a lone surrogate into a
    // replacement character instead of raising. It returns a new reference, which the steal takes
    // over.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                                                static_cast<Py_ssize_t>(text.size() * 2),
                                                                "replace", nullptr));
}

py::object TextOrNone(BSTR text) {
    // A null BSTR becomes None while a non-null one of length zero becomes an empty str, so Python
    // can tell the two apart.
    return text ? py::object(Narrow(BstrView(text))) : py::object(py::none());
}

// Takes ownership of both strings, so callers must not free them afterwards. They are released
// only after the exception object has copied their text. The cast makes the code unsigned:
// 0x80004005 reaches Python as 2147500037, not as a negative number.
[[noreturn]] void Raise(HRESULT hr, BSTR description, BSTR source) {
    py::object error =
        py::handle(g_error)(static_cast<std::uint32_t>(hr), TextOrNone(description), TextOrNone(source));
    SysFreeString(description);
    SysFreeString(source);
    PyErr_SetObject(g_error, error.ptr());
    throw py::error_already_set();
}

// A failure without an exception record: the thread's error info, if any.
[[noreturn]] void RaiseFromErrorInfo(HRESULT hr) {
    BSTR description = nullptr;
    BSTR source = nullptr;
    ComPtr<IErrorInfo> info;
    // Compared with S_OK because S_FALSE, which means there is no record, also counts as success.
    // Without a record both strings stay null and the Python error carries None for them.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        info->GetDescription(&description);
        info->GetSource(&source);
    }
    Raise(hr, description, source);
}

// A VARIANT that clears itself.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    // Leaves the source empty so that only one of the two clears the contents. A vector of
    // Variants needs this when it grows, since copying is deleted.
    Variant(Variant&& other) noexcept : v(other.v) { VariantInit(&other.v); }
};

class Object;
py::object FromVariant(const VARIANT& v);
void ToVariant(py::handle value, VARIANT& out);

// 1-D arrays of numbers come back as array.array (a sequence of ints that
// also gives a memoryview); other arrays as lists.
py::object FromArray(SAFEARRAY* array, VARTYPE element) {
    if (array == nullptr)
        return py::none();
    if (SafeArrayGetDim(array) != 1)
        throw py::type_error("only one-dimensional arrays are converted");
    // These starting bounds describe an empty array, so the count below comes out as 0 unless the
    // calls supply others.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // Both bounds are inclusive: 0 to 9 gives 10 elements, and 0 to -1 gives none.
    const auto count = static_cast<std::size_t>(upper - lower + 1);
    // The letters are type codes of Python's array module. Element types without one leave code
    // null and take the list path below.
    const char* code = element == VT_I2    ? "h"
                       : element == VT_I4  ? "i"
                       : element == VT_UI1 ? "B"
                       : element == VT_R8  ? "d"
                       : element == VT_R4  ? "f"
                                           : nullptr;
    void* data = nullptr;
    // A successful access locks the array, so each way out from here on has to go through
    // SafeArrayUnaccessData, including a Python exception during conversion.
    if (Failed(SafeArrayAccessData(array, &data)))
        RaiseFromErrorInfo(E_UNEXPECTED);
    py::object result;
    try {
        if (code) {
            // The elements are copied into Python's own memory, so the result stays valid after
            // the SAFEARRAY is unlocked and destroyed.
            const auto bytes = py::bytes(static_cast<const char*>(data), count * SafeArrayGetElemsize(array));
            result = py::module_::import("array").attr("array")(code);
            result.attr("frombytes")(bytes);
        } else {
            py::list list;
            for (std::size_t i = 0; i < count; ++i) {
                // A plain VARIANT is used on purpose: the self-clearing Variant would free strings
                // and release interfaces that still belong to the array.
                VARIANT item;
                VariantInit(&item);
                if (element == VT_VARIANT) {
                    item = static_cast<VARIANT*>(data)[i];
                } else if (element == VT_BSTR) {
                    item.vt = VT_BSTR;
                    item.bstrVal = static_cast<BSTR*>(data)[i];
                } else {
                    // Reached only when there is an element to convert, so an empty array of such
                    // a type still gives an empty list.
                    throw py::type_error("array of an unsupported element type");
                }
                list.append(FromVariant(item)); // borrowed: not cleared
            }
            result = list;
        }
    } catch (...) {
        SafeArrayUnaccessData(array);
        throw;
    }
    SafeArrayUnaccessData(array);
    return result;
}

// Holds one automation object and turns names and Python values into calls on it. It is shared:
// each Method and Connection made from it keeps it alive.
class Object {
public:
    Object(ComPtr<IDispatch> dispatch, CLSID clsid) : dispatch_(std::move(dispatch)), clsid_(clsid) {
        ComPtr<ITypeInfo> info;
        UINT count = 0;
        if (Succeeded(dispatch_->GetTypeInfoCount(&count)) && count > 0 &&
            Succeeded(dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) && info) {
            // The type info is released when the constructor ends but the descriptor pointer is
            // kept, so the descriptor has to outlive the ITypeInfo it came from.
            info->GetInterfaceDesc(&desc_);
        }
    }

    IDispatch* dispatch() const { return dispatch_.Get(); }
    const CLSID& clsid() const { return clsid_; }

    // names[0] a member, the rest its parameters.
    std::vector<DISPID> Ids(const std::vector<std::string>& names) const {
        std::vector<std::u16string> wide;
        std::vector<LPOLESTR> pointers;
        for (const auto& name : names)
            wide.push_back(Wide(name));
        // Pointers are collected in a second pass because growing the vector can move the strings,
        // and short ones store their characters inside themselves.
        for (auto& name : wide)
            pointers.push_back(name.data());
        // Prefilled so that an entry the object does not resolve can be recognised when the error
        // message is built.
        std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
        const HRESULT hr = dispatch_->GetIDsOfNames(
            IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()), LOCALE_USER_DEFAULT, ids.data());
        if (Failed(hr)) {
            std::string unknown;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (ids[i] == DISPID_UNKNOWN)
                    unknown += (unknown.empty() ? "" : ", ") + names[i];
            // An AttributeError is what hasattr and getattr with a default expect for an absent
            // name. A misspelt keyword argument ends here as well: with SeekTrack known and Orign
            // not, the message names only Orign.
            throw py::attribute_error("unknown name: " + unknown);
        }
        return ids;
    }

    // Decides whether reading an attribute yields a callable or a value. Without type info each
    // name is taken for a method, so a property is then read by calling it, which works because
    // Method::Call also passes DISPATCH_PROPERTYGET.
    bool IsMethod(DISPID id) const {
        if (desc_ == nullptr)
            return true; // no type info: a call decides
        return FindMember(*desc_, id, DISPATCH_METHOD) != nullptr;
    }

    // Positional arguments in order, then named ones with their DISPIDs.
    py::object Invoke(DISPID id, WORD flags, std::vector<Variant>& positional, std::vector<Variant>& named,
                      std::vector<DISPID> namedIds) const {
        // IDispatch wants named arguments first and then positional ones from last to first.
        // SeekTrack(10, Origin=3) gives the array 3, 10 with two arguments, one of them named. The
        // entries are bitwise copies; the Variants in the two vectors still own the contents, so
        // the copies must not be cleared.
        std::vector<VARIANT> args;
        for (auto& arg : named)
            args.push_back(arg.v);
        for (auto it = positional.rbegin(); it != positional.rend(); ++it)
            args.push_back(it->v);
        DISPPARAMS params;
        params.rgvarg = args.empty() ? nullptr : args.data();
        params.cArgs = static_cast<UINT>(args.size());
        params.rgdispidNamedArgs = namedIds.empty() ? nullptr : namedIds.data();
        params.cNamedArgs = static_cast<UINT>(namedIds.size());
        Variant result;
        EXCEPINFO excep;
        UINT argErr = 0;
        // A property put has no result, so it passes null for it; result then stays empty and
        // converts to None.
        const HRESULT hr =
            dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              flags & DISPATCH_PROPERTYPUT ? nullptr : &result.v, &excep, &argErr);
        if (hr == DISP_E_EXCEPTION) {
            // The strings of a filled exception record belong to the caller. Raise frees the
            // description and source, which leaves the help file to be freed here.
            SysFreeString(excep.bstrHelpFile);
            Raise(excep.scode, excep.bstrDescription, excep.bstrSource);
        }
        if (Failed(hr))
            RaiseFromErrorInfo(hr);
        return FromVariant(result.v);
    }

    py::object Get(DISPID id) const;
    void Set(const std::string& name, py::handle value) const {
        std::vector<Variant> none;
        // The new value travels as a single argument named DISPID_PROPERTYPUT, the form that
        // IDispatch prescribes for assignments.
        std::vector<Variant> named(1);
        ToVariant(value, named[0].v);
        Invoke(Ids({name})[0], DISPATCH_PROPERTYPUT, none, named, {DISPID_PROPERTYPUT});
    }

private:
    ComPtr<IDispatch> dispatch_;
    // Known only when Dispatch created the object; WithEvents uses it to find the event interface.
    CLSID clsid_{};
    // Not owned; null when the object offers no type info.
    const InterfaceDesc* desc_ = nullptr;
};

// A method bound to its object: calling it invokes the member.
class Method {
public:
    Method(std::shared_ptr<Object> object, std::string name, DISPID id)
        : object_(std::move(object)), name_(std::move(name)), id_(id) {}

    py::object Call(const py::args& args, const py::kwargs& kwargs) const {
        std::vector<Variant> positional(args.size());
        for (std::size_t i = 0; i < args.size(); ++i)
            ToVariant(args[i], positional[i].v);
        // The member's name goes first because GetIDsOfNames resolves parameter names relative to
        // the member in front of them.
        std::vector<std::string> names{name_};
        std::vector<Variant> named;
        for (auto [key, value] : kwargs) {
            names.push_back(py::cast<std::string>(key));
            named.emplace_back();
            ToVariant(value, named.back().v);
        }
        std::vector<DISPID> ids;
        // Without keyword arguments the DISPID found at attribute access is enough, which saves a
        // second lookup.
        if (names.size() > 1) {
            ids = object_->Ids(names);
            // Drops the member's own ID so that ids and named line up index by index.
            ids.erase(ids.begin());
        }
        // Both flags are passed so that the call syntax also reads properties, for example those
        // that take parameters.
        return object_->Invoke(id_, DISPATCH_METHOD | DISPATCH_PROPERTYGET, positional, named, ids);
    }
    const std::string& name() const { return name_; }

private:
    // Keeps the object alive for a method that was stored in a variable after the object's own
    // name is gone.
    std::shared_ptr<Object> object_;
    std::string name_;
    DISPID id_;
};

py::object Object::Get(DISPID id) const {
    std::vector<Variant> none;
    return Invoke(id, DISPATCH_PROPERTYGET, none, none, {});
}

py::object FromVariant(const VARIANT& v) {
    // VT_ARRAY is a flag bit on top of the element type, so it is tested before the switch: 0x2002
    // is an array of VT_I2.
    if (v.vt & VT_ARRAY)
        return FromArray(v.parray, static_cast<VARTYPE>(v.vt & ~VT_ARRAY));
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return py::none();
    case VT_I2:
        return py::int_(v.iVal);
    // Error codes share the signed 32-bit path, so they come back as negative numbers, unlike the
    // unsigned hresult of Error.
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
        return TextOrNone(v.bstrVal);
    case VT_DISPATCH:
        if (v.pdispVal == nullptr)
            return py::none();
        // Each conversion makes a new Object, so reading the same member twice gives two distinct
        // Python objects. Its class is not known here, hence the default CLSID.
        return py::cast(std::make_shared<Object>(ComPtr<IDispatch>(v.pdispVal), CLSID{}));
    default: {
        // Values passed by reference are dereferenced and converted again: VT_BYREF with VT_I4
        // becomes plain VT_I4. The type must have changed and lost VT_BYREF, otherwise an
        // unsupported type such as VT_DATE would recurse without end instead of raising.
        Variant copy;
        if (Succeeded(VariantCopyInd(&copy.v, &v)) && !(copy.v.vt & VT_BYREF) && copy.v.vt != v.vt)
            return FromVariant(copy.v);
        throw py::type_error("a VARIANT of type " + std::to_string(v.vt) + " has no Python value");
    }
    }
}

// The order of the tests matters: a Python bool is also an int, and a str is also a sequence, so
// the narrower type comes first. The target is overwritten without being cleared, so it must not
// own anything on entry.
void ToVariant(py::handle value, VARIANT& out) {
    VariantInit(&out);
    if (value.is_none()) {
        out = MakeVariantMissing(); // an optional argument left out
    } else if (py::isinstance<py::bool_>(value)) {
        out = MakeVariantBool(value.cast<bool>());
    } else if (py::isinstance<py::int_>(value)) {
        const long long number = value.cast<long long>();
        // Integers beyond 32 bits go out as doubles: 2147483647 stays a VT_I4 while 2147483648
        // becomes a VT_R8. Values above 2^53 may lose their lowest digits that way.
        if (number < INT32_MIN || number > INT32_MAX)
            out = MakeVariantR8(static_cast<double>(number));
        else
            out = MakeVariantI4(static_cast<LONG>(number));
    } else if (py::isinstance<py::float_>(value)) {
        out = MakeVariantR8(value.cast<double>());
    } else if (py::isinstance<py::str>(value)) {
        out = MakeVariantBstr(Wide(value.cast<std::string>()));
    } else if (py::isinstance<Object>(value)) {
        out.vt = VT_DISPATCH;
        out.pdispVal = value.cast<Object&>().dispatch();
        // dispatch() only lends its pointer, and clearing the VARIANT will release it, so the
        // VARIANT needs a reference of its own.
        out.pdispVal->AddRef();
    } else if (py::isinstance<py::sequence>(value)) {
        // Elements are converted one by one into VARIANTs, so a list may mix types and nested
        // lists become nested arrays. A bytes object also lands here and is sent as integers:
        // b"AB" gives 65 and 66.
        const auto items = value.cast<py::sequence>();
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
        if (array == nullptr)
            throw py::error_already_set();
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            Variant item;
            ToVariant(items[static_cast<std::size_t>(i)], item.v);
            // The array stores its own copy, so clearing item at the end of each round does not
            // affect it.
            SafeArrayPutElement(array, &i, &item.v);
        }
        out.vt = VT_ARRAY | VT_VARIANT;
        out.parray = array;
    } else {
        throw py::type_error("no VARIANT for a " + std::string(py::str(value.get_type().attr("__name__"))));
    }
}

// The event sink: a dispinterface whose Invoke calls the Python sink's
// method of the event's name (exact, else without regard to case).
class Sink final : public RefCounted<Sink, IDispatch> {
public:
    Sink(py::object target, const InterfaceDesc& events) : target_(std::move(target)), events_(events) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // Answers to the event interface's own IID besides IDispatch, because a connection point
        // may ask its sink for exactly that interface.
        return QueryInterfaceOf<IDispatch>(this, iid, object, IID_IDispatch, events_.iid);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispGetIDsOfNames(events_, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        const MemberDesc* member = FindMember(events_, id, DISPATCH_METHOD);
        if (member == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        // Taken before any Python object is touched and declared outside the try, so the lock is
        // still held while the catch block reports an error.
        py::gil_scoped_acquire gil;
        try {
            // Looked up anew for each event, so handlers may be added to or replaced on the sink
            // while it is connected. A sink needs methods only for the events it cares about; the
            // rest succeed silently.
            py::object handler = Handler(std::string(member->name));
            if (handler.is_none())
                return S_OK;
            py::list args;
            // Arguments arrive last first, so the loop counts down to restore the declared order:
            // for an event (a, b) rgvarg[0] is b and rgvarg[1] is a.
            for (UINT i = params ? params->cArgs : 0; i > 0; --i)
                args.append(FromVariant(params->rgvarg[i - 1]));
            handler(*py::tuple(args));
        } catch (py::error_already_set& error) {
            // An exception raised by the handler is reported through Python's unraisable hook and
            // goes no further, so the object firing the event still gets S_OK.
            error.discard_as_unraisable(py::str(member->name));
        }
        return S_OK;
    }

private:
    py::object Handler(const std::string& name) const {
        if (py::hasattr(target_, name.c_str()))
            return target_.attr(name.c_str());
        // dir() gives sorted names, so when several differ only in case the first in that order
        // wins.
        for (auto attribute : py::reinterpret_steal<py::list>(PyObject_Dir(target_.ptr()))) {
            auto text = py::cast<std::string>(attribute);
            // Lengths are compared first because std::equal reads as many characters of name as
            // text has.
            if (text.size() == name.size() &&
                std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return target_.attr(py::str(attribute));
        }
        return py::none();
    }

    py::object target_;
    const InterfaceDesc& events_;
};

// One advise on the object's event connection point; close() unadvises.
class Connection {
public:
    // Looks up the event interface, then its connection point, then advises. If a step throws, the
    // destructor does not run, but the members already built release what they hold and no cookie
    // has been kept.
    Connection(const std::shared_ptr<Object>& object, py::object target) : object_(object) {
        const InterfaceDesc* events = EventsOf(object->clsid());
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = object->dispatch()->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
        if (Succeeded(hr))
            hr = container->FindConnectionPoint(events->iid, point_.Put());
        if (Failed(hr))
            RaiseFromErrorInfo(hr);
        sink_ = ComPtr<Sink>::Attach(new Sink(std::move(target), *events));
        hr = point_->Advise(sink_.Get(), &cookie_);
        if (Failed(hr))
            RaiseFromErrorInfo(hr);
    }
    ~Connection() { Close(); }
    // May be called repeatedly: close(), leaving a with block and the destructor all end here. A
    // cookie of 0 means there is nothing to unadvise. The Unadvise has to come before the
    // connection point is released.
    void Close() {
        if (point_ && cookie_ != 0)
            point_->Unadvise(cookie_);
        cookie_ = 0;
        point_.Reset();
        sink_.Reset();
    }

private:
    // The class's default source interface, from its type library.
    static const InterfaceDesc* EventsOf(const CLSID& clsid) {
        // Only the classes of this one type library have known events. The descriptor found there
        // is kept by reference in the Sink.
        const auto* coclass = FindCoclass(kv::component::Vantaro2Library(), clsid);
        if (coclass == nullptr || coclass->defaultSource == nullptr)
            throw py::type_error("the object's class has no known event interface");
        return coclass->defaultSource;
    }

    // Keeps the object alive for as long as the connection exists, even after Close.
    std::shared_ptr<Object> object_;
    ComPtr<IConnectionPoint> point_;
    ComPtr<Sink> sink_;
    DWORD cookie_ = 0;
};

std::shared_ptr<Object> Dispatch(const std::string& progId) {
    const std::u16string wide = Wide(progId);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    ComPtr<IDispatch> dispatch;
    // The two steps share one HRESULT, so an unknown ProgID and a failed creation are reported by
    // the same check.
    if (Succeeded(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.PutVoid());
    if (Failed(hr))
        RaiseFromErrorInfo(hr);
    return std::make_shared<Object>(std::move(dispatch), clsid);
}

} // namespace

PYBIND11_MODULE(kestvantaro, m) {
    m.doc() = "Late-binding host of KestVantaro2 and other automation objects";
    // KV_DRIVES names the virtual drives this process sees.
    kv::sim::InstallVirtualDriveFactory();

    // Defined in the module's own namespace so that scripts can catch it by name. The 08X format
    // relies on the unsigned code that Raise passes; without a description the text reads, for
    // instance, "call failed (0x80004005)".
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
    // The reference is released from its wrapper so that no destructor drops it after the
    // interpreter has shut down.
    g_error = py::object(m.attr("Error")).release().ptr();

    py::class_<Method>(m, "Method").def("__call__", &Method::Call).def("__repr__", [](const Method& method) {
        return "<method " + method.name() + ">";
    });

    // Python calls __getattr__ only after its normal lookup has failed, whereas each assignment
    // goes through __setattr__ to the object. Assigning an unknown name therefore raises instead
    // of creating a Python attribute.
    py::class_<Object, std::shared_ptr<Object>>(m, "Object")
        .def("__getattr__",
             [](const std::shared_ptr<Object>& self, const std::string& name) -> py::object {
                 // Names that Python's own protocols probe for, such as __deepcopy__, are refused
                 // here without asking the object.
                 if (name.starts_with("__"))
                     throw py::attribute_error(name);
                 const DISPID id = self->Ids({name})[0];
                 if (self->IsMethod(id))
                     return py::cast(Method(self, name, id));
                 return self->Get(id);
             })
        .def("__setattr__",
             [](const Object& self, const std::string& name, py::handle value) { self.Set(name, value); });

    // __exit__ returns None, so an exception raised inside a with block continues after the sink
    // is disconnected.
    py::class_<Connection>(m, "Connection")
        .def("close", &Connection::Close, "Disconnects the sink")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Connection& self, const py::args&) { self.Close(); });

    m.def("Dispatch", &Dispatch, py::arg("progid"), "Creates the object of a ProgID, for calls by name");
    m.def(
        "WithEvents",
        [](const std::shared_ptr<Object>& object, py::object sink) {
            return std::make_unique<Connection>(object, std::move(sink));
        },
        py::arg("object"), py::arg("sink"), "Connects sink's methods to the object's events");
    m.def(
        "pump", [](std::uint32_t milliseconds) { kv::platform::Current().timers->PumpFor(milliseconds); },
        py::arg("ms"), "Runs this thread's timers (and so the object's events) for ms milliseconds");
}
