/*
 * Runs activation end to end against a real shared library and a virtual registry. The library's
 * own registration entry points fill the registry; class and ProgID lookups, object creation and
 * class factories then work from what they wrote, or from keys a test writes by hand. The fixture
 * holds its own handle on the library to reach those entry points, and LoadedServerCount leaves
 * that handle out, which is why it can be expected to reach zero while the fixture still has the
 * library open. Objects, factories and server locks have to be given up before a module can be
 * unloaded.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "automation/activation.h"
#include "automation/server.h"
#include "platform/virtual/test_platform.h"
#include "tests/automation/test_objects.h"
#include "tests/automation/test_server.h"

namespace kv::automation {
namespace {

using platform::RegistryRoot;
using testing::CLSID_Counter;
using testing::Dump;
using testing::ICounter;
using testing::IID_ICounter;
using Lines = std::vector<std::string>;

constexpr const char* kServer = KV_TEST_SERVER;

// The test server loaded as a registration tool would load it.
class ActivationTest : public ::testing::Test {
protected:
    // RTLD_NOW resolves every symbol at once, so a library with an unresolved function fails to
    // open here instead of in the middle of a test. The platform is declared before the handle and
    // so is already up when the library loads.
    ActivationTest() : module_(dlopen(kServer, RTLD_NOW)) {}
    // The body of a destructor runs before the members are destroyed, so servers are unloaded
    // while the test platform still exists. The fixture's own handle goes last.
    ~ActivationTest() override {
        CoFreeUnusedLibraries();
        if (module_)
            dlclose(module_);
    }
    // A missing entry point gives E_FAIL, so a test's check for S_OK covers both a failed lookup
    // and a failed registration.
    HRESULT Entry(const char* name) {
        auto entry = reinterpret_cast<DllRegisterServerFunction>(dlsym(module_, name));
        return entry ? entry() : E_FAIL;
    }
    // Writes only the module path for a class, with no ProgID or type library, so a class set up
    // this way can be reached by CLSID alone.
    void SetServer(const CLSID& clsid, const std::string& module) {
        platform::RegistryKey key = 0;
        test.registry().CreateKey(RegistryRoot::ClassesRoot,
                                  "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", key);
        test.registry().SetValue(key, "", platform::StringValue(module));
        test.registry().CloseKey(key);
    }

    platform::TestPlatform test;
    void* module_;
};

TEST_F(ActivationTest, NothingRegisteredNothingActivates) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // Starts as a valid class so that the GUID_NULL check proves a failed lookup clears the output
    // instead of leaving the old value.
    CLSID clsid = CLSID_Counter;
    EXPECT_EQ(CLSIDFromProgID(u"Test.Counter", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);
    Bstr progId;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_Counter, progId.Put()), REGDB_E_CLASSNOTREG);
}

TEST_F(ActivationTest, RegisteredServerActivatesByProgIdAndClsid) {
    ASSERT_NE(module_, nullptr) << dlerror();
    ASSERT_EQ(Entry("DllRegisterServer"), S_OK);
    // The registered path is expected to be absolute and normalised, while kServer may be
    // relative, so it gets the same treatment before the comparison.
    const std::string path = std::filesystem::absolute(kServer).lexically_normal().string();
    // A snapshot taken after registration; later registry changes would not show up in it.
    Lines keys = Dump(test.registry());
    auto has = [&](const std::string& line) {
        return std::find(keys.begin(), keys.end(), line) != keys.end();
    };
    EXPECT_TRUE(has("CLSID\\" + FormatGuid(CLSID_Counter) + "\\InprocServer32 @ = " + path));
    EXPECT_TRUE(has("TypeLib\\" + FormatGuid(testing::LIBID_CounterLib) + "\\1.0\\0\\win32 @ = " + path));

    // Covers the versioned name, the version-independent one and a spelling that differs only in
    // case. The CLSID is cleared on each pass, so an earlier success can't hide a failure.
    for (const char16_t* progId : {u"Test.Counter.1", u"Test.Counter", u"test.counter"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << "through CurVer for the version-independent one";
        EXPECT_EQ(clsid, CLSID_Counter);
    }
    // The way back from CLSID gives the versioned ProgID, not the version-independent one.
    Bstr progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Counter, progId.Put()), S_OK);
    EXPECT_EQ(progId.View(), u"Test.Counter.1");

    ComPtr<ICounter> counter;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, counter.PutVoid()),
              S_OK);
    LONG total = 0;
    ASSERT_EQ(counter->Add(5, &total), S_OK); // through the virtual table
    EXPECT_EQ(total, 5);

    // By name through IDispatch, the optional step left out.
    LPOLESTR name = const_cast<LPOLESTR>(u"ADD");
    DISPID add = 0;
    ASSERT_EQ(counter->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &add), S_OK);
    VARIANT result{};
    // With no arguments the total goes from 5 to 6, so the omitted step counts as 1. The lookup of
    // ADD also shows that member names ignore case.
    ASSERT_EQ(InvokeByDispid(counter.Get(), add, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 6);
    // The property is numeric but gets the text 40, so the call has to convert it. The caller
    // still owns its arguments afterwards and frees the string itself.
    std::array<VARIANT, 1> value{MakeVariantBstr(u"40")};
    ASSERT_EQ(InvokeByDispid(counter.Get(), 2, DISPATCH_PROPERTYPUT, value, nullptr), S_OK);
    VariantClear(&value[0]);
    ASSERT_EQ(counter->get_Total(&total), S_OK);
    EXPECT_EQ(total, 40);

    // A second object, by the version-independent ProgID, is a new one.
    ComPtr<ICounter> second;
    ASSERT_EQ(CoCreateInstanceByProgID(u"Test.Counter", CLSCTX_INPROC_SERVER, IID_ICounter, second.PutVoid()),
              S_OK);
    ASSERT_EQ(second->get_Total(&total), S_OK);
    EXPECT_EQ(total, 0);
    // Nothing resets the second object by hand: the drop to zero servers below depends on this
    // call having released it while handing out its output pointer.
    EXPECT_EQ(CoCreateInstanceByProgID(u"Test.Nothing", CLSCTX_INPROC_SERVER, IID_ICounter, second.PutVoid()),
              CO_E_CLASSSTRING);

    // Loaded while the object lives; unloaded once it has gone.
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 1u);
    counter.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);
}

TEST_F(ActivationTest, ClassFactoryReferencesAndLocksKeepTheModule) {
    ASSERT_EQ(Entry("DllRegisterServer"), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
        S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 1u) << "a held factory keeps it";

    ComPtr<IUnknown> object;
    testing::CountedUnknown outer;
    // IUnknown is the one interface an aggregating caller may ask for, so the refusal here is
    // about the outer object and not about the interface.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, object.PutVoid()), CLASS_E_NOAGGREGATION);
    // IClassFactory belongs to the factory, not to the objects it makes. The failed call leaves no
    // object behind that could keep the module loaded later on.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, object.PutVoid()), E_NOINTERFACE);

    ASSERT_EQ(factory->LockServer(1), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 1u) << "a server lock keeps it";

    // The first factory is gone, so the lock is undone through a new one. That works because the
    // lock counts for the whole server, not for the factory that took it.
    ASSERT_EQ(
        CoGetClassObject(CLSID_Counter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
        S_OK);
    factory->LockServer(0);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);
}

TEST_F(ActivationTest, UnregisterLeavesOnlyTheSharedKeys) {
    ASSERT_EQ(Entry("DllRegisterServer"), S_OK);
    ASSERT_EQ(Entry("DllUnregisterServer"), S_OK);
    // Compares the whole registry, so a leftover ProgID, class or interface entry would fail the
    // test; only the three top-level keys may stay.
    EXPECT_EQ(Dump(test.registry()), (Lines{"CLSID", "Interface", "TypeLib"}));
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

// A module known to the platform by name only.
int fakeCalls = 0;
// Returns a code that the other failures in the test don't give, so seeing it at the caller proves
// that this function's answer was passed on.
HRESULT FakeGetClassObject(REFCLSID, REFIID, void** object) {
    ++fakeCalls;
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}
// Agreeing to unload lets the final count in the test fall to zero.
HRESULT FakeCanUnloadNow() {
    return S_OK;
}

// Each class fails at a different stage: the file can't be found, it loads but lacks the entry
// point, or the entry point refuses the class. Each stage has its own error code.
TEST_F(ActivationTest, ModulesThatDontServe) {
    constexpr CLSID kMissing = MakeGuid("{00000000-0000-0000-0000-00000000A001}");
    constexpr CLSID kNoEntry = MakeGuid("{00000000-0000-0000-0000-00000000A002}");
    constexpr CLSID kByName = MakeGuid("{00000000-0000-0000-0000-00000000A003}");
    SetServer(kMissing, "/nonexistent/dir/Missing.so");
    // A shared object without DllGetClassObject: the platform library itself.
    SetServer(kNoEntry, ModulePathOf(reinterpret_cast<const void*>(&platform::Current)));
    SetServer(kByName, "InProc.dll");
    // The case differs from the name in the registry on purpose; the lookup still has to find the
    // module.
    test.libraries().RegisterModule("inproc.dll",
                                    {{"DllGetClassObject", reinterpret_cast<void*>(&FakeGetClassObject)},
                                     {"DllCanUnloadNow", reinterpret_cast<void*>(&FakeCanUnloadNow)}});

    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(kNoEntry, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(kByName, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(fakeCalls, 1) << "the platform's in-process module was reached";
    // The class is registered for in-process use only, so asking for a local server finds no
    // registration.
    EXPECT_EQ(CoCreateInstance(kByName, nullptr, 0x4 /* local server */, IID_IUnknown, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(LoadedServerCount(), 1u) << "only the one that loaded stays loaded";
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);
}

// Initialisation is counted: the S_FALSE call also needs its own CoUninitialize. The test never
// calls CoFreeUnusedLibraries, so the unloading at the end is the work of the last CoUninitialize.
TEST_F(ActivationTest, LastUninitializeUnloadsUnusedModules) {
    ASSERT_EQ(Entry("DllRegisterServer"), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "already initialised on this thread";
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              S_OK);
    object.Reset();
    CoUninitialize();
    EXPECT_EQ(LoadedServerCount(), 1u) << "not the last one";
    CoUninitialize();
    EXPECT_EQ(LoadedServerCount(), 0u);
}

// Loop.A points to Loop.B and Loop.B back to Loop.A, with no CLSID on either, so the search must
// give up with an error instead of going round for ever.
TEST_F(ActivationTest, ProgIdWithOnlyACurrentVersion) {
    platform::RegistryKey key = 0;
    test.registry().CreateKey(RegistryRoot::ClassesRoot, "Loop.A\\CurVer", key);
    test.registry().SetValue(key, "", platform::StringValue("Loop.B"));
    test.registry().CloseKey(key);
    test.registry().CreateKey(RegistryRoot::ClassesRoot, "Loop.B\\CurVer", key);
    test.registry().SetValue(key, "", platform::StringValue("Loop.A"));
    test.registry().CloseKey(key);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), CO_E_CLASSSTRING) << "a CurVer loop ends";

    // Loop.B now has a CLSID beside its CurVer. Starting from Loop.A, the search stops at that
    // CLSID and doesn't follow the link back.
    test.registry().CreateKey(RegistryRoot::ClassesRoot, "Loop.B\\CLSID", key);
    test.registry().SetValue(key, "", platform::StringValue(FormatGuid(CLSID_Counter)));
    test.registry().CloseKey(key);
    EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Counter);
}

} // namespace
} // namespace kv::automation
