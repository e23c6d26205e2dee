// The settings folders from the environment and the search for the file
// the start-up reads, over real temporary folders.
#include "options/settings/options_settings_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "options_test_environment.h"
#include "vfs/vfs_test_tree.h"

namespace {

using vfs_test::TempTree;

// The length goes in explicitly, so the text ends where the std::string ends and not at a
// terminator.
QelDescStr utf8(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}
std::string str(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }

// The variables are plain arguments here, so each row is independent of the process environment.
// The two folders are resolved separately: in the last row the configuration variable is absolute
// and used, while the relative data variable falls back to the home folder.
TEST(SettingsFolders, XdgVariablesAndTheirFallbacks) {
  struct Case {
    const char* config;
    const char* data;
    const char* home;
    std::string roaming, local;
  };
  // The second row pins the joining of slashes: "/x/cfg/" gives one slash before "bivane", and "/"
  // gives "/bivane", not "//bivane".
  const Case cases[] = {
      {"/x/cfg", "/x/data", "/home/u", "/x/cfg/bivane", "/x/data/bivane"},
      {"/x/cfg/", "/", "/home/u", "/x/cfg/bivane", "/bivane"},
      // Unset, empty and relative variables are ignored.
      {nullptr, nullptr, "/home/u", "/home/u/.config/bivane", "/home/u/.local/share/bivane"},
      {"", "", "/home/u/", "/home/u/.config/bivane", "/home/u/.local/share/bivane"},
      {"cfg", "./data", "/home/u", "/home/u/.config/bivane", "/home/u/.local/share/bivane"},
      {"/x/cfg", "rel", "/home/u", "/x/cfg/bivane", "/home/u/.local/share/bivane"},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so an unset variable is spelled out. An
    // empty one shows as nothing, which keeps the two cases apart in a failure message.
    SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + " " + (c.data ? c.data : "(unset)"));
    const SQxSettingsFolders folders = settings_folders_from(utf8("/opt/bivane"), c.config, c.data, c.home);
    EXPECT_EQ(str(folders.program_folder), "/opt/bivane");
    EXPECT_EQ(str(folders.roaming_folder), c.roaming);
    EXPECT_EQ(str(folders.local_folder), c.local);
  }
  // A relative HOME is no home: the password database's answers (always
  // absolute).
  const SQxSettingsFolders fallback = settings_folders_from(utf8("/opt"), nullptr, "/d", "relative/home");
  // The real home depends on the account running the test, so only the start of the path is
  // checked: rfind from position 0 can match nowhere else.
  EXPECT_EQ(str(fallback.roaming_folder).rfind("relative", 0), std::string::npos);
  EXPECT_EQ(str(fallback.local_folder), "/d/bivane");
}

using options_test::ScopedVariable;

// The data variable is set but empty, so the local folder has to come from HOME, while the
// configuration variable overrides it for the roaming one.
TEST(SettingsFolders, FromTheEnvironment) {
  TempTree tree;
  ScopedVariable home("HOME", tree.at("home"));
  ScopedVariable config("XDG_CONFIG_HOME", tree.at("config"));
  ScopedVariable data("XDG_DATA_HOME", "");
  const SQxSettingsFolders folders = settings_folders_from_environment();
  EXPECT_EQ(str(folders.roaming_folder), tree.at("config/bivane"));
  EXPECT_EQ(str(folders.local_folder), tree.at("home/.local/share/bivane"));
  // The program folder depends on where the test program runs from, so it is only required to be
  // an absolute path.
  EXPECT_FALSE(folders.program_folder.is_empty());
  EXPECT_EQ(str(folders.program_folder).front(), '/');
}

// Three separate folders, so a path that is found also tells which folder it came from. Each test
// adds files and then searches; the searches see the tree as it is at that moment.
class SettingsSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.program_folder = utf8(tree.folder("program"));
    folders.roaming_folder = utf8(tree.folder("roaming/bivane"));
    folders.local_folder = utf8(tree.folder("local/bivane"));
  }
  std::string roaming(const std::string& name) const { return tree.at("roaming/bivane/" + name); }
  std::string local(const std::string& name) const { return tree.at("local/bivane/" + name); }
  // "(none)" cannot equal an expected absolute path, so a failed search shows up as a plain
  // mismatch.
  std::string found() const {
    const SQxSettingsLocation location = locate_settings_file(folders);
    return location.path ? str(*location.path) : "(none)";
  }

  TempTree tree;
  SQxSettingsFolders folders;
};

// Local 5 beats roaming 3 and the unnumbered roaming file, so the number is compared across both
// folders first. The folder only decides a tie, as the second half shows with a 5 in each.
TEST_F(SettingsSearch, GenerationBeforeFolderAndRoamingFirst) {
  tree.file("local/bivane/bivaneconfig.5.xml", "x");
  tree.file("roaming/bivane/bivaneconfig.3.xml", "x");
  tree.file("roaming/bivane/bivaneconfig.xml", "x");
  SQxSettingsLocation location = locate_settings_file(folders);
  // Stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(location.path);
  EXPECT_EQ(str(*location.path), local("bivaneconfig.5.xml"));
  EXPECT_FALSE(location.settings_roaming);
  EXPECT_EQ(str(location.workspaces_folder), tree.at("local/bivane"));

  // The same generation in both: the roaming one.
  tree.file("roaming/bivane/bivaneconfig.5.xml", "x");
  location = locate_settings_file(folders);
  EXPECT_EQ(str(*location.path), roaming("bivaneconfig.5.xml"));
  EXPECT_TRUE(location.settings_roaming);
  EXPECT_EQ(str(location.workspaces_folder), tree.at("roaming/bivane"));
}

TEST_F(SettingsSearch, FoldersAndDanglingLinksOfTheNameAreSkipped) {
  // The 9 and the 8 both outrank the unnumbered file, so either would be returned if a matching
  // name alone were enough.
  tree.folder("roaming/bivane/bivaneconfig.9.xml");
  tree.link("roaming/bivane/bivaneconfig.8.xml", tree.at("nowhere"));
  tree.file("local/bivane/bivaneconfig.xml", "x");
  EXPECT_EQ(found(), local("bivaneconfig.xml"));
  // A link to a file counts as the file.
  tree.file("elsewhere.xml", "x");
  tree.link("local/bivane/bivaneconfig.7.xml", tree.at("elsewhere.xml"));
  // The path returned is the link's own, not that of its target.
  EXPECT_EQ(found(), local("bivaneconfig.7.xml"));
}

TEST_F(SettingsSearch, NoFileAnywhere) {
  const SQxSettingsLocation location = locate_settings_file(folders);
  EXPECT_FALSE(location.path);
  EXPECT_TRUE(location.settings_roaming);
  // The folder the first save writes into.
  EXPECT_EQ(str(location.workspaces_folder), tree.at("roaming/bivane"));
  // With no file to go by, the name written carries 9 in either folder; the flag selects only the
  // folder.
  EXPECT_EQ(str(settings_file_written(folders, location.settings_roaming)), roaming("bivaneconfig.9.xml"));
  EXPECT_EQ(str(settings_file_written(folders, false)), local("bivaneconfig.9.xml"));
}

TEST_F(SettingsSearch, PortableFolderBesideTheProgramWins) {
  tree.file("roaming/bivane/bivaneconfig.9.xml", "x");
  // A file of that name is no portable folder.
  tree.file("program/portable-settings", "x");
  EXPECT_EQ(found(), roaming("bivaneconfig.9.xml"));
  EXPECT_EQ(str(settings_folder(folders, false)), tree.at("local/bivane"));

  // The file has to go first, because a folder cannot be created under a name that is taken.
  std::filesystem::remove(tree.at("program/portable-settings"));
  const std::string portable = tree.folder("program/portable-settings");
  EXPECT_EQ(str(settings_folder(folders, true)), portable);
  EXPECT_EQ(str(settings_folder(folders, false)), portable);
  SQxSettingsLocation location = locate_settings_file(folders);
  // The roaming 9 still exists but is not reported: a portable folder replaces the other two even
  // while it is empty.
  EXPECT_FALSE(location.path);
  EXPECT_TRUE(location.settings_roaming);
  EXPECT_EQ(str(location.workspaces_folder), portable);

  tree.file("program/portable-settings/bivaneconfig.6.xml", "x");
  location = locate_settings_file(folders);
  ASSERT_TRUE(location.path);
  // The portable 6 is taken although the roaming folder holds a 9.
  EXPECT_EQ(str(*location.path), portable + "/bivaneconfig.6.xml");
  // One place tried, the local one.
  EXPECT_FALSE(location.settings_roaming);
  EXPECT_EQ(str(location.workspaces_folder), portable);
}

TEST_F(SettingsSearch, OneFolderForBothFlavoursIsTriedOnce) {
  folders.local_folder = folders.roaming_folder;
  tree.file("roaming/bivane/bivaneconfig.4.xml", "x");
  const SQxSettingsLocation location = locate_settings_file(folders);
  ASSERT_TRUE(location.path);
  EXPECT_EQ(str(*location.path), roaming("bivaneconfig.4.xml"));
  // The file lies in the folder named as roaming, yet the flag is false: when both are the same
  // folder, it counts as the local one.
  EXPECT_FALSE(location.settings_roaming);
}

TEST_F(SettingsSearch, ExplicitPath) {
  tree.file("roaming/bivane/bivaneconfig.9.xml", "x");
  // mine/settings.xml is not created by this test. The given path comes back without a search,
  // ahead of the roaming 9, and its parent becomes the workspaces folder.
  const SQxSettingsLocation location = locate_settings_file(folders, utf8(tree.at("mine/settings.xml")));
  ASSERT_TRUE(location.path);
  EXPECT_EQ(str(*location.path), tree.at("mine/settings.xml"));
  EXPECT_FALSE(location.settings_roaming);
  EXPECT_EQ(str(location.workspaces_folder), tree.at("mine"));
}

}  // namespace
