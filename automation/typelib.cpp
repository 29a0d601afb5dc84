/*
 * Records a type library and its interfaces under ClassesRoot in the registry store, and takes
 * those entries out again. Registration writes the library's version key first, then a key for
 * each interface that points back through the libid. Unregistration relies on that link: it
 * removes the interfaces that name this library, then the version key, and last the library key if
 * nothing is left below it. Both stop at the first write or delete the store refuses and undo
 * nothing themselves.
 */
#include "automation/typelib.h"

#include <cstdio>
#include <filesystem>

#include "automation/registry_text.h"
#include "platform/platform.h"

namespace kv::automation {

namespace {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryRoot;
using platform::RegistryStatus;

// Both numbers are written in hex, so major 1 and minor 10 give 1.a. Registering and unregistering
// share this text, which is how they reach the same key.
std::string VersionText(const LibraryDesc& library) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", unsigned{library.majorVersion}, unsigned{library.minorVersion});
    return text;
}

// Creates path and sets its value name (or the default) to text.
bool Write(Registry& registry, const std::string& path, std::string_view name, std::string_view text) {
    platform::RegistryKey raw = 0;
    if (registry.CreateKey(RegistryRoot::ClassesRoot, path, raw) != RegistryStatus::Ok)
        return false;
    // Takes over the raw key so that it is closed whether or not SetValue succeeds.
    detail::OpenedKey key(registry, raw);
    return registry.SetValue(key.Get(), name, platform::StringValue(text)) == RegistryStatus::Ok;
}

// Removes name and everything below it by way of its parent, since DeleteTree works from an open
// key. A parent that doesn't open counts as NotFound.
RegistryStatus Delete(Registry& registry, const std::string& parent, const std::string& name) {
    detail::OpenedKey key = detail::Open(registry, RegistryRoot::ClassesRoot, parent, RegistryAccess::All);
    if (!key)
        return RegistryStatus::NotFound;
    return registry.DeleteTree(key.Get(), name);
}

} // namespace

HRESULT RegisterTypeLib(const LibraryDesc& library, std::string_view modulePath, std::string_view helpDir) {
    Registry* registry = detail::CurrentRegistry();
    if (!registry)
        return TYPE_E_REGISTRYACCESS;
    const std::string libid = FormatGuid(library.libid);
    const std::string base = "TypeLib\\" + libid + "\\" + VersionText(library);
    std::string help(helpDir);
    // Without a help directory the module's own folder is used: /opt/app/lib.so gives /opt/app.
    if (help.empty())
        help = std::filesystem::path(modulePath).parent_path().string();
    char lcid[16];
    // Hex without prefix or padding, so an lcid of 1033 becomes the key name 409.
    std::snprintf(lcid, sizeof lcid, "%x", library.lcid);
    const std::string_view title = library.helpString.empty() ? library.name : library.helpString;
    // The chain stops at the first failed write, and ok then keeps the interface loop from writing
    // anything.
    bool ok = Write(*registry, base, "", title) &&
              Write(*registry, base + "\\" + lcid + "\\win32", "", modulePath) &&
              Write(*registry, base + "\\FLAGS", "", "0") && Write(*registry, base + "\\HELPDIR", "", help);
    for (const InterfaceDesc* itf : library.interfaces) {
        if (!ok)
            break;
        const std::string key = "Interface\\" + FormatGuid(itf->iid);
        const std::string proxy =
            FormatGuid(itf->kind == InterfaceKind::DispatchOnly ? CLSID_PSDispatch : CLSID_PSOAInterface);
        // The libid stored under TypeLib is what UnRegisterTypeLib later reads to decide whether
        // the interface belongs to the library.
        ok = Write(*registry, key, "", itf->name) && Write(*registry, key + "\\ProxyStubClsid", "", proxy) &&
             Write(*registry, key + "\\ProxyStubClsid32", "", proxy) &&
             Write(*registry, key + "\\TypeLib", "", libid) &&
             Write(*registry, key + "\\TypeLib", "Version", VersionText(library));
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const LibraryDesc& library) {
    Registry* registry = detail::CurrentRegistry();
    if (!registry)
        return TYPE_E_REGISTRYACCESS;
    const std::string libid = FormatGuid(library.libid);
    for (const InterfaceDesc* itf : library.interfaces) {
        const std::string iid = FormatGuid(itf->iid);
        // Only an interface key that names this library is ours to remove.
        auto owner =
            detail::ReadString(*registry, RegistryRoot::ClassesRoot, "Interface\\" + iid + "\\TypeLib");
        // A missing, unparsable or different libid skips the interface without an error. Parsing
        // first compares GUID values, not the way they are spelled.
        if (!owner || !ParseGuid(*owner) || *ParseGuid(*owner) != library.libid)
            continue;
        RegistryStatus status = Delete(*registry, "Interface", iid);
        // NotFound is accepted because a key that is already gone is the wanted outcome.
        if (status != RegistryStatus::Ok && status != RegistryStatus::NotFound)
            return TYPE_E_REGISTRYACCESS;
    }
    const std::string libKey = "TypeLib\\" + libid;
    // Only this version's key goes here. By now the matching interface keys have been removed,
    // even if the answer turns out to be TYPE_E_LIBNOTREGISTERED.
    RegistryStatus status = Delete(*registry, libKey, VersionText(library));
    if (status == RegistryStatus::NotFound)
        return TYPE_E_LIBNOTREGISTERED;
    if (status != RegistryStatus::Ok)
        return TYPE_E_REGISTRYACCESS;
    detail::OpenedKey key = detail::Open(*registry, RegistryRoot::ClassesRoot, libKey);
    // Versions share the libid key: with 1.0 and 2.0 registered, removing 1.0 must leave it in
    // place for 2.0.
    if (key && registry->SubKeys(key.Get()).empty()) {
        status = Delete(*registry, "TypeLib", libid);
        if (status != RegistryStatus::Ok && status != RegistryStatus::NotFound)
            return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

const InterfaceDesc* FindInterface(const LibraryDesc& library, REFIID iid) {
    for (const InterfaceDesc* itf : library.interfaces)
        if (itf->iid == iid)
            return itf;
    return nullptr;
}

// The result points into library.coclasses and is valid only as long as that table; without a
// match it is nullptr.
const CoclassDesc* FindCoclass(const LibraryDesc& library, REFCLSID clsid) {
    for (const CoclassDesc& c : library.coclasses)
        if (c.clsid == clsid)
            return &c;
    return nullptr;
}

} // namespace kv::automation
