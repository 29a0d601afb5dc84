// The component's entry points and the one lock they share.
//
// The module registers the class as apartment-threaded, so a host may hold
// objects on two threads, yet the device layer (manager, pass-through table,
// handle table), the CDDB settings, the recent-disc table and the active
// instance are one per process. Every entry point (each member of the object,
// its construction and final release, the media-check timer procedure, the
// module's exported functions) runs its work through EnterComponent, which
// holds one process-wide recursive lock for the call: calls from different
// threads take turns, and event handlers, which run nested inside a member on
// the same thread and may call members back, pass it again.
//
// The same wrapper is where C++ exceptions stop: nothing thrown below leaves
// through the interface. std::bad_alloc becomes the MEMORY error, reported on
// the object (lastError and error info) when there is one and E_OUTOFMEMORY
// otherwise; anything else becomes E_UNEXPECTED.
#pragma once
#include <mutex>

#include "core/component_core.h"

namespace kv::component {

// The process-wide lock; recursive.
std::recursive_mutex& ComponentMutex();

// Answers the exception in flight (call only from a catch block) as above,
// taking the lock itself when it reports on core (may be nullptr).
Hresult AnswerException(ComponentCore* core) noexcept;

// Runs work() (returning an Hresult) under the lock; an exception ends it
// with AnswerException(core).
template <class Work> Hresult EnterComponent(ComponentCore* core, Work&& work) noexcept {
    try {
        const std::lock_guard<std::recursive_mutex> lock(ComponentMutex());
        return work();
    } catch (...) {
        return AnswerException(core);
    }
}

// Only stops exceptions, for entry points that touch no shared state
// themselves and reach it only through members that take the lock (the
// dispatch side of the object: Invoke converts the arguments and calls the
// member through its vtable slot).
template <class Work> Hresult StopExceptions(ComponentCore* core, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return AnswerException(core);
    }
}

} // namespace kv::component
