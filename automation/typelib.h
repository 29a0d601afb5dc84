// A type library as constant data: the library's identity, its interfaces
// (the dispatch tables of dispatch.h) and its classes. A module carries one
// LibraryDesc and registers it from DllRegisterServer.
//
// Registration writes, under HKEY_CLASSES_ROOT:
//   TypeLib\{LIBID}\<major>.<minor>  = help string (or the name when none)
//       0\win32 = module path;  FLAGS = "0";  HELPDIR = help directory
//   Interface\{IID} = interface name, for each interface
//       ProxyStubClsid and ProxyStubClsid32 = {00020424-...} (dual) or
//                                             {00020420-...} (dispatch only)
//       TypeLib = {LIBID}, with the named value Version = "<major>.<minor>"
// Versions are written in hexadecimal digits, as type-library keys are.
// Unregistration removes the version key (and the LIBID key when no other
// version is left) and each Interface\{IID} key whose TypeLib names this
// LIBID.
#pragma once
#include <span>
#include <string_view>

#include "automation/dispatch.h"

namespace kv::automation {

inline constexpr CLSID CLSID_PSDispatch = MakeGuid("{00020420-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_PSOAInterface = MakeGuid("{00020424-0000-0000-C000-000000000046}");

struct EnumItemDesc {
    std::string_view name;
    LONG value = 0;
};

struct EnumDesc {
    std::string_view name;
    std::span<const EnumItemDesc> items{}; // in declared order
};

struct CoclassDesc {
    std::string_view name;
    CLSID clsid{};
    std::string_view helpString{};
    const InterfaceDesc* defaultInterface = nullptr;
    const InterfaceDesc* defaultSource = nullptr; // the event interface, if any
};

struct LibraryDesc {
    std::string_view name; // e.g. "KESTVANTARO2Lib"
    GUID libid{};
    WORD majorVersion = 1;
    WORD minorVersion = 0;
    std::string_view helpString{};
    LCID lcid = 0;
    std::span<const InterfaceDesc* const> interfaces{};
    std::span<const CoclassDesc> coclasses{};
    std::span<const EnumDesc> enums{};
};

// helpDir "" writes HELPDIR as the module's directory.
HRESULT RegisterTypeLib(const LibraryDesc& library, std::string_view modulePath,
                        std::string_view helpDir = {});
// TYPE_E_LIBNOTREGISTERED when the version key is absent (interfaces are
// still cleaned up).
HRESULT UnRegisterTypeLib(const LibraryDesc& library);

// Lookups in a description.
const InterfaceDesc* FindInterface(const LibraryDesc& library, REFIID iid);
const CoclassDesc* FindCoclass(const LibraryDesc& library, REFCLSID clsid);

} // namespace kv::automation
