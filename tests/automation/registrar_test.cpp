/*
 * Runs registration scripts against the registry of a test platform and compares the outcome as
 * sorted text lines. Register writes what a script describes and Unregister takes it back, with
 * markers in the script deciding what is replaced, kept or removed. The tests plant extra keys and
 * values around those calls to see whose data survives. The dump covers a whole root, so a
 * leftover or an unexpected key shows up as readily as a missing one.
 */
#include <gtest/gtest.h>

#include "automation/registrar.h"
#include "platform/virtual/test_platform.h"
#include "tests/automation/test_objects.h"

namespace kv::automation {
namespace {

using platform::RegistryRoot;
using testing::Dump;
using Lines = std::vector<std::string>;

// The shape of a class registration: versioned and version-independent
// ProgIDs, the class key under a NoRemove CLSID.
constexpr const char* kClassScript = R"(
HKCR
{
    Kest.Thing.2 = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    Kest.Thing = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
        CurVer = s 'Kest.Thing.2'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
        {
            ProgID = s 'Kest.Thing.2'
            VersionIndependentProgID = s 'Kest.Thing'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}'
        }
    }
}
)";

// Listed in the order Dump produces: a key, its values sorted by name, then its subkeys, each with
// its whole subtree. That is why the subkeys of Kest.Thing come before Kest.Thing.2. Programmable
// has no "@" line because the script gives it no default value.
const Lines kRegistered = {
    "CLSID",
    "CLSID\\{11111111-2222-3333-4444-555555555555}",
    "CLSID\\{11111111-2222-3333-4444-555555555555} @ = Thing Class",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32 @ = /opt/it's here/thing.so",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32 ThreadingModel = Apartment",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\ProgID",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\ProgID @ = Kest.Thing.2",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\Programmable",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\TypeLib",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\TypeLib @ = {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\VersionIndependentProgID",
    "CLSID\\{11111111-2222-3333-4444-555555555555}\\VersionIndependentProgID @ = Kest.Thing",
    "Kest.Thing",
    "Kest.Thing @ = Thing Class",
    "Kest.Thing\\CLSID",
    "Kest.Thing\\CLSID @ = {11111111-2222-3333-4444-555555555555}",
    "Kest.Thing\\CurVer",
    "Kest.Thing\\CurVer @ = Kest.Thing.2",
    "Kest.Thing.2",
    "Kest.Thing.2 @ = Thing Class",
    "Kest.Thing.2\\CLSID",
    "Kest.Thing.2\\CLSID @ = {11111111-2222-3333-4444-555555555555}",
};

class RegistrarTest : public ::testing::Test {
protected:
    // The apostrophe in the path is deliberate: %MODULE% stands inside a quoted script string, and
    // the inserted text must not end that string early.
    RegistrarTest() { registrar.AddReplacement("MODULE", "/opt/it's here/thing.so"); }
    Lines Classes() { return Dump(test.registry()); }
    // Plants a key as if another program had made it. A failing ASSERT leaves just this helper,
    // not the calling test.
    void CreateKey(const std::string& path) {
        platform::RegistryKey key = 0;
        ASSERT_EQ(test.registry().CreateKey(RegistryRoot::ClassesRoot, path, key),
                  platform::RegistryStatus::Ok);
        test.registry().CloseKey(key);
    }
    // Creates the key if needed, then sets a string value; an existing key keeps its other
    // contents.
    void SetValue(const std::string& path, const std::string& name, const std::string& text) {
        platform::RegistryKey key = 0;
        ASSERT_EQ(test.registry().CreateKey(RegistryRoot::ClassesRoot, path, key),
                  platform::RegistryStatus::Ok);
        test.registry().SetValue(key, name, platform::StringValue(text));
        test.registry().CloseKey(key);
    }

    // Declared before the registrar, so it is built first and destroyed last.
    platform::TestPlatform test;
    Registrar registrar;
};

TEST_F(RegistrarTest, RegisterWritesExactlyTheScript) {
    ASSERT_EQ(registrar.Register(kClassScript), S_OK) << registrar.LastError();
    EXPECT_EQ(Classes(), kRegistered);
    // Registering again changes nothing.
    ASSERT_EQ(registrar.Register(kClassScript), S_OK);
    EXPECT_EQ(Classes(), kRegistered);
}

TEST_F(RegistrarTest, UnregisterFollowsNoRemoveAndForceRemove) {
    // Exists before registration, so it shows that removing one class leaves its neighbours under
    // CLSID alone.
    CreateKey("CLSID\\{99999999-0000-0000-0000-000000000000}"); // another class
    ASSERT_EQ(registrar.Register(kClassScript), S_OK);
    // Someone adds to the class key: ForceRemove takes it along.
    CreateKey("CLSID\\{11111111-2222-3333-4444-555555555555}\\Foreign");
    ASSERT_EQ(registrar.Unregister(kClassScript), S_OK) << registrar.LastError();
    // CLSID stays because of NoRemove. The class key goes with its foreign subkey, and both ProgID
    // keys go because nothing but script content was in them.
    EXPECT_EQ(Classes(), (Lines{"CLSID", "CLSID\\{99999999-0000-0000-0000-000000000000}"}));

    // Unregistering what isn't there is no error.
    EXPECT_EQ(registrar.Unregister(kClassScript), S_OK);
}

TEST_F(RegistrarTest, UnregisterKeepsPlainKeysThatHoldOthersData) {
    ASSERT_EQ(registrar.Register(kClassScript), S_OK);
    CreateKey("Kest.Thing\\Shell");                 // a subkey the script doesn't name
    SetValue("Kest.Thing.2", "Extra", "someone's"); // a value the script doesn't name
    ASSERT_EQ(registrar.Unregister(kClassScript), S_OK);
    // The subkeys named by the script (CLSID, CurVer) are gone, but a key that still holds
    // something foreign stays together with its default value. The class key had nothing to
    // protect it from ForceRemove.
    EXPECT_EQ(Classes(), (Lines{
                             "CLSID",
                             "Kest.Thing",
                             "Kest.Thing @ = Thing Class",
                             "Kest.Thing\\Shell",
                             "Kest.Thing.2",
                             "Kest.Thing.2 @ = Thing Class",
                             "Kest.Thing.2 Extra = someone's",
                         }));
}

// On registration ForceRemove empties an existing key before writing it. Without that,
// LocalServer32 and Stale would remain beside the new entries and the dump would differ from
// kRegistered.
TEST_F(RegistrarTest, ForceRemoveReplacesAStaleKeyWhole) {
    CreateKey("CLSID\\{11111111-2222-3333-4444-555555555555}\\LocalServer32");
    SetValue("CLSID\\{11111111-2222-3333-4444-555555555555}", "Stale", "x");
    ASSERT_EQ(registrar.Register(kClassScript), S_OK);
    EXPECT_EQ(Classes(), kRegistered);
}

TEST_F(RegistrarTest, ValueKindsMarksAndPlaceholders) {
    // Registered as "Name" but used as %NAME% in the script, so placeholders match without regard
    // to case.
    registrar.AddReplacement("Name", "Value");
    // Covers the value types and markers in one script. "%%" yields a single percent sign, so the
    // default value becomes "100% Value". Numbers may be quoted or bare, decimal or hex: 0x10 is
    // dumped as 16. The key to delete doesn't exist, which is no error.
    ASSERT_EQ(registrar.Register(R"(
        HKLM {
            NoRemove Software {
                Kest = s '100%% %NAME%' {
                    val Count = d '42'
                    val Mask = d 0x10
                    val Bytes = b '00FF7f'
                    NoRemove val Kept = s 'stays'
                    Delete Old
                }
            }
        })"),
              S_OK)
        << registrar.LastError();
    EXPECT_EQ(Dump(test.registry(), RegistryRoot::LocalMachine), (Lines{
                                                                     "Software",
                                                                     "Software\\Kest",
                                                                     "Software\\Kest @ = 100% Value",
                                                                     "Software\\Kest Bytes = hex:00ff7f",
                                                                     "Software\\Kest Count = dword:42",
                                                                     "Software\\Kest Kept = stays",
                                                                     "Software\\Kest Mask = dword:16",
                                                                 }));
    // A Delete key goes on registration.
    CreateKey("Gone");
    ASSERT_EQ(registrar.Register("HKCR { Delete Gone }"), S_OK);
    EXPECT_TRUE(Classes().empty());

    // The key holds a value the script keeps (NoRemove val): so does the key.
    ASSERT_EQ(registrar.Unregister(R"(HKLM { NoRemove Software { Kest = s 'x' {
                  val Count = d 1  val Mask = d 1  val Bytes = b '00'  NoRemove val Kept = s 'stays' } } })"),
              S_OK);
    // Count, Mask and Bytes are removed although this script gives them other data than was
    // registered, so the name decides and not the content. The default value stays with the
    // surviving key and isn't changed to 'x'.
    EXPECT_EQ(Dump(test.registry(), RegistryRoot::LocalMachine),
              (Lines{"Software", "Software\\Kest", "Software\\Kest @ = 100% Value",
                     "Software\\Kest Kept = stays"}));
}

// A script is accepted or refused as a whole.
TEST_F(RegistrarTest, ScriptErrorsWriteNothing) {
    // One mistake per script: among them an unknown root, an unknown value type, text that isn't a
    // number, half a hex byte, a lone percent sign, and a value outside a key. The script with
    // First and Second is the telling one: its first block is valid, so the registry stays empty
    // only if the whole text is parsed before anything is written.
    const char* bad[] = {
        "HKCR { Key = s 'unterminated }", "HKCU { Key }",
        "HKCR { Key = x 'what' }",        "HKCR { Key { val V = d 'ten' } }",
        "HKCR { Key { val V = b '0' } }", "HKCR { Key = s '%UNKNOWN%' }",
        "HKCR { Key = s '50% off' }",     "HKCR { First = s 'ok' } HKCR { Second ",
        "HKCR { val V = s 'no key' }",    "HKCR { 'a\\b' }",
    };
    for (const char* script : bad) {
        SCOPED_TRACE(script);
        EXPECT_EQ(registrar.Register(script), DISP_E_EXCEPTION);
        EXPECT_FALSE(registrar.LastError().empty());
        EXPECT_TRUE(Classes().empty());
    }
    // The same registrar works again after errors, and a success clears the old message.
    EXPECT_EQ(registrar.Register("HKCR { Fine }"), S_OK);
    EXPECT_TRUE(registrar.LastError().empty());
}

} // namespace
} // namespace kv::automation
