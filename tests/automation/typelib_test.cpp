/*
 * Checks what registering a type library writes to the registry and what unregistering takes away
 * again. The tests share one constant library with a dual and a dispatch-only interface. Each
 * registers it on its own TestPlatform and compares Dump's text listing of the keys with the
 * expected lines. The second test also adds an older version and a foreign claim on one interface,
 * to see that both survive.
 */
#include <gtest/gtest.h>

#include <array>

#include "automation/typelib.h"
#include "platform/virtual/test_platform.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

using platform::RegistryRoot;
using testing::Dump;
using Lines = std::vector<std::string>;

constexpr IID kDual = MakeGuid("{00000001-0000-0000-0000-0000000000AA}");
constexpr IID kEvents = MakeGuid("{00000002-0000-0000-0000-0000000000AA}");
constexpr GUID kLibid = MakeGuid("{0000000A-0000-0000-0000-0000000000AA}");

constexpr InterfaceDesc kDualDesc{"IThing", kDual, InterfaceKind::Dual, "IThing Interface", {}};
constexpr InterfaceDesc kEventsDesc{"_IThingEvents", kEvents, InterfaceKind::DispatchOnly, "", {}};
constexpr std::array<const InterfaceDesc*, 2> kInterfaces{&kDualDesc, &kEventsDesc};
// The minor version 10 shows that version keys are hexadecimal: 2 and 10 become "2.a" in the paths
// below.
constexpr LibraryDesc kLibrary{"THINGLib", kLibid, 2, 10, "Thing 2.0 Type Library", 0, kInterfaces, {}, {}};

TEST(TypeLibRegistration, WritesLibraryAndInterfaceKeys) {
    platform::TestPlatform test;
    // No help directory is passed, so HELPDIR is expected to be the module's own directory:
    // /usr/lib/kv from /usr/lib/kv/Thing.so.
    ASSERT_EQ(RegisterTypeLib(kLibrary, "/usr/lib/kv/Thing.so"), S_OK);
    const std::string lib = "TypeLib\\{0000000A-0000-0000-0000-0000000000AA}";
    // The whole listing is compared, so a surplus key fails as well as a missing one. Dump sorts
    // the subkeys, hence 0, FLAGS, HELPDIR. The LIBID key has no @ line because no default value
    // is expected there.
    EXPECT_EQ(Dump(test.registry(), RegistryRoot::ClassesRoot, lib),
              (Lines{
                  lib,
                  lib + "\\2.a",
                  lib + "\\2.a @ = Thing 2.0 Type Library",
                  lib + "\\2.a\\0",
                  lib + "\\2.a\\0\\win32",
                  lib + "\\2.a\\0\\win32 @ = /usr/lib/kv/Thing.so",
                  lib + "\\2.a\\FLAGS",
                  lib + "\\2.a\\FLAGS @ = 0",
                  lib + "\\2.a\\HELPDIR",
                  lib + "\\2.a\\HELPDIR @ = /usr/lib/kv",
              }));
    const std::string dual = "Interface\\{00000001-0000-0000-0000-0000000000AA}";
    // The standard automation proxy, which marshals from the type library, so the interface also
    // needs its TypeLib subkey to find that library.
    const std::string oa = "{00020424-0000-0000-C000-000000000046}";
    EXPECT_EQ(Dump(test.registry(), RegistryRoot::ClassesRoot, dual),
              (Lines{
                  dual,
                  dual + " @ = IThing",
                  dual + "\\ProxyStubClsid",
                  dual + "\\ProxyStubClsid @ = " + oa,
                  dual + "\\ProxyStubClsid32",
                  dual + "\\ProxyStubClsid32 @ = " + oa,
                  dual + "\\TypeLib",
                  dual + "\\TypeLib @ = {0000000A-0000-0000-0000-0000000000AA}",
                  dual + "\\TypeLib Version = 2.a",
              }));
    const std::string events = "Interface\\{00000002-0000-0000-0000-0000000000AA}";
    Lines eventLines = Dump(test.registry(), RegistryRoot::ClassesRoot, events);
    EXPECT_NE(std::find(eventLines.begin(), eventLines.end(),
                        events + "\\ProxyStubClsid32 @ = {00020420-0000-0000-C000-000000000046}"),
              eventLines.end())
        << "a dispinterface is marshalled as IDispatch";
}

TEST(TypeLibRegistration, UnregisterRemovesOnlyWhatIsOurs) {
    platform::TestPlatform test;
    ASSERT_EQ(RegisterTypeLib(kLibrary, "/m/Thing.so", "/help"), S_OK);
    // Another version of the library, and our events IID taken over by
    // another library since.
    constexpr LibraryDesc kOlder{"THINGLib", kLibid, 1, 0, "", 0, {}, {}, {}};
    ASSERT_EQ(RegisterTypeLib(kOlder, "/m/Old.so"), S_OK);
    platform::RegistryKey key = 0;
    // Only the LIBID under TypeLib changes; the interface key keeps its name. UnRegisterTypeLib
    // has to compare this value with its own LIBID to know that the key must stay.
    test.registry().CreateKey(RegistryRoot::ClassesRoot,
                              "Interface\\{00000002-0000-0000-0000-0000000000AA}\\TypeLib", key);
    test.registry().SetValue(key, "", platform::StringValue("{BBBBBBBB-0000-0000-0000-000000000000}"));
    test.registry().CloseKey(key);

    ASSERT_EQ(UnRegisterTypeLib(kLibrary), S_OK);
    Lines left = Dump(test.registry());
    // Captures left by reference, so it searches the new listing once left is assigned again
    // below.
    auto has = [&](const std::string& line) {
        return std::find(left.begin(), left.end(), line) != left.end();
    };
    EXPECT_TRUE(has("TypeLib\\{0000000A-0000-0000-0000-0000000000AA}\\1.0"));
    EXPECT_FALSE(has("TypeLib\\{0000000A-0000-0000-0000-0000000000AA}\\2.a"));
    EXPECT_FALSE(has("Interface\\{00000001-0000-0000-0000-0000000000AA}"));
    EXPECT_TRUE(has("Interface\\{00000002-0000-0000-0000-0000000000AA}"));

    // Version 1.0 is still there under the same LIBID, yet the call reports not registered,
    // because the version has to match too.
    EXPECT_EQ(UnRegisterTypeLib(kLibrary), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(UnRegisterTypeLib(kOlder), S_OK);
    left = Dump(test.registry());
    EXPECT_FALSE(has("TypeLib\\{0000000A-0000-0000-0000-0000000000AA}"))
        << "the last version takes the LIBID key";
}

} // namespace
} // namespace kv::automation
