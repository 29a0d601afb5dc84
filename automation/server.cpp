/*
 * Counts a class factory's references and server locks into the lock count of its module, and
 * finds the file a module was loaded from.
 */
#include "automation/server.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace kv::automation {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** object) {
    return QueryInterfaceOf<IClassFactory>(this, iid, object, IID_IClassFactory);
}

ULONG ClassFactory::AddRef() {
    locks_.Lock();
    return ++refs_;
}

ULONG ClassFactory::Release() {
    // Static lifetime: the last release only unlocks the module.
    ULONG left = --refs_;
    locks_.Unlock();
    return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
}

// Moves only the module's count, so refs_ and the result of Release stay unaffected; each TRUE
// needs a later FALSE.
HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock)
        locks_.Lock();
    else
        locks_.Unlock();
    return S_OK;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
    // If the path can't be made absolute, the name dladdr gave is returned as it is, possibly
    // relative.
    if (ec)
        return info.dli_fname;
    return path.lexically_normal().string();
}

} // namespace kv::automation
