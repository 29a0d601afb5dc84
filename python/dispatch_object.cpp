/*
 * Carries attribute reads, writes and calls from Python to a component's IDispatch. A name is
 * resolved to a DISPID by Ids, Python values become VARIANTs, and Invoke lays these out in a
 * DISPPARAMS, makes the call and turns the result or the failed HRESULT back into a Python value
 * or exception. Get, Set and Method::Call all end in Invoke. They need the interpreter lock on
 * entry, because the values are converted before and after the one stretch where the lock is let
 * go. Dispatch starts the chain by creating an object from its ProgID.
 */
#include "dispatch_object.h"

#include "errors.h"
#include "interpreter_lock.h"
#include "text.h"

namespace py = pybind11;
using namespace kv::automation;

namespace kv::python {
namespace {

// A method wins over a property getter with the same id; a null result makes ArgumentLabel fall
// back to the argument's number.
const MemberDesc* CallableMember(const InterfaceDesc& desc, DISPID id) {
    const MemberDesc* member = FindMember(desc, id, DISPATCH_METHOD);
    return member ? member : FindMember(desc, id, DISPATCH_PROPERTYGET);
}

} // namespace

// dispatch must not be null, since it is called at once. Type info is optional: if a step fails,
// desc_ stays null, IsMethod answers true for any id and arguments are labelled by number.
Object::Object(ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {
    ComPtr<ITypeInfo> info;
    UINT count = 0;
    if (Succeeded(dispatch_->GetTypeInfoCount(&count)) && count > 0 &&
        Succeeded(dispatch_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())) && info)
        info->GetInterfaceDesc(&desc_);
}

std::shared_ptr<Object> Object::Wrap(ComPtr<IDispatch> dispatch) {
    return std::shared_ptr<Object>(new Object(std::move(dispatch)));
}

Object::~Object() {
    // The final release takes the component's lock, which a grab on another
    // thread may hold while its handler waits for the interpreter.
    WithoutInterpreter unlocked;
    // Released here and not by the member's own destructor, which would run after unlocked has
    // taken the interpreter lock back.
    dispatch_.Reset();
}

// names must hold at least the member, as its first entry is read without a check on failure.
std::vector<DISPID> Object::Ids(const std::vector<std::string>& names) const {
    std::vector<std::u16string> wide;
    std::vector<LPOLESTR> pointers;
    for (const auto& name : names)
        wide.push_back(WideText(py::str(name), "a member or argument name"));
    // Pointers are taken in a second loop, once wide has stopped growing; growth moves the strings
    // and would leave earlier pointers dangling.
    for (auto& name : wide)
        pointers.push_back(name.data());
    // Filled in advance, so a call that fails without writing any id is reported as an unknown
    // member.
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr = S_OK;
    {
        WithoutInterpreter unlocked;
        hr = dispatch_->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                      LOCALE_USER_DEFAULT, ids.data());
    }
    if (Succeeded(hr))
        return ids;
    if (ids[0] == DISPID_UNKNOWN)
        throw py::attribute_error("unknown name: " + names[0]);
    // With names {"SeekTrack", "Foo", "Bar"} and both arguments unresolved, the text ends in
    // 'Foo', 'Bar'.
    std::string unknown;
    for (std::size_t i = 1; i < names.size(); ++i)
        if (ids[i] == DISPID_UNKNOWN)
            unknown += (unknown.empty() ? "'" : ", '") + names[i] + "'";
    throw py::type_error(names[0] + ": unknown argument name " + unknown);
}

bool Object::IsMethod(DISPID id) const {
    if (desc_ == nullptr)
        return true; // no type info: a call decides
    // An id that the type info lacks counts as no method, so an attribute read goes on to fetch it
    // as a property.
    return FindMember(*desc_, id, DISPATCH_METHOD) != nullptr;
}

std::string Object::ArgumentLabel(const std::string& member, DISPID id, std::size_t index) const {
    const MemberDesc* desc = desc_ ? CallableMember(*desc_, id) : nullptr;
    if (desc && index < desc->params.size())
        return member + ": argument '" + std::string(desc->params[index].name) + "'";
    // Also reached when more arguments are passed than the member declares; index 0 reads as
    // "argument 1".
    return member + ": argument " + std::to_string(index + 1);
}

std::string Object::ArgumentAtFault(const std::string& member, DISPID id, UINT argErr,
                                    std::size_t positionalCount, const std::vector<DISPID>& namedIds) const {
    // rgvarg holds the named arguments first, then the positional ones in
    // reverse order.
    if (argErr < namedIds.size())
        return namedIds[argErr] == DISPID_PROPERTYPUT
                   ? member + ": value"
                   : ArgumentLabel(member, id, static_cast<std::size_t>(namedIds[argErr]));
    // With one named and three positional arguments, rgvarg holds n0, p2, p1, p0. An argErr of 1
    // gives fromEnd 0 and index 2, the third argument; an argErr of 3 gives index 0, the first.
    const std::size_t fromEnd = argErr - namedIds.size();
    if (fromEnd < positionalCount)
        return ArgumentLabel(member, id, positionalCount - 1 - fromEnd);
    return member;
}

// named and namedIds run in parallel: the id at a position belongs to the value at the same
// position.
py::object Object::Invoke(const std::string& member, DISPID id, WORD flags, std::vector<Variant>& positional,
                          std::vector<Variant>& named, std::vector<DISPID> namedIds) const {
    // args holds copies of the VARIANT structs and frees nothing, so positional and named must
    // live until the call returns.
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
    // Zero is a valid argument index, so a value no index reaches marks that the component named
    // no argument.
    constexpr UINT kNoArgument = ~0u;
    UINT argErr = kNoArgument;
    HRESULT hr = S_OK;
    {
        WithoutInterpreter unlocked;
        hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                               flags & DISPATCH_PROPERTYPUT ? nullptr : &result.v, &excep, &argErr);
    }
    if (hr == DISP_E_EXCEPTION) {
        // The raise below takes over the description and source but not the help file, and it does
        // not return, so this text is freed first.
        SysFreeString(excep.bstrHelpFile);
        RaiseComponentError(excep.scode, excep.bstrDescription, excep.bstrSource);
    }
    if (Failed(hr))
        RaiseInvokeFailure(hr, argErr == kNoArgument
                                   ? member
                                   : ArgumentAtFault(member, id, argErr, positional.size(), namedIds));
    return FromVariant(result.v);
}

py::object Object::Get(const std::string& name) const {
    std::vector<Variant> none;
    return Invoke(name, Ids({name})[0], DISPATCH_PROPERTYGET, none, none, {});
}

void Object::Set(const std::string& name, py::handle value) const {
    // A property put passes its value as a named argument under DISPID_PROPERTYPUT, which
    // ArgumentAtFault recognizes and reports as "value".
    const DISPID id = Ids({name})[0];
    std::vector<Variant> none;
    std::vector<Variant> named(1);
    ToVariant(value, named[0].v, name + ": value");
    Invoke(name, id, DISPATCH_PROPERTYPUT, none, named, {DISPID_PROPERTYPUT});
}

py::object Method::Call(const py::args& args, const py::kwargs& kwargs) const {
    std::vector<Variant> positional(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        ToVariant(args[i], positional[i].v, object_->ArgumentLabel(name_, id_, i));
    std::vector<std::string> names{name_};
    std::vector<Variant> named;
    for (auto [key, value] : kwargs) {
        names.push_back(py::cast<std::string>(key));
        named.emplace_back();
        ToVariant(value, named.back().v, name_ + ": argument '" + names.back() + "'");
    }
    std::vector<DISPID> ids;
    // Parameter names resolve only behind their member's name, so the member leads the list and
    // its id is dropped afterwards, leaving ids in step with named. For SeekTrack(10, Origin=3),
    // only the id of Origin remains.
    if (names.size() > 1) {
        ids = object_->Ids(names);
        ids.erase(ids.begin());
    }
    // Both flags are passed because, without type info, a property is also handed out as a Method
    // and read by calling it.
    return object_->Invoke(name_, id_, DISPATCH_METHOD | DISPATCH_PROPERTYGET, positional, named, ids);
}

std::shared_ptr<Object> Dispatch(py::handle progId) {
    if (!py::isinstance<py::str>(progId))
        throw py::type_error("Dispatch: argument 'progid' must be a str, not " +
                             std::string(py::str(progId.get_type().attr("__name__"))));
    const std::u16string wide = WideText(progId, "Dispatch: argument 'progid'");
    CLSID clsid{};
    ComPtr<IDispatch> dispatch;
    HRESULT hr = S_OK;
    {
        WithoutInterpreter unlocked;
        hr = CLSIDFromProgID(wide.c_str(), &clsid);
        if (Succeeded(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.PutVoid());
    }
    // Raised after the block, since building a Python exception needs the interpreter lock back.
    if (Failed(hr))
        RaiseFromErrorInfo(hr);
    return Object::Wrap(std::move(dispatch));
}

} // namespace kv::python
