// Events to Python: a sink whose Invoke calls the Python object's method of
// the event's name (exact, else without regard to case), and the connection
// that advises it on the object's _IVantaro2Events point.
//
// Events arrive on the thread that runs the member or timer firing them
// (during a call or pump()); the sink takes the interpreter lock back for
// the handler, so it runs like any other Python code of that thread.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>

#include "automation/automation.h"
#include "dispatch_object.h"

namespace kv::python {

class Sink;

class Connection {
public:
    // TypeError for an object that is None or not a late-bound object.
    Connection(const std::shared_ptr<Object>& object, pybind11::object target);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void Close();

private:
    std::shared_ptr<Object> object_;
    automation::ComPtr<automation::IConnectionPoint> point_;
    automation::ComPtr<Sink> sink_;
    automation::DWORD cookie_ = 0;
};

} // namespace kv::python
