// The module's four entry points: the class factory of Vantaro2, the unload
// test, and self-registration from the script below plus the type library.
// Each runs under the component's lock with no exception leaving
// (core/entry_guard.h); the factory's CreateInstance reaches the object's
// construction, which takes it too.
#include <string>

#include "automation/registrar.h"
#include "automation/server.h"
#include "automation/typelib.h"
#include "component/module_version.h"
#include "component/type_library.h"
#include "component/vantaro2_object.h"
#include "core/entry_guard.h"
#include "interface/vantaro2_ids.h"

namespace {

using namespace kv;

automation::ServerLocks serverLocks;

// The version record in a section of its own (see module_version.h).
[[gnu::used, gnu::section(".kv_version")]] const char kVersionRecord[] =
    "FileVersion=2.2.4.0\0ProductVersion=2.2.4.0\0FileDescription=KestVantaro2 ActiveX DLL\0"
    "OriginalFilename=KestVantaro2.DLL";

automation::HRESULT CreateObject(automation::REFIID iid, void** object) {
    return component::Vantaro2Object::Create(iid, object, &serverLocks); // guarded itself
}

automation::ClassFactory classFactory(&CreateObject, serverLocks);

// Under HKEY_CLASSES_ROOT. The CLSID key stays; the class's key is removed
// whole and rewritten whole.
constexpr std::string_view kRegistrationScript = R"(
HKCR
{
    'KestVantaro2.Vantaro2.2' = s 'KestVantaro2 Class'
    {
        'CLSID' = s '%CLSID%'
    }
    'KestVantaro2.Vantaro2' = s 'KestVantaro2 Class'
    {
        'CLSID' = s '%CLSID%'
        'CurVer' = s 'KestVantaro2.Vantaro2.2'
    }
    NoRemove 'CLSID'
    {
        ForceRemove '%CLSID%' = s 'KestVantaro2 Class'
        {
            'ProgID' = s 'KestVantaro2.Vantaro2.2'
            'VersionIndependentProgID' = s 'KestVantaro2.Vantaro2'
            ForceRemove 'Programmable'
            'InprocServer32' = s '%MODULE%'
            {
                val 'ThreadingModel' = s 'Apartment'
            }
            'TypeLib' = s '%LIBID%'
        }
    }
}
)";

std::string ModulePath() {
    return automation::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

automation::Registrar MakeRegistrar(const std::string& modulePath) {
    automation::Registrar registrar;
    registrar.AddReplacement("MODULE", modulePath);
    registrar.AddReplacement("CLSID", automation::FormatGuid(component::CLSID_Vantaro2));
    registrar.AddReplacement("LIBID", automation::FormatGuid(component::LIBID_KESTVANTARO2Lib));
    return registrar;
}

automation::HRESULT RegisterModule();
automation::HRESULT UnregisterModule();

} // namespace

extern "C" {

automation::HRESULT DllGetClassObject(const automation::CLSID& clsid, const automation::IID& iid,
                                      void** object) {
    if (object == nullptr) {
        return automation::E_POINTER;
    }
    *object = nullptr;
    if (clsid != component::CLSID_Vantaro2) {
        return automation::CLASS_E_CLASSNOTAVAILABLE;
    }
    return component::EnterComponent(nullptr, [&] { return classFactory.QueryInterface(iid, object); });
}

automation::HRESULT DllCanUnloadNow() {
    return component::EnterComponent(nullptr, [] { return serverLocks.CanUnloadNow(); });
}

automation::HRESULT DllRegisterServer() {
    return component::EnterComponent(nullptr, [] { return RegisterModule(); });
}

automation::HRESULT DllUnregisterServer() {
    return component::EnterComponent(nullptr, [] { return UnregisterModule(); });
}

} // extern "C"

namespace {

automation::HRESULT RegisterModule() {
    const std::string path = ModulePath();
    automation::Registrar registrar = MakeRegistrar(path);
    const automation::HRESULT hr = registrar.Register(kRegistrationScript);
    if (automation::Failed(hr)) {
        return automation::SELFREG_E_CLASS;
    }
    if (automation::Failed(automation::RegisterTypeLib(component::Vantaro2Library(), path))) {
        return automation::SELFREG_E_TYPELIB;
    }
    return automation::S_OK;
}

automation::HRESULT UnregisterModule() {
    automation::Registrar registrar = MakeRegistrar(ModulePath());
    const automation::HRESULT hr = registrar.Unregister(kRegistrationScript);
    // A library that was never registered is no failure of the unregistration.
    const automation::HRESULT typeLib = automation::UnRegisterTypeLib(component::Vantaro2Library());
    if (automation::Failed(hr)) {
        return automation::SELFREG_E_CLASS;
    }
    if (automation::Failed(typeLib) && typeLib != automation::TYPE_E_LIBNOTREGISTERED) {
        return automation::SELFREG_E_TYPELIB;
    }
    return automation::S_OK;
}

} // namespace
