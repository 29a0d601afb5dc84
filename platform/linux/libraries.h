// Run-time modules by name: in-process registrations first, then shared
// objects found on the search path.
//
// Search path: each directory of KV_MODULE_PATH (colon-separated), then the
// directory that holds libkv_platform.so, then the executable's directory.
// "WNASPI32.DLL" is looked for as "libwnaspi32.so" and "wnaspi32.so", with
// file names compared without regard to case. A name with a '/' is a path.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libraries.h"

namespace kv::platform {

class ModuleLibraries : public Libraries {
public:
    LibraryHandle Load(std::string_view moduleName) override;
    void* Symbol(LibraryHandle library, std::string_view name) override;
    void Free(LibraryHandle library) override;
    void RegisterModule(std::string_view moduleName, std::map<std::string, void*> symbols) override;
    void UnregisterModule(std::string_view moduleName) override;

    // The directories searched, in order, for the current environment.
    static std::vector<std::filesystem::path> SearchPath();
    // The file names a module name may take, lower case.
    static std::vector<std::string> FileNames(std::string_view moduleName);

private:
    struct Registered {
        std::map<std::string, void*> symbols;
        int references = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Registered> registered_; // by lower-case name
    std::map<LibraryHandle, std::string> registeredHandles_;
    LibraryHandle nextRegistered_ = 1; // dlopen handles are never this small
};

} // namespace kv::platform
