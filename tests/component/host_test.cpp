// The component as a host sees it: the built module, registered into the
// test platform's registry store and activated through the runtime by its
// ProgIDs. This test links no component or device code of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automation/activation.h"
#include "automation/bstr.h"
#include "automation/connection.h"
#include "automation/dispatch.h"
#include "automation/errorinfo.h"
#include "automation/server.h"
#include "interface/vantaro2.h"
#include "platform/virtual/test_platform.h"
#include "sim/generated_disc.h"
#include "sim/virtual_drive.h"
#include "test_event_sink.h"

namespace kv::component::testing {
namespace {

using automation::ComPtr;
using automation::HRESULT;
using automation::S_OK;
using Values = std::map<std::string, std::string>;
using Tree = std::map<std::string, Values>; // key path (lower case) -> values

// Left in the case FormatGuid gives, because registry values are compared exactly. Where it forms
// part of a key path it goes through Lower first, as the paths in a Tree are lower case.
const std::string kClsid = automation::FormatGuid(CLSID_Vantaro2);
const std::string kLibid = automation::FormatGuid(LIBID_KESTVANTARO2Lib);

std::string Lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values, which a plain char may hold, so the byte
        // goes through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The module, loaded once for the process as activation would load it.
class Module {
public:
    // RTLD_NOW resolves the module's undefined functions at load, so a missing one shows up here
    // as a null handle and not later, in the middle of a call.
    Module() : handle_(dlopen(KV_COMPONENT_MODULE_PATH, RTLD_NOW)) {}
    ~Module() = default; // stays loaded, as activation keeps it
    // Gives null both when the module failed to load and when it does not export the name. F has
    // to match the exported function's real signature, since the cast checks nothing.
    template <class F> F Entry(const char* name) const {
        return handle_ == nullptr ? nullptr : reinterpret_cast<F>(dlsym(handle_, name));
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

// The module is opened on the first call and the one handle serves the whole run. Its count of
// live objects and locks therefore carries over from test to test: an object left unreleased in
// one would spoil a later check that DllCanUnloadNow answers S_OK.
const Module& TheModule() {
    static const Module module;
    return module;
}

// Each test gets a new fixture, and with it its own platform. SetUp only finds the entry points;
// it registers nothing, so a test that activates by ProgID calls registerServer itself before
// Create.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before the lookups, which would otherwise all give null and hide the loader's
        // message. A fatal failure in SetUp also keeps the test body from running, so no test
        // calls a null entry point.
        ASSERT_TRUE(TheModule().loaded()) << dlerror();
        registerServer = TheModule().Entry<automation::DllRegisterServerFunction>("DllRegisterServer");
        unregisterServer = TheModule().Entry<automation::DllUnregisterServerFunction>("DllUnregisterServer");
        canUnloadNow = TheModule().Entry<automation::DllCanUnloadNowFunction>("DllCanUnloadNow");
        ASSERT_NE(registerServer, nullptr);
        ASSERT_NE(unregisterServer, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }

    // Adds the key and everything below it to the tree, depth first. The path keeps its original
    // spelling for OpenKey and is lowered only as the index into the tree. The caller keeps
    // ownership of the key it passes in. The result goes through a parameter because ASSERT_EQ
    // needs a function returning void.
    void Walk(platform::RegistryKey key, const std::string& path, Tree& tree) {
        auto& registry = tp.registry();
        // Indexing creates the entry even when the key has no values, so an empty key still
        // appears in the tree, as {}.
        Values& values = tree[Lower(path)];
        for (const std::string& name : registry.ValueNames(key)) {
            platform::RegistryValue value;
            registry.QueryValue(key, name, 4096, value);
            std::string text(value.data.begin(), value.data.end());
            // One closing NUL is dropped, so that data holding "Apartment" and a NUL equals the
            // plain text "Apartment". The empty check comes first because back() on an empty
            // string is undefined.
            if (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            values[name] = text;
        }
        for (const std::string& sub : registry.SubKeys(key)) {
            // The root's path is empty and adds no separator: its child CLSID becomes "CLSID", and
            // a child of that becomes "CLSID\{...}".
            const std::string subPath = path.empty() ? sub : path + "\\" + sub;
            platform::RegistryKey child = 0;
            // Opened by its full path from the root, not relative to the parent key. A failure
            // here leaves just this level of the recursion; the callers above go on with their own
            // keys.
            ASSERT_EQ(registry.OpenKey(platform::RegistryRoot::ClassesRoot, subPath,
                                       platform::RegistryAccess::Read, child),
                      platform::RegistryStatus::Ok);
            Walk(child, subPath, tree);
            registry.CloseKey(child);
        }
    }
    // Everything under HKEY_CLASSES_ROOT, but the root itself.
    Tree ClassesRoot() {
        Tree tree;
        platform::RegistryKey root = 0;
        // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
        EXPECT_EQ(tp.registry().OpenKey(platform::RegistryRoot::ClassesRoot, "",
                                        platform::RegistryAccess::Read, root),
                  platform::RegistryStatus::Ok);
        Walk(root, "", tree);
        tp.registry().CloseKey(root);
        tree.erase("");
        return tree;
    }
    // Drops the entries whose path starts with the prefix. The tree is taken by value, so the
    // caller's copy stays whole for later comparisons. "typelib" removes "typelib" and
    // "typelib\...", but leaves the class's own "clsid\{...}\typelib", where the word is not at
    // the start.
    static Tree Without(Tree tree, const std::string& prefix) {
        for (auto it = tree.begin(); it != tree.end();) {
            // erase returns the iterator after the removed entry; advancing the erased one would
            // be undefined.
            it = it->first.rfind(prefix, 0) == 0 ? tree.erase(it) : std::next(it);
        }
        return tree;
    }

    // Takes the route of a host: ProgID to CLSID, then CLSID to object. Failures are recorded
    // without stopping the test, so callers check the returned pointer before using it.
    ComPtr<IVantaro2> Create(const std::u16string& progId) {
        automation::CLSID clsid{};
        EXPECT_EQ(automation::CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Vantaro2);
        ComPtr<IVantaro2> object;
        EXPECT_EQ(automation::CoCreateInstance(clsid, nullptr, automation::CLSCTX_INPROC_SERVER,
                                               IID_IVantaro2, object.PutVoid()),
                  S_OK);
        return object;
    }

    // Without a disc the optional stays empty and the drive starts empty. The two lengths make a
    // disc of two tracks. The returned pointer lets a test insert or remove discs after the drive
    // is attached.
    std::shared_ptr<sim::VirtualDrive> Attach(bool withDisc) {
        std::optional<sim::Disc> disc;
        if (withDisc) {
            sim::GeneratedDiscLayout layout;
            layout.lengths = {3000, 4000};
            disc = *sim::MakeGeneratedDisc(layout).value;
        }
        sim::Personality personality;
        personality.timing = false;
        auto drive = std::make_shared<sim::VirtualDrive>(std::move(disc), personality);
        EXPECT_NE(tp.devices().Attach(drive), 0);
        return drive;
    }

    platform::TestPlatform tp;
    automation::DllRegisterServerFunction registerServer = nullptr;
    automation::DllUnregisterServerFunction unregisterServer = nullptr;
    automation::DllCanUnloadNowFunction canUnloadNow = nullptr;
};

TEST_F(HostTest, ModuleExportsExactlyTheFourEntryPoints) {
    const std::string command = std::string("nm -D --defined-only ") + KV_COMPONENT_MODULE_PATH;
    // pclose as the deleter ends the command on every way out, including a failed assertion.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        // nm prints address, type and name, so the name follows the last space: "0000000000001a30
        // T DllCanUnloadNow" gives "DllCanUnloadNow". Without a space, npos + 1 wraps to 0 and the
        // whole line is kept.
        const auto space = text.find_last_of(' ');
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        names.insert(name);
    }
    // Equality of the sets works both ways: a missing entry point fails, and so does any further
    // symbol the module lets out.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST_F(HostTest, ModuleCarriesItsVersionRecord) {
    // The output has to be named: given just an input file, objcopy would rewrite the module in
    // place.
    const std::string command = std::string("objcopy -O binary --only-section=.kv_version ") +
                                KV_COMPONENT_MODULE_PATH + " /dev/stdout";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string bytes;
    char buffer[256];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        // Appended by count, because the section contains NULs that would end a C string early.
        bytes.append(buffer, n);
    }
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\0', start);
        fields.push_back(bytes.substr(start, end - start));
        // With "A=1", NUL, "B=2", NUL, the fields start at 0 and 4, and the next start is 8, the
        // size, so the closing NUL adds no empty field. A last field without a NUL runs to the end
        // of the data.
        start = end == std::string::npos ? bytes.size() : end + 1;
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"FileVersion=2.2.4.0", "ProductVersion=2.2.4.0",
                                                "FileDescription=KestVantaro2 ActiveX DLL",
                                                "OriginalFilename=KestVantaro2.DLL"}));
}

TEST_F(HostTest, RegistrationWritesExactlyTheScriptsKeys) {
    ASSERT_EQ(registerServer(), S_OK);
    const Tree tree = ClassesRoot();
    const std::string cls = "clsid\\" + Lower(kClsid);
    // Paths are lower case as Walk stores them, while values must match in case too. The name ""
    // is a key's default value, and {} stands for a key that exists without values.
    const Tree expected = {
        {"kestvantaro2.vantaro2.2", {{"", "KestVantaro2 Class"}}},
        {"kestvantaro2.vantaro2.2\\clsid", {{"", kClsid}}},
        {"kestvantaro2.vantaro2", {{"", "KestVantaro2 Class"}}},
        {"kestvantaro2.vantaro2\\clsid", {{"", kClsid}}},
        {"kestvantaro2.vantaro2\\curver", {{"", "KestVantaro2.Vantaro2.2"}}},
        {"clsid", {}},
        {cls, {{"", "KestVantaro2 Class"}}},
        {cls + "\\progid", {{"", "KestVantaro2.Vantaro2.2"}}},
        {cls + "\\versionindependentprogid", {{"", "KestVantaro2.Vantaro2"}}},
        {cls + "\\programmable", {}},
        {cls + "\\inprocserver32", {{"", KV_COMPONENT_MODULE_PATH}, {"ThreadingModel", "Apartment"}}},
        {cls + "\\typelib", {{"", kLibid}}},
    };
    // The type library's own keys come from its registration.
    EXPECT_EQ(Without(Without(tree, "typelib"), "interface"), expected);
    // Checked first because at() would throw on a missing key.
    ASSERT_TRUE(tree.count("typelib\\" + Lower(kLibid) + "\\2.0"));
    EXPECT_EQ(tree.at("typelib\\" + Lower(kLibid) + "\\2.0").at(""), "KestVantaro 2.0 Type Library");
    EXPECT_EQ(tree.at("interface\\" + Lower(automation::FormatGuid(IID_IVantaro2))).at(""), "IVantaro2");
    EXPECT_EQ(tree.at("interface\\" + Lower(automation::FormatGuid(DIID__IVantaro2Events))).at(""),
              "_IVantaro2Events");

    // Registering again rewrites the class's key whole: leftovers go.
    platform::RegistryKey stale = 0;
    tp.registry().CreateKey(platform::RegistryRoot::ClassesRoot, "CLSID\\" + kClsid + "\\Stale", stale);
    tp.registry().CloseKey(stale);
    ASSERT_EQ(registerServer(), S_OK);
    // Compares the whole tree, type library and interfaces included, with the first
    // registration's: the stale key must be gone and nothing else may differ.
    EXPECT_EQ(ClassesRoot(), tree);
}

TEST_F(HostTest, UnregistrationKeepsTheClsidKeyAndRemovesTheRest) {
    // A second class under CLSID shows that unregistering leaves its neighbours alone.
    const std::string other = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    platform::RegistryKey key = 0;
    tp.registry().CreateKey(platform::RegistryRoot::ClassesRoot, other, key);
    tp.registry().SetValue(key, "", platform::StringValue("Another Class"));
    tp.registry().CloseKey(key);

    ASSERT_EQ(registerServer(), S_OK);
    // Leftovers of an older registration go with the class's key.
    tp.registry().CreateKey(platform::RegistryRoot::ClassesRoot, "CLSID\\" + kClsid + "\\Stale", key);
    tp.registry().CloseKey(key);
    ASSERT_EQ(unregisterServer(), S_OK);
    // The type library's roots stay, empty, as the shared roots they are.
    const Tree expected = {
        {"clsid", {}}, {Lower(other), {{"", "Another Class"}}}, {"interface", {}}, {"typelib", {}}};
    // An exact match, so a leftover ProgID key or part of the class's key would show up as an
    // extra entry.
    EXPECT_EQ(ClassesRoot(), expected);
}

TEST_F(HostTest, BothProgIdsActivateTheClassAndMembersWorkThroughBothPaths) {
    Attach(true);
    ASSERT_EQ(registerServer(), S_OK);
    for (const std::u16string progId : {u"KestVantaro2.Vantaro2.2", u"KestVantaro2.Vantaro2"}) {
        ComPtr<IVantaro2> object = Create(progId);
        ASSERT_TRUE(object);
        EXPECT_EQ(canUnloadNow(), automation::S_FALSE);
        EXPECT_EQ(object->DriverOpen(), S_OK);
        LONG count = 0;
        EXPECT_EQ(object->get_driveCount(&count), S_OK);
        EXPECT_EQ(count, 1);

        // All lower case on purpose, while the member is driveCount: the lookup must ignore case.
        // The name sits in a string of its own because LPOLESTR points to writable characters.
        std::u16string name = u"drivecount";
        automation::LPOLESTR names[] = {name.data()};
        automation::DISPID id = 0;
        ASSERT_EQ(object->GetIDsOfNames(automation::IID_NULL, names, 1, automation::LOCALE_USER_DEFAULT, &id),
                  S_OK);
        automation::Variant result;
        ASSERT_EQ(
            automation::InvokeByDispid(object.Get(), id, automation::DISPATCH_PROPERTYGET, {}, result.Ptr()),
            S_OK);
        EXPECT_EQ(result->vt, automation::VT_I4);
        EXPECT_EQ(result->lVal, 1);
        EXPECT_EQ(object->DriverClose(), S_OK);
    }
    // Each object was released at the end of its round, so nothing holds the module any more.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(HostTest, ClassFactoryServesOnlyVantaro2AndLocksTheModule) {
    auto getClassObject = TheModule().Entry<automation::DllGetClassObjectFunction>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<automation::IClassFactory> factory;
    // IID_IUnknown serves here as a well-formed GUID that is not the class's CLSID.
    EXPECT_EQ(getClassObject(automation::IID_IUnknown, automation::IID_IClassFactory, factory.PutVoid()),
              automation::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(factory);
    ASSERT_EQ(getClassObject(CLSID_Vantaro2, automation::IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(canUnloadNow(), automation::S_FALSE);

    ComPtr<IVantaro2> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVantaro2, object.PutVoid()), S_OK);
    ComPtr<automation::IUnknown> aggregated;
    // IUnknown is the interface COM lets an aggregating outer object ask for, so the refusal is
    // due to the outer object and not to the interface.
    EXPECT_EQ(factory->CreateInstance(object.Get(), automation::IID_IUnknown, aggregated.PutVoid()),
              automation::CLASS_E_NOAGGREGATION);
    // Taken before the object and factory are released, so that afterwards the lock alone accounts
    // for the S_FALSE.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    object.Reset();
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), automation::S_FALSE); // the server lock holds it
    // The lock belongs to the module and not to the factory that took it, so a newly obtained
    // factory can undo it. That factory holds the module as well and must go before the last
    // check.
    ASSERT_EQ(getClassObject(CLSID_Vantaro2, automation::IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(HostTest, FailingMemberLeavesErrorInfoForTheHost) {
    Attach(true);
    ASSERT_EQ(registerServer(), S_OK);
    ComPtr<IVantaro2> object = Create(u"KestVantaro2.Vantaro2");
    ASSERT_TRUE(object);
    // HRESULT is signed, so the cast lets the failure code be compared with its usual unsigned hex
    // form.
    EXPECT_EQ(static_cast<std::uint32_t>(object->put_grabOnErrorRetries(255)), 0x8004030Bu);

    ComPtr<automation::ISupportErrorInfo> support;
    ASSERT_EQ(object.As(automation::IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVantaro2), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(automation::IID_IDispatch), automation::S_FALSE);

    ComPtr<automation::IErrorInfo> info;
    ASSERT_EQ(automation::GetErrorInfo(0, info.Put()), S_OK);
    automation::Bstr source, description;
    automation::GUID guid{};
    info->GetSource(source.Put());
    info->GetDescription(description.Put());
    info->GetGUID(&guid);
    // The source is the versioned ProgID, although the object was created through the
    // version-independent one.
    EXPECT_EQ(source.View(), u"KestVantaro2.Vantaro2.2");
    EXPECT_EQ(description.View(), u"Invalid parametr(argument).");
    EXPECT_EQ(guid, IID_IVantaro2);
    ErrorConstants code = NOERRORS;
    EXPECT_EQ(object->get_LastErrorNum(&code), S_OK);
    EXPECT_EQ(code, INVALIDPARAM);
}

TEST_F(HostTest, TypeInfoKeepsTheModuleLoadedWhileTheHostHoldsIt) {
    ASSERT_EQ(registerServer(), S_OK);
    ComPtr<IVantaro2> object = Create(u"KestVantaro2.Vantaro2.2");
    ASSERT_TRUE(object);
    ComPtr<automation::ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
    // From here on the type info is the one thing left holding the module.
    object.Reset();
    // The type info reads the module's tables: the module cannot go yet.
    EXPECT_EQ(canUnloadNow(), automation::S_FALSE);
    // What a host may call when idle; it comes before GetDocumentation so that the type info is
    // shown to work after it.
    automation::CoFreeUnusedLibraries();
    automation::Bstr doc;
    EXPECT_EQ(info->GetDocumentation(40, nullptr, doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.View(), u"property grabModePreset");
    ComPtr<automation::ITypeInfo> again;
    // A second reference to the type info: releasing the first must not free the module, releasing
    // this one must.
    ASSERT_EQ(info.As(automation::IID_ITypeInfo, again), S_OK);
    info.Reset();
    EXPECT_EQ(canUnloadNow(), automation::S_FALSE);
    again.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// A sink that counts MediaChange events.
class MediaSink final : public TestEventSink {
protected:
    // Other events are accepted without being counted. Missing parameters count as zero arguments.
    HRESULT OnEvent(automation::DISPID member, automation::WORD, automation::DISPPARAMS* params) override {
        if (member == DISPID_MediaChange) {
            ++mediaChanges;
            argumentCount = params == nullptr ? 0u : params->cArgs;
        }
        return S_OK;
    }

public:
    int mediaChanges = 0;
    // Starts at a value the test does not expect, so the check for 0 cannot pass unless an event
    // has set it.
    automation::UINT argumentCount = 99;
};

TEST_F(HostTest, ADiscInsertedIntoAnEmptyDriveReachesTheHostsSink) {
    auto drive = Attach(false);
    ASSERT_EQ(registerServer(), S_OK);
    ComPtr<IVantaro2> object = Create(u"KestVantaro2.Vantaro2.2");
    ASSERT_TRUE(object);
    ComPtr<automation::IConnectionPointContainer> container;
    ASSERT_EQ(object.As(automation::IID_IConnectionPointContainer, container), S_OK);
    ComPtr<automation::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVantaro2Events, point.Put()), S_OK);
    MediaSink sink;
    automation::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // Under the built-in pass-through manager that the driver opens with,
    // then under the external ASPI library: each reports the empty drive as
    // not ready, and sees the disc come.
    int expected = 0;
    for (const bool externalAspi : {false, true}) {
        SCOPED_TRACE(externalAspi ? "external ASPI" : "pass-through");
        if (externalAspi) {
            // Switched on the same object, so the sink stays connected and its count runs on into
            // the second round.
            ASSERT_EQ(object->put_grabUseExternalASPI(automation::VARIANT_TRUE), S_OK);
        }
        ASSERT_EQ(object->RefreshCD(), S_OK);
        // Starts at -1, so that the 0 below has to come from the call.
        LONG tracks = -1;
        ASSERT_EQ(object->get_trackCount(&tracks), S_OK);
        EXPECT_EQ(tracks, 0);

        sim::GeneratedDiscLayout layout;
        layout.lengths = {3000};
        drive->InsertDisc(*sim::MakeGeneratedDisc(layout).value);
        tp.timers().PumpFor(2000);
        // The count covers both rounds: 1 after the first disc, 2 after the second. A repeated
        // event for one disc, or one for the removal between the rounds, would break it.
        EXPECT_EQ(sink.mediaChanges, ++expected);
        EXPECT_EQ(sink.argumentCount, 0u);
        LONG number = 0;
        // The event does not refresh the object: with the disc already in, this call still fails,
        // and the new track is read after the RefreshCD below.
        EXPECT_EQ(static_cast<std::uint32_t>(object->get_driveNum(&number)), 0x80040301u);

        ASSERT_EQ(object->RefreshCD(), S_OK);
        ASSERT_EQ(object->get_trackCount(&tracks), S_OK);
        EXPECT_EQ(tracks, 1);
        // The next round has to begin with an empty drive, as it expects a track count of 0 first.
        drive->RemoveDisc();
    }

    // The sink is a local declared after the object and is destroyed before it, so the connection
    // has to end here.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

} // namespace
} // namespace kv::component::testing
