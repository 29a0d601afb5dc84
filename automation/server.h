// The server side of a module: its entry points, its lock count and a class
// factory. The lock count belongs to the module (each module has its own
// ServerLocks object), not to this runtime, which serves every module.
#pragma once
#include <atomic>
#include <string>

#include "automation/unknown.h"

// A module defines these four and exports nothing else; the declarations carry
// default visibility so a module built with hidden visibility exports exactly
// them.
#define KV_MODULE_EXPORT __attribute__((visibility("default")))
extern "C" {
KV_MODULE_EXPORT kv::automation::HRESULT DllGetClassObject(const kv::automation::CLSID& clsid,
                                                           const kv::automation::IID& iid, void** object);
KV_MODULE_EXPORT kv::automation::HRESULT DllCanUnloadNow();
KV_MODULE_EXPORT kv::automation::HRESULT DllRegisterServer();
KV_MODULE_EXPORT kv::automation::HRESULT DllUnregisterServer();
}

namespace kv::automation {

// Live objects, server locks and class-factory references of one module;
// DllCanUnloadNow answers CanUnloadNow().
class ServerLocks {
public:
    void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { count_.fetch_sub(1, std::memory_order_relaxed); }
    LONG Count() const { return count_.load(std::memory_order_relaxed); }
    HRESULT CanUnloadNow() const { return Count() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<LONG> count_{0};
};

// A class factory with static lifetime (a module-level object). Each
// reference and each LockServer(TRUE) locks the module. CreateInstance
// refuses aggregation (CLASS_E_NOAGGREGATION) and otherwise calls create,
// which makes an object and queries it for iid.
class ClassFactory final : public IClassFactory {
public:
    using CreateFunction = HRESULT (*)(REFIID iid, void** object);
    ClassFactory(CreateFunction create, ServerLocks& locks) : create_(create), locks_(locks) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    CreateFunction create_;
    ServerLocks& locks_;
    std::atomic<ULONG> refs_{0};
};

// The absolute path of the loaded module that contains address (pass the
// address of a function of the module); "" when unknown. This is the value
// for the registrar's %MODULE%.
std::string ModulePathOf(const void* address);

} // namespace kv::automation
