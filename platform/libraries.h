// Run-time library loading by module name.
//
// "WNASPI32.DLL" resolves case-insensitively to a shared object through the
// search path (KV_MODULE_PATH directories, then the directory of the module
// that asks); modules can also be registered in-process by name for tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kv::platform {

using LibraryHandle = std::uintptr_t; // 0 = not loaded

class Libraries {
public:
    virtual ~Libraries() = default;
    virtual LibraryHandle Load(std::string_view moduleName) = 0;
    virtual void* Symbol(LibraryHandle library, std::string_view name) = 0;
    virtual void Free(LibraryHandle library) = 0;
    // In-process module: a name and its exported symbols.
    virtual void RegisterModule(std::string_view moduleName, std::map<std::string, void*> symbols) = 0;
    virtual void UnregisterModule(std::string_view moduleName) = 0;
};

} // namespace kv::platform
