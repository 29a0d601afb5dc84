/*
 * Loads run-time modules by their Windows-style names, either from tables registered in the
 * process or from shared objects on disk. Load tries the registered names first, then looks for a
 * matching file along SearchPath and opens it with dlopen. The handle's value tells Symbol and
 * Free which kind it is: small numbers lead to a registered module, larger ones are dlopen's own
 * pointers. mutex_ guards the registered side only and is not held while the dl functions run.
 */
#include "platform/linux/libraries.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace kv::platform {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

// Registered modules are keyed without the ".dll" a caller may or may not add.
std::string ModuleKey(std::string_view moduleName) {
    // "WNASPI32.DLL" and "wnaspi32" both become "wnaspi32". A name that is just ".dll" is left
    // whole, so the key does not end up empty.
    std::string key = Lower(moduleName);
    if (key.size() > 4 && key.ends_with(".dll")) {
        key.resize(key.size() - 4);
    }
    return key;
}

// Handles from 1 up to this limit belong to registered modules. The split relies on dlopen
// returning no pointer below it.
constexpr LibraryHandle kRegisteredLimit = 0x10000;

// A file in directory whose name matches one of names without regard to case.
std::filesystem::path FindIn(const std::filesystem::path& directory, const std::vector<std::string>& names) {
    std::error_code error;
    // Tries the exact names first, in order of preference, which saves reading the directory in
    // the usual case.
    for (const auto& name : names) {
        if (std::filesystem::is_regular_file(directory / name, error)) {
            return directory / name;
        }
    }
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Only the file's name is lowered here, so the entries of names must be lower-case
        // already, as FileNames makes them. An unreadable or absent directory yields an empty
        // path, and Load moves on to the next.
        const std::string file = Lower(it->path().filename().string());
        if (std::find(names.begin(), names.end(), file) != names.end() && it->is_regular_file(error)) {
            return it->path();
        }
    }
    return {};
}

} // namespace

std::vector<std::filesystem::path> ModuleLibraries::SearchPath() {
    std::vector<std::filesystem::path> directories;
    if (const char* configured = std::getenv("KV_MODULE_PATH")) {
        std::string_view rest(configured);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto part = rest.substr(0, colon);
            // Empty entries are skipped, so "a::b" gives a and b and does not bring in the current
            // directory.
            if (!part.empty()) {
                directories.emplace_back(std::string(part));
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    Dl_info info{};
    // Asks the loader which object holds this very function, so modules placed beside the library
    // are found even when the executable lives elsewhere. Links are resolved first, so the
    // directory is that of the real file.
    if (dladdr(reinterpret_cast<void*>(&ModuleLibraries::SearchPath), &info) != 0 &&
        info.dli_fname != nullptr) {
        std::error_code error;
        const auto self = std::filesystem::canonical(info.dli_fname, error);
        if (!error) {
            directories.push_back(self.parent_path());
        }
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        directories.push_back(executable.parent_path());
    }
    return directories;
}

std::vector<std::string> ModuleLibraries::FileNames(std::string_view moduleName) {
    std::string base = Lower(moduleName);
    if (base.size() > 4 && base.ends_with(".dll")) {
        base.resize(base.size() - 4);
    } else if (base.size() > 3 && base.ends_with(".so")) {
        base.resize(base.size() - 3);
    }
    // "WNASPI32.DLL" gives "libwnaspi32.so" and then "wnaspi32.so". A name that already starts
    // with "lib" gets no second prefix: "libfoo.so" gives just itself.
    if (base.starts_with("lib")) {
        return {base + ".so"};
    }
    return {"lib" + base + ".so", base + ".so"};
}

LibraryHandle ModuleLibraries::Load(std::string_view moduleName) {
    if (moduleName.empty()) {
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = registered_.find(ModuleKey(moduleName));
        if (it != registered_.end()) {
            // Loading the same module twice gives two handles, each to be freed on its own. The
            // counter restarts at 1, not 0, since 0 means failure.
            const LibraryHandle handle = nextRegistered_++;
            if (nextRegistered_ >= kRegisteredLimit) {
                nextRegistered_ = 1;
            }
            ++it->second.references;
            // The handle remembers the module's key, not a pointer to its entry, so
            // UnregisterModule can erase the entry without leaving a dangling handle.
            registeredHandles_[handle] = it->first;
            return handle;
        }
    }
    std::filesystem::path file;
    // A name with a slash is used as the path exactly as given, with no search and no change of
    // case.
    if (moduleName.find('/') != std::string_view::npos) {
        file = std::string(moduleName);
    } else {
        const auto names = FileNames(moduleName);
        for (const auto& directory : SearchPath()) {
            file = FindIn(directory, names);
            if (!file.empty()) {
                break;
            }
        }
    }
    // Stops here instead of passing the bare name to dlopen, so the system's own library
    // directories are not searched.
    if (file.empty()) {
        return 0;
    }
    // RTLD_NOW makes a library with unresolved functions fail here rather than at their first
    // call, and RTLD_LOCAL keeps its symbols from serving libraries loaded later. A null result
    // becomes handle 0.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<LibraryHandle>(library);
}

void* ModuleLibraries::Symbol(LibraryHandle library, std::string_view name) {
    if (library == 0) {
        return nullptr;
    }
    if (library < kRegisteredLimit) {
        std::lock_guard lock(mutex_);
        auto handle = registeredHandles_.find(library);
        if (handle == registeredHandles_.end()) {
            return nullptr;
        }
        // Looked up afresh on each call, since the module may have been unregistered or given a
        // new table since Load.
        auto module = registered_.find(handle->second);
        if (module == registered_.end()) {
            return nullptr;
        }
        auto symbol = module->second.symbols.find(std::string(name));
        return symbol == module->second.symbols.end() ? nullptr : symbol->second;
    }
    // A handle above the registered range is dlopen's pointer, held as the integer handle.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return dlsym(reinterpret_cast<void*>(library), std::string(name).c_str());
}

void ModuleLibraries::Free(LibraryHandle library) {
    if (library == 0) {
        return;
    }
    if (library < kRegisteredLimit) {
        std::lock_guard lock(mutex_);
        auto handle = registeredHandles_.find(library);
        if (handle == registeredHandles_.end()) {
            return;
        }
        auto module = registered_.find(handle->second);
        // The module may be gone while its handle is still open; the handle is then erased without
        // a count to lower. A count that reaches zero does not remove the module, which can be
        // loaded again.
        if (module != registered_.end()) {
            --module->second.references;
        }
        registeredHandles_.erase(handle);
        return;
    }
    dlclose(reinterpret_cast<void*>(library)); // NOLINT(performance-no-int-to-ptr)
}

void ModuleLibraries::RegisterModule(std::string_view moduleName, std::map<std::string, void*> symbols) {
    std::lock_guard lock(mutex_);
    // An existing entry is reused: its reference count stays, while the symbol table is replaced
    // whole, also for handles already open on that name.
    auto& module = registered_[ModuleKey(moduleName)];
    module.symbols = std::move(symbols);
}

void ModuleLibraries::UnregisterModule(std::string_view moduleName) {
    std::lock_guard lock(mutex_);
    // Handles still open on it find no symbols from now on.
    registered_.erase(ModuleKey(moduleName));
}

} // namespace kv::platform
