/*
 * Turns the exception in flight into an HRESULT by rethrowing it inside its own handlers, and owns
 * the one lock that this conversion and the entry wrappers share.
 */
#include "core/entry_guard.h"

#include <new>

#include "automation/types.h"
#include "core/errors.h"
#include "interface/vantaro2_types.h"

namespace kv::component {

std::recursive_mutex& ComponentMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

Hresult AnswerException(ComponentCore* core) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        if (core == nullptr) {
            return automation::E_OUTOFMEMORY;
        }
        try {
            // The guard in EnterComponent is already released when its catch block runs, so the
            // lock is taken anew.
            const std::lock_guard<std::recursive_mutex> lock(ComponentMutex());
            return core->ReportError(MEMORY);
        } catch (...) {
            // No memory left even for the error info: lastError is set.
            return static_cast<Hresult>(LookupError(MEMORY).hresult);
        }
    } catch (...) {
        return automation::E_UNEXPECTED;
    }
}

} // namespace kv::component
