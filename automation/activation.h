// Activation: from a ProgID or CLSID to an object, through the registry store
// of the current platform.
//
//   HKEY_CLASSES_ROOT\<ProgID>\CLSID          default value: {CLSID}
//   HKEY_CLASSES_ROOT\<ProgID>\CurVer         default value: a versioned ProgID (followed once)
//   HKEY_CLASSES_ROOT\CLSID\{CLSID}\InprocServer32  default value: the module
//
// The module is loaded through the platform's Libraries (which also knows
// in-process modules by name) and, when that doesn't know it and the value is
// a path, with dlopen. Its DllGetClassObject hands out the class factory.
// Loaded modules stay loaded until CoFreeUnusedLibraries finds that their
// DllCanUnloadNow answers S_OK. Calls need no prior CoInitialize.
#pragma once
#include <cstddef>
#include <string>

#include "automation/unknown.h"

namespace kv::automation {

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// The four entry points of an in-process server module.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

// Per-thread counters. CoInitialize answers S_OK the first time on a thread
// and S_FALSE when already initialised; the last CoUninitialize runs
// CoFreeUnusedLibraries.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// A "{...}" text or a ProgID. Unknown ProgID: CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The default value of CLSID\{clsid}\ProgID (a BSTR the caller frees);
// REGDB_E_CLASSNOTREG when absent.
HRESULT ProgIDFromCLSID(REFCLSID clsid, BSTR* progId);

// clsContext must include CLSCTX_INPROC_SERVER. REGDB_E_CLASSNOTREG when the
// class or its InprocServer32 is not registered, CO_E_DLLNOTFOUND when the
// module doesn't load, CO_E_ERRORINDLL when it lacks DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* reserved, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object);
// CLSIDFromProgID, then CoCreateInstance without aggregation.
HRESULT CoCreateInstanceByProgID(LPCOLESTR progId, DWORD clsContext, REFIID iid, void** object);
void CoFreeUnusedLibraries();
// Modules activation keeps loaded right now (for tests and diagnostics).
std::size_t LoadedServerCount();

} // namespace kv::automation
