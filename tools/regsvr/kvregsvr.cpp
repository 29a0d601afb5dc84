// kvregsvr: registers or unregisters an in-process server module, as a
// system's server-registration tool does.
//
//   kvregsvr [-u] [-s] module
//   kvregsvr --help | --version
//
// The module is a path (opened with dlopen) or a module name (found through
// the platform's library search path). Its DllRegisterServer (or, with -u,
// DllUnregisterServer) writes into the registry store of the host platform
// ($KV_REGISTRY_FILE or the per-user default). -s prints nothing.
//
// Exit status: 0 done, 1 bad arguments, 3 the module doesn't load, 4 it lacks
// the entry point, 5 the entry point failed.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "automation/activation.h"
#include "platform/linux/registry_store.h"
#include "platform/platform.h"

namespace {

using kv::automation::DllRegisterServerFunction;
using kv::automation::HRESULT;

constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kLoadFailed = 3;
constexpr int kNoEntry = 4;
constexpr int kEntryFailed = 5;

constexpr const char* kUsageText = "usage: kvregsvr [-u] [-s] module\n"
                                   "  -u  unregister (DllUnregisterServer)\n"
                                   "  -s  silent\n";

int Usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// The module, open for the tool's lifetime.
struct Module {
    void* dl = nullptr;
    kv::platform::Libraries* libraries = nullptr;
    kv::platform::LibraryHandle handle = 0;

    bool Load(const std::string& name, std::string& error) {
        if (name.find('/') != std::string::npos) {
            dl = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!dl)
                error = dlerror();
            return dl != nullptr;
        }
        libraries = kv::platform::Current().libraries;
        handle = libraries ? libraries->Load(name) : 0;
        if (!handle)
            error = "not found on the module search path";
        return handle != 0;
    }
    void* Symbol(const char* name) const { return dl ? dlsym(dl, name) : libraries->Symbol(handle, name); }
    ~Module() {
        if (dl)
            dlclose(dl);
        else if (handle)
            libraries->Free(handle);
    }
};

// What is wrong with the registry store file, "" when nothing is.
std::string StoreProblem() {
    auto* store = dynamic_cast<kv::platform::RegistryStore*>(kv::platform::Current().registry);
    return store ? store->Problem() : std::string();
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool silent = false;
    std::string module;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageText, stdout);
        return kDone;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvregsvr %s\n", KV_VERSION);
        return kDone;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            silent = true;
        else if (argv[i][0] == '-' || !module.empty())
            return Usage();
        else
            module = argv[i];
    }
    if (module.empty())
        return Usage();

    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    Module loaded;
    std::string error;
    if (!loaded.Load(module, error)) {
        if (!silent)
            std::fprintf(stderr, "kvregsvr: cannot load %s: %s\n", module.c_str(), error.c_str());
        return kLoadFailed;
    }
    auto function = reinterpret_cast<DllRegisterServerFunction>(loaded.Symbol(entry));
    if (!function) {
        if (!silent)
            std::fprintf(stderr, "kvregsvr: %s has no entry point %s\n", module.c_str(), entry);
        return kNoEntry;
    }
    // The module's whole registration (classes and type library) is one
    // update of the store, so a program starting meanwhile sees all or none.
    HRESULT hr = kv::automation::S_OK;
    kv::platform::Registry* registry = kv::platform::Current().registry;
    const auto run = [&] {
        hr = function();
        return kv::automation::Failed(hr) ? kv::platform::RegistryStatus::Failed
                                          : kv::platform::RegistryStatus::Ok;
    };
    const bool stored = registry ? registry->Atomically(run) == kv::platform::RegistryStatus::Ok
                                 : run() == kv::platform::RegistryStatus::Ok;
    if (kv::automation::Failed(hr) || !stored) {
        if (!silent) {
            std::fprintf(stderr, "kvregsvr: %s in %s failed: 0x%08X\n", entry, module.c_str(),
                         static_cast<unsigned>(kv::automation::Failed(hr) ? hr : kv::automation::E_FAIL));
            if (const std::string problem = StoreProblem(); !problem.empty())
                std::fprintf(stderr, "kvregsvr: %s\n", problem.c_str());
        }
        return kEntryFailed;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", entry, module.c_str());
    return kDone;
}
