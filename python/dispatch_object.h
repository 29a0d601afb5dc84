// A late-bound automation object: every name goes through
// IDispatch::GetIDsOfNames (without regard to case) and every call through
// Invoke; the object's type info tells methods from properties and names
// the parameters in errors.
//
// Threads: the interpreter lock is let go for every call into the object
// (its members, its final release), so a second Python thread that calls the
// component waits only for the component's own lock, and an event handler on
// the calling thread takes the interpreter back to run.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "variant_conversion.h"

namespace kv::python {

class Object {
public:
    static std::shared_ptr<Object> Wrap(automation::ComPtr<automation::IDispatch> dispatch);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    automation::IDispatch* dispatch() const { return dispatch_.Get(); }

    // names[0] a member, the rest its parameters; AttributeError for an
    // unknown member, TypeError for an unknown parameter name.
    std::vector<automation::DISPID> Ids(const std::vector<std::string>& names) const;
    bool IsMethod(automation::DISPID id) const;
    // "SeekTrack: argument 'Origin'" for the index-th argument (declared order).
    std::string ArgumentLabel(const std::string& member, automation::DISPID id, std::size_t index) const;
    // The members the type info describes (empty without one).
    const automation::InterfaceDesc* Description() const { return desc_; }

    // Positional arguments in order, then named ones with their DISPIDs.
    pybind11::object Invoke(const std::string& member, automation::DISPID id, automation::WORD flags,
                            std::vector<Variant>& positional, std::vector<Variant>& named,
                            std::vector<automation::DISPID> namedIds) const;
    pybind11::object Get(const std::string& name) const;
    void Set(const std::string& name, pybind11::handle value) const;

private:
    explicit Object(automation::ComPtr<automation::IDispatch> dispatch);
    std::string ArgumentAtFault(const std::string& member, automation::DISPID id, automation::UINT argErr,
                                std::size_t positionalCount,
                                const std::vector<automation::DISPID>& namedIds) const;

    automation::ComPtr<automation::IDispatch> dispatch_;
    const automation::InterfaceDesc* desc_ = nullptr;
};

// A method bound to its object: calling it invokes the member.
class Method {
public:
    Method(std::shared_ptr<Object> object, std::string name, automation::DISPID id)
        : object_(std::move(object)), name_(std::move(name)), id_(id) {}

    pybind11::object Call(const pybind11::args& args, const pybind11::kwargs& kwargs) const;
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<Object> object_;
    std::string name_;
    automation::DISPID id_;
};

// Creates the object of a ProgID.
std::shared_ptr<Object> Dispatch(pybind11::handle progId);

} // namespace kv::python
