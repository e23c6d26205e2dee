// The registry files of the platform: roots, paths and expansion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"

TEST(PlatformRegistry, ExpandAndRoots) {
  setenv("BIVANE_REGISTRY_TEST", "v", 1);
  EXPECT_EQ(platform::expand_environment_strings("%BIVANE_REGISTRY_TEST%%BIVANE_REGISTRY_TEST%"), "vv");
  EXPECT_EQ(platform::expand_environment_strings("50% of %x%BIVANE_REGISTRY_TEST%"), "50% of %xv");
  EXPECT_EQ(platform::expand_environment_strings("%%|%"), "%%|%");
  unsetenv("BIVANE_REGISTRY_TEST");
  platform::RegistryKey key;
  EXPECT_FALSE(key.open("HKEY_CLASSES_ROOT\\x"));
  EXPECT_FALSE(key.open(""));
  EXPECT_NE(platform::registry_file(platform::RegistryRoot::current_user).find("bivane/registry.reg"), std::string::npos);
  EXPECT_EQ(platform::registry_file(platform::RegistryRoot::local_machine), "/etc/bivane/registry.reg");
}
