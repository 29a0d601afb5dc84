// Letting go of the interpreter lock while the component runs.
#pragma once
#include <Python.h>

namespace kv::python {

inline bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Lets the interpreter lock go for its scope, when this thread holds it and
// the interpreter is not shutting down (then other threads no longer run
// Python, and giving the lock away could not be undone safely).
class WithoutInterpreter {
public:
    WithoutInterpreter()
        : state_(PyGILState_Check() && !InterpreterFinalizing() ? PyEval_SaveThread() : nullptr) {}
    ~WithoutInterpreter() {
        if (state_)
            PyEval_RestoreThread(state_);
    }
    WithoutInterpreter(const WithoutInterpreter&) = delete;
    WithoutInterpreter& operator=(const WithoutInterpreter&) = delete;

private:
    PyThreadState* state_;
};

} // namespace kv::python
