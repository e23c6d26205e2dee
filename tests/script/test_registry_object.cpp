// The Registry script object over a fixture registry file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "builtins_run_util.h"
#include "platform/registry.h"

namespace {

// Runs small scripts against the Registry object and compares what they print. The fixture writes
// this text to a temporary file and makes it the current user's root, while the local machine's
// root gets a path with no file behind it. Each script runs after a prelude that supplies show()
// and key. The sections vary their root names, separators and nesting on purpose, and the expected
// lists follow the order of the entries here.
const char kFixture[] =
    "; a fixture of the tests\r\n"
    "[HKEY_CURRENT_USER\\Software\\Bivane]\r\n"
    "@=\"the default\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Minus\"=dword:ffffffff\r\n"
    "\"Name\"=\"say \\\"hi\\\" \\\\ there\"\r\n"
    "\"Home\"=expand:\"%BIVANE_REGISTRY_TEST%/tools and %NOT_SET_ANYWHERE%\"\r\n"
    "\"Wine\"=str(2):\"<%BIVANE_REGISTRY_TEST%>\"\r\n"
    "\"Named\"=\"n\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Bivane\\Tools]\r\n"
    "\"x\"=\"1\"\r\n"
    "[Software\\Bivane\\Tools\\Diff]\r\n"
    "[HKCU/Software/Bivane/Viewers/Text]\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n"
    "\"Count\"=dword:1\r\n";

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = ::testing::TempDir() + "registry_fixture.reg";
    std::ofstream(m_path, std::ios::binary) << kFixture;
    platform::set_registry_file(platform::RegistryRoot::current_user, m_path);
    // With no file behind this root, the HKEY_LOCAL_MACHINE section in the other file must stay
    // out of reach: its Count reads as undefined.
    platform::set_registry_file(platform::RegistryRoot::local_machine, m_path + ".missing");
    // Must be set before a script reads Home or Wine, whose %...% part expands to this value; an
    // unset name stays as written.
    setenv("BIVANE_REGISTRY_TEST", "/opt/b", 1);
  }
  void TearDown() override {
    // The roots are set for the whole process, so they are reset before the file they point to is
    // removed.
    platform::set_registry_file(platform::RegistryRoot::current_user, "");
    platform::set_registry_file(platform::RegistryRoot::local_machine, "");
    unsetenv("BIVANE_REGISTRY_TEST");
    std::remove(m_path.c_str());
  }

 private:
  std::string m_path;
};

// show() prints the length, a colon and the items joined by '|'. The default value has an empty
// name, so a list that starts with it reads "7:|Count|...". A null list prints as 'null', apart
// from an empty one, "0:".
const char16_t kPrelude[] =
    u"function show(a) { if (a === null) return 'null'; var s = a.length + ':';"
    u" for (var i = 0; i < a.length; i++) s += (i ? '|' : '') + a[i]; return s }\n"
    u"var key = 'HKEY_CURRENT_USER\\\\Software\\\\Bivane';\n";

std::string run(const char16_t* source) { return run_with_builtins(kPrelude + std::u16string(source)); }

}  // namespace

TEST_F(RegistryFixture, Values) {
  // The dword 0000002a is 2 * 16 + 10 = 42; ffffffff reads as a signed 32-bit number, -1.
  EXPECT_EQ(run(u"var c = Registry.get_value(key, 'Count'); print(typeof c, c, Registry.get_value(key, 'Minus'))"),
            "number 42 -1\n");
  EXPECT_EQ(run(u"print(Registry.get_value(key, 'Name'), '|', Registry.get_value(key), Registry.get_value(key, undefined))"),
            "say \"hi\" \\ there | the default the default\n");
  EXPECT_EQ(run(u"print(Registry.get_value(key, 'Home'), Registry.get_value(key, 'Wine'))"),
            "/opt/b/tools and %NOT_SET_ANYWHERE% </opt/b>\n");
  EXPECT_EQ(run(u"print(Registry.get_value(key, 'Missing'), Registry.get_value(key + '\\\\Nope', 'Count'), Registry.get_value('HKEY_NOWHERE\\\\x', 'Count'))"),
            "undefined undefined undefined\n");
  EXPECT_EQ(run(u"print(Registry.get_value('hkcu/software/bivane', 'count'), Registry.get_value('HKLM\\\\Software\\\\Elsewhere', 'Count'))"),
            "42 undefined\n");
}

TEST_F(RegistryFixture, Lists) {
  EXPECT_EQ(run(u"print(show(Registry.get_values_list(key)), show(Registry.get_subkeys_list(key)))"),
            "7:|Count|Minus|Name|Home|Wine|Named 2:Tools|Viewers\n");
  // Viewers has no section of its own and exists only as the parent of Viewers/Text, so its value
  // list is empty and not null.
  EXPECT_EQ(run(u"print(show(Registry.get_subkeys_list(key + '\\\\Tools')), show(Registry.get_values_list(key + '\\\\Viewers')))"),
            "1:Diff 0:\n");
  EXPECT_EQ(run(u"print(Registry.get_subkeys_list(key + '\\\\Missing'), Registry.get_values_list('HKEY_LOCAL_MACHINE\\\\Software'))"),
            "null null\n");
  // The filter must match the whole name.
  EXPECT_EQ(run(u"print(show(Registry.get_values_list(key, /Name/)), show(Registry.get_values_list(key, /N.*/)), show(Registry.get_subkeys_list(key, /t/i)))"),
            "1:Name 2:Name|Named 0:\n");
  EXPECT_EQ(run(u"try { Registry.get_values_list(key, 'Name') } catch (e) { print(e.name, e.message) }"),
            "TypeError when used, parameter 1 should be a RegExp object\n");
  EXPECT_EQ(run(u"print(show(Registry.get_values_list(key, undefined)).length > 0, typeof Registry, Registry.get_value.length)"),
            "true function 2\n");
}
