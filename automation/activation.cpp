/*
 * Turns a ProgID or CLSID into an object by reading the current platform's registry and calling
 * into the server module named there. A ProgID is resolved to a CLSID, the CLSID to a module name,
 * and the module's DllGetClassObject supplies the factory that creates the object. Loaded modules
 * sit in one process-wide list guarded by a recursive mutex, so a second activation from the same
 * module reuses its entry. They leave the list only in CoFreeUnusedLibraries, which the last
 * CoUninitialize on a thread also runs.
 */
#include "automation/activation.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "automation/bstr.h"
#include "automation/registry_text.h"
#include "platform/codepage.h"
#include "platform/platform.h"

namespace kv::automation {

namespace {

using platform::RegistryRoot;

// A module that activation loaded. A path is opened with dlopen, so the
// handle doesn't depend on which platform composition is current; a bare
// module name goes through the platform's Libraries (search path, in-process
// modules); it is freed through whichever platform is current then, since
// the one that loaded it (a test's) may be gone, and a Libraries that doesn't
// know a handle ignores it.
struct LoadedModule {
    // The registry text as given, which is the lookup key: two spellings of one path make two
    // entries.
    std::string name;
    platform::LibraryHandle platformHandle = 0; // when dlHandle is nullptr
    void* dlHandle = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
};

// Recursive because server code runs while it is held: a DllGetClassObject that activates another
// class on the same thread would otherwise deadlock.
std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Access it with Mutex() held; growing or erasing invalidates pointers to its entries.
std::vector<LoadedModule>& Modules() {
    static std::vector<LoadedModule> modules;
    return modules;
}

thread_local int initialised = 0;

void Unload(LoadedModule& m) {
    if (m.dlHandle)
        dlclose(m.dlHandle);
    else if (platform::Libraries* libraries = platform::Current().libraries)
        libraries->Free(m.platformHandle);
}

void* Lookup(const LoadedModule& m, const char* symbol) {
    if (m.dlHandle)
        return dlsym(m.dlHandle, symbol);
    platform::Libraries* libraries = platform::Current().libraries;
    return libraries ? libraries->Symbol(m.platformHandle, symbol) : nullptr;
}

// Needs Mutex() held by the caller. On success out points into Modules(), so it is good only until
// the list next changes.
HRESULT LoadModule(const std::string& name, LoadedModule*& out) {
    for (LoadedModule& m : Modules()) {
        if (m.name == name) {
            out = &m;
            return S_OK;
        }
    }
    LoadedModule m;
    m.name = name;
    // A slash decides the route: "/opt/x.so" goes to dlopen, "x" to the platform's Libraries.
    if (name.find('/') != std::string::npos) {
        m.dlHandle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.dlHandle)
            return CO_E_DLLNOTFOUND;
    } else {
        platform::Libraries* libraries = platform::Current().libraries;
        m.platformHandle = libraries ? libraries->Load(name) : 0;
        if (!m.platformHandle)
            return CO_E_DLLNOTFOUND;
    }
    m.getClassObject = reinterpret_cast<DllGetClassObjectFunction>(Lookup(m, "DllGetClassObject"));
    // May be null; such a module is still accepted, but is never unloaded by
    // CoFreeUnusedLibraries.
    m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(Lookup(m, "DllCanUnloadNow"));
    if (!m.getClassObject) {
        // The module isn't in the list yet, so nothing else would release its handle.
        Unload(m);
        return CO_E_ERRORINDLL;
    }
    Modules().push_back(std::move(m));
    out = &Modules().back();
    return S_OK;
}

std::string Narrow(LPCOLESTR text) {
    std::u16string_view wide(text);
    return platform::WideToAnsi(wide);
}

} // namespace

// The second call on a thread answers S_FALSE but still counts, so it needs its own
// CoUninitialize.
HRESULT CoInitialize(void*) {
    return initialised++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // A surplus call must not drive the count negative, or the next CoInitialize would not see 0.
    if (initialised == 0)
        return;
    if (--initialised == 0)
        CoFreeUnusedLibraries();
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    platform::Registry* registry = detail::CurrentRegistry();
    if (!registry)
        return REGDB_E_READREGDB;
    std::string name = Narrow(progId);
    // The ProgID's own CLSID; else its current version's (a few hops at most,
    // so that a CurVer loop ends).
    for (int hop = 0; hop < 4 && !name.empty(); ++hop) {
        // With no CLSID under "App" but a CurVer of "App.2", the second hop reads "App.2\CLSID".
        // Four names are tried at most, the given one included.
        if (auto text = detail::ReadString(*registry, RegistryRoot::ClassesRoot, name + "\\CLSID")) {
            // A malformed CLSID ends the search at once; CurVer is consulted only when the CLSID
            // value can't be read.
            auto guid = ParseGuid(*text);
            if (!guid)
                return CO_E_CLASSSTRING;
            *clsid = *guid;
            return S_OK;
        }
        auto next = detail::ReadString(*registry, RegistryRoot::ClassesRoot, name + "\\CurVer");
        if (!next || *next == name)
            break;
        name = *next;
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, BSTR* progId) {
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    platform::Registry* registry = detail::CurrentRegistry();
    if (!registry)
        return REGDB_E_READREGDB;
    auto text =
        detail::ReadString(*registry, RegistryRoot::ClassesRoot, "CLSID\\" + FormatGuid(clsid) + "\\ProgID");
    if (!text || text->empty())
        return REGDB_E_CLASSNOTREG;
    *progId = AllocBstr(platform::AnsiToWide(*text));
    return *progId ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (!(clsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    platform::Registry* registry = detail::CurrentRegistry();
    if (!registry)
        return REGDB_E_READREGDB;
    auto module = detail::ReadString(*registry, RegistryRoot::ClassesRoot,
                                     "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32");
    if (!module || module->empty())
        return REGDB_E_CLASSNOTREG;
    // Held through the server's entry point too, so another thread can't unload the module between
    // the lookup and the call.
    std::lock_guard lock(Mutex());
    LoadedModule* loaded = nullptr;
    HRESULT hr = LoadModule(*module, loaded);
    if (Failed(hr))
        return hr;
    // Copy the entry point: the module list may grow during the call.
    DllGetClassObjectFunction get = loaded->getClassObject;
    return get(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    // The factory is needed only for this one call; the ComPtr drops its reference on every return
    // path.
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.PutVoid());
    if (Failed(hr))
        return hr;
    return factory->CreateInstance(outer, iid, object);
}

HRESULT CoCreateInstanceByProgID(LPCOLESTR progId, DWORD clsContext, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (Failed(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, clsContext, iid, object);
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(Mutex());
    auto& modules = Modules();
    for (std::size_t i = 0; i < modules.size();) {
        // A module without DllCanUnloadNow can't say it is unused: it stays.
        if (modules[i].canUnloadNow && modules[i].canUnloadNow() == S_OK) {
            // Taken out of the list before it is unloaded, so the list never holds an entry whose
            // handle is already closed. The index stays put, because the next module has moved
            // into this position.
            LoadedModule m = std::move(modules[i]);
            modules.erase(modules.begin() + static_cast<std::ptrdiff_t>(i));
            Unload(m);
        } else {
            ++i;
        }
    }
}

std::size_t LoadedServerCount() {
    std::lock_guard lock(Mutex());
    return Modules().size();
}

} // namespace kv::automation
