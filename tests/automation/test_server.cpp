// The test server module: exports the four entry points only.
#include <array>

#include "automation/registrar.h"
#include "automation/server.h"
#include "automation/typelib.h"
#include "tests/automation/test_server.h"

namespace kv::automation::testing {
namespace {

// Counts what keeps the module loaded: a Counter holds one lock while it lives, and
// DllCanUnloadNow asks this same object. It stands above factory because factory is built from it.
ServerLocks locks;

// An Invoke caller may leave step out and get 1. The total is the return value, so it comes back
// in the result variant.
constexpr std::array kAddParams{
    ParamDesc{"step", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, DefaultValue::Long(1)},
    ParamDesc{"total", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
};
constexpr std::array kGetParams{ParamDesc{"total", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
constexpr std::array kPutParams{ParamDesc{"total", VT_I4, PARAMFLAG_FIN}};

ICounter* Self(void* o) {
    return static_cast<ICounter*>(o);
}

// The getter and the setter share DISPID 2, so only the member kind tells them apart.
constexpr std::array kMembers{
    MemberDesc{1, "Add", MemberKind::Method, kAddParams,
               [](void* o, VARIANT* a, VARIANT* r) { return Self(o)->Add(a[0].lVal, &r->lVal); }},
    MemberDesc{2, "Total", MemberKind::PropertyGet, kGetParams,
               [](void* o, VARIANT*, VARIANT* r) { return Self(o)->get_Total(&r->lVal); }},
    MemberDesc{2, "Total", MemberKind::PropertyPut, kPutParams,
               [](void* o, VARIANT* a, VARIANT*) { return Self(o)->put_Total(a[0].lVal); }},
};
constexpr InterfaceDesc kCounterDesc{"ICounter", IID_ICounter, InterfaceKind::Dual, "ICounter Interface",
                                     kMembers};
constexpr std::array<const InterfaceDesc*, 1> kInterfaces{&kCounterDesc};
constexpr std::array kClasses{CoclassDesc{"Counter", CLSID_Counter, "Counter Class", &kCounterDesc, nullptr}};
constexpr LibraryDesc kLibrary{"COUNTERLib", LIBID_CounterLib, 1, 0, "Counter 1.0 Type Library", 0,
                               kInterfaces,  kClasses,         {}};

// Register and Unregister both run this one script, with %MODULE% filled in by AddReplacement. The
// CLSID is spelled out as text and has to match CLSID_Counter, or the registry would name a class
// that DllGetClassObject refuses. NoRemove keeps the CLSID key, which other servers share, when
// this one is unregistered.
constexpr const char* kScript = R"(
HKCR
{
    Test.Counter.1 = s 'Counter Class'
    {
        CLSID = s '{8C1F2A4E-6B7D-4E19-A3C5-2D9E0F1B7A63}'
    }
    Test.Counter = s 'Counter Class'
    {
        CurVer = s 'Test.Counter.1'
    }
    NoRemove CLSID
    {
        ForceRemove {8C1F2A4E-6B7D-4E19-A3C5-2D9E0F1B7A63} = s 'Counter Class'
        {
            ProgID = s 'Test.Counter.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// The constructor takes a module lock and the destructor gives it back, so the locks follow the
// live objects. The destructor is private with RefCounted as a friend, so outside code has to go
// through Release.
class Counter final : public RefCounted<Counter, DispatchImpl<ICounter>> {
public:
    Counter() : RefCounted(kCounterDesc) { locks.Lock(); }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryInterfaceOf<ICounter>(this, iid, object, IID_IDispatch, IID_ICounter);
    }
    HRESULT Add(LONG step, LONG* total) override {
        total_ += step;
        *total = total_;
        return S_OK;
    }
    HRESULT get_Total(LONG* total) override {
        *total = total_;
        return S_OK;
    }
    HRESULT put_Total(LONG total) override {
        total_ = total;
        return S_OK;
    }

private:
    friend RefCounted;
    ~Counter() { locks.Unlock(); }
    LONG total_ = 0;
};

// On success the caller is left with the one remaining reference: the count goes 1, 2, 1. If the
// interface is refused it goes 1, 0, and the object is gone before the error is returned.
HRESULT CreateCounter(REFIID iid, void** object) {
    auto* counter = new Counter(); // its one reference, dropped once queried
    HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
}

ClassFactory factory(CreateCounter, locks);

std::string ModulePath() {
    return ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

} // namespace
} // namespace kv::automation::testing

using namespace kv::automation;
using namespace kv::automation::testing;

HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Counter)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() {
    return locks.CanUnloadNow();
}

// A script failure returns before the type library is touched, and the two SELFREG codes tell
// which half failed.
HRESULT DllRegisterServer() {
    Registrar registrar;
    registrar.AddReplacement("MODULE", ModulePath());
    if (Failed(registrar.Register(kScript)))
        return SELFREG_E_CLASS;
    return Failed(RegisterTypeLib(kLibrary, ModulePath())) ? SELFREG_E_TYPELIB : S_OK;
}

HRESULT DllUnregisterServer() {
    Registrar registrar;
    registrar.AddReplacement("MODULE", ModulePath());
    // Both removals run before either result is checked, so trouble with the script's keys does
    // not keep the type library registered. If both fail, the class error is the one reported.
    HRESULT classes = registrar.Unregister(kScript);
    HRESULT library = UnRegisterTypeLib(kLibrary);
    if (Failed(classes))
        return SELFREG_E_CLASS;
    return Failed(library) ? SELFREG_E_TYPELIB : S_OK;
}
