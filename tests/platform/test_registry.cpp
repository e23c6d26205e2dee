// The registry files of the platform: roots, paths and expansion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/child_process.h"
#include "platform/registry.h"

TEST(PlatformRegistry, ExpandAndRoots) {
  setenv("BIVANE_REGISTRY_TEST", "v", 1);
  EXPECT_EQ(platform::expand_environment_strings("%BIVANE_REGISTRY_TEST%%BIVANE_REGISTRY_TEST%"), "vv");
  EXPECT_EQ(platform::expand_environment_strings("50% of %x%BIVANE_REGISTRY_TEST%"), "50% of %xv");
  EXPECT_EQ(platform::expand_environment_strings("%%|%"), "%%|%");
  unsetenv("BIVANE_REGISTRY_TEST");
  platform::RegistryKey key;
  EXPECT_FALSE(key.open(""));
  EXPECT_NE(platform::registry_file(platform::RegistryRoot::current_user).find("bivane/registry.reg"), std::string::npos);
  EXPECT_EQ(platform::registry_file(platform::RegistryRoot::local_machine), "/etc/bivane/registry.reg");
}

// The user's file follows the settings folder's rule: only absolute
// variables count, the password database's home folder stands in for HOME.
TEST(PlatformRegistry, UserFileIsNeverRelative) {
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_config = old_config ? old_config : "", saved_home = old_home ? old_home : "";
  const auto user_file = [] { return platform::registry_file(platform::RegistryRoot::current_user); };
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(user_file(), "/x/conf/bivane/registry.reg");
  setenv("XDG_CONFIG_HOME", "conf", 1);
  EXPECT_EQ(user_file(), "/h/.config/bivane/registry.reg");
  // Without a usable HOME: the password database's home, or no file at all.
  const auto absolute_or_none = [&] {
    const std::string file = user_file();
    return file.empty() || (file[0] == '/' && file.find("relative") == std::string::npos);
  };
  setenv("HOME", "", 1);
  EXPECT_TRUE(absolute_or_none());
  setenv("HOME", "relative", 1);
  EXPECT_TRUE(absolute_or_none());
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct RegistryFiles {
  std::string folder;
  RegistryFiles() {
    char name[] = "/tmp/bivane-registry-XXXXXX";
    folder = ::mkdtemp(name);
    platform::set_registry_file(platform::RegistryRoot::current_user, folder + "/user.reg");
    platform::set_registry_file(platform::RegistryRoot::local_machine, folder + "/machine.reg");
  }
  ~RegistryFiles() {
    platform::set_registry_file(platform::RegistryRoot::current_user, "");
    platform::set_registry_file(platform::RegistryRoot::local_machine, "");
    std::system(("rm -rf " + folder).c_str());
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(folder + "/" + name) << text; }
};

}  // namespace

// Writes change values of existing keys only, replace the file whole and
// read back through the reader.
TEST(PlatformRegistry, WritesValuesOfExistingKeysOnly) {
  RegistryFiles files;
  files.write("user.reg",
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n\"Language\"=\"de\"\n\"Other\"=dword:00000002\n"
              "\n; a comment kept\n[HKCU\\Software\\Quenmoor\\Merge\\Sub]\n\"Language\"=\"sub\"\n"
              "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n\"Language\"=\"late\"\n"
              "[HKEY_CURRENT_USER\\Software\\Parent\\Child]\n");
  ::chmod((files.folder + "/user.reg").c_str(), 0640);
  platform::RegistryKey key;
  std::string error;
  ASSERT_TRUE(key.open("HKCU\\software\\quenmoor\\merge"));
  // Replaced where it stood, its later copy dropped; a new value joins the
  // key's first section; texts keep quotes, backslashes and line ends.
  ASSERT_TRUE(key.set_text("language", "fr", error)) << error;
  ASSERT_TRUE(key.set_number("ContextMenuEnabled", 1, error)) << error;
  ASSERT_TRUE(key.set_text("Odd", "a\"b\\c\nd", error)) << error;
  std::string text;
  EXPECT_TRUE(key.query_text("Language", text));
  EXPECT_EQ(text, "fr");
  platform::RegistryKey again;
  ASSERT_TRUE(again.open("HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(again.query_text("Language", text));
  EXPECT_EQ(text, "fr");
  EXPECT_TRUE(again.query_text("Odd", text));
  EXPECT_EQ(text, "a\"b\\c\nd");
  int32_t number = 0;
  EXPECT_TRUE(again.query_number("ContextMenuEnabled", number));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(again.query_number("Other", number));
  EXPECT_EQ(number, 2);
  ASSERT_TRUE(again.open("HKCU\\Software\\Quenmoor\\Merge\\Sub"));
  EXPECT_TRUE(again.query_text("Language", text));
  EXPECT_EQ(text, "sub");
  const std::string written = slurp(files.folder + "/user.reg");
  EXPECT_NE(written.find("; a comment kept"), std::string::npos);
  EXPECT_EQ(written.find("late"), std::string::npos);
  struct stat info;
  ASSERT_EQ(::stat((files.folder + "/user.reg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A key that only holds other keys gets a section of its own.
  ASSERT_TRUE(key.open("HKCU\\Software\\Parent"));
  ASSERT_TRUE(key.set_number("n", 7, error)) << error;
  ASSERT_TRUE(again.open("HKCU\\Software\\Parent"));
  EXPECT_TRUE(again.query_number("n", number));
  EXPECT_EQ(number, 7);
  EXPECT_EQ(again.subkey_names(), std::vector<std::string>{"Child"});

  // Missing keys are never made; the file stays as it was.
  const std::string before = slurp(files.folder + "/user.reg");
  EXPECT_FALSE(key.open("HKCU\\Software\\Missing"));
  EXPECT_FALSE(key.set_number("x", 1, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(files.folder + "/user.reg"), before);
  // The machine's file is missing: its keys cannot be written either.
  ASSERT_TRUE(key.open("HKLM"));
  EXPECT_FALSE(key.set_number("x", 1, error));
  EXPECT_FALSE(::access((files.folder + "/machine.reg").c_str(), F_OK) == 0);
}

// The user's file is made once with its empty keys; the classes root is
// the machine file's "Software\Classes".
TEST(PlatformRegistry, FileMadeOnceAndClassesRoot) {
  RegistryFiles files;
  platform::set_registry_file(platform::RegistryRoot::current_user, files.folder + "/new/user.reg");
  std::string error;
  ASSERT_TRUE(platform::create_registry_file_once(platform::RegistryRoot::current_user,
                                                  {"HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge"}, error))
      << error;
  platform::RegistryKey key;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.value_names().empty());
  ASSERT_TRUE(key.set_text("Language", "fr", error)) << error;
  ASSERT_TRUE(platform::create_registry_file_once(platform::RegistryRoot::current_user, {"HKCU\\Other"}, error));
  std::string text;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.query_text("Language", text));
  EXPECT_FALSE(key.open("HKCU\\Other"));

  EXPECT_FALSE(key.open("HKEY_CLASSES_ROOT\\Quenmoor.ZephlorShellExt"));
  files.write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Quenmoor.ZephlorShellExt]\n@=\"ext\"\n");
  EXPECT_TRUE(key.open("HKEY_CLASSES_ROOT\\quenmoor.zephlorshellext"));
  EXPECT_TRUE(key.open("HKCR\\Quenmoor.ZephlorShellExt"));
  EXPECT_TRUE(key.query_text("", text));
  EXPECT_EQ(text, "ext");
}

// A write waits while another process holds the file's lock (the
// util-linux flock tool here), then goes through.
TEST(PlatformRegistry, WritesWaitForTheLockOfAnotherProcess) {
  RegistryFiles files;
  files.write("user.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n");
  const std::string held = files.folder + "/held";
  ASSERT_EQ(std::system(("flock -x '" + files.folder + "/user.reg.lock' -c 'touch \"" + held +
                         "\"; sleep 1' >/dev/null 2>&1 &")
                            .c_str()),
            0);
  for (int i = 0; i < 500 && ::access(held.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  ASSERT_EQ(::access(held.c_str(), F_OK), 0);
  platform::RegistryKey key;
  std::string error;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(key.set_text("Language", "fr", error)) << error;
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  platform::RegistryKey again;
  std::string text;
  ASSERT_TRUE(again.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(again.query_text("Language", text));
  EXPECT_EQ(text, "fr");
}

// create makes the key with its missing parents (and the file and its
// folder); an existing key just opens; expandable values read raw too.
TEST(PlatformRegistry, CreateMakesKeysAndRawReadKeepsExpandable) {
  char name[] = "/tmp/bivane-registry-create-XXXXXX";
  const std::string folder = ::mkdtemp(name);
  const std::string file = folder + "/new/registry.reg";
  platform::set_registry_file(platform::RegistryRoot::current_user, file);
  platform::RegistryKey key;
  std::string error;
  ASSERT_TRUE(key.create("HKCU\\Software\\A\\B", error)) << error;
  ASSERT_TRUE(key.set_value({"Home", platform::RegistryValue::Kind::expandable, "%HOME%/x", 0}, error)) << error;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\A]\n\n[HKEY_CURRENT_USER\\Software\\A\\B]\n\"Home\"=expand:\"%HOME%/x\"\n");
  // An existing key, in any case, only opens: the file stays as it is.
  platform::RegistryKey again;
  ASSERT_TRUE(again.create("HKEY_CURRENT_USER/software/a/b", error)) << error;
  std::ifstream in2(file);
  std::stringstream text2;
  text2 << in2.rdbuf();
  EXPECT_EQ(text2.str(), text.str());
  std::string raw;
  ASSERT_TRUE(again.query_raw_text("Home", raw));
  EXPECT_EQ(raw, "%HOME%/x");
  // A sibling below an existing parent adds only its own section.
  ASSERT_TRUE(again.create("HKCU\\Software\\A\\C", error)) << error;
  std::ifstream in3(file);
  std::stringstream text3;
  text3 << in3.rdbuf();
  EXPECT_EQ(text3.str(), text.str() + "\n[HKEY_CURRENT_USER\\Software\\A\\C]\n");
  EXPECT_FALSE(again.create("HKEY_NOWHERE\\x", error));
  EXPECT_FALSE(error.empty());
  platform::set_registry_file(platform::RegistryRoot::current_user, "");
  const std::string command = "rm -rf '" + folder + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// A file that cannot be read is never replaced by a fresh one.
TEST(PlatformRegistry, CreateLeavesAnUnreadableFile) {
  char name[] = "/tmp/bivane-registry-unreadable-XXXXXX";
  const std::string folder = ::mkdtemp(name);
  ::chmod(folder.c_str(), 0777);
  const std::string file = folder + "/registry.reg";
  const std::string text = "[HKEY_CURRENT_USER\\Software\\Kept]\n\"A\"=\"b\"\n";
  std::ofstream(file) << text;
  ::chmod(file.c_str(), 0222);
  const int code = run_as_nobody(folder, W_OK, [&]() -> int {
    platform::set_registry_file(platform::RegistryRoot::current_user, file);
    platform::RegistryKey key;
    std::string error;
    if (key.create("HKCU\\Software\\New", error)) return 1;
    return error.find("cannot read") == std::string::npos ? 2 : 0;
  });
  if (code == kCannotRunAsNobody) {
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
    GTEST_SKIP() << "needs root to become nobody";
  }
  EXPECT_EQ(code, 0);
  std::ifstream in(file);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), text);
  EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// Deleting undoes what a write and a key's creation added, to the byte;
// a key holding other keys stays.
TEST(PlatformRegistry, DeleteValueAndKeyUndoTheWrites) {
  RegistryFiles files;
  const std::string before =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n\"Language\"=\"de\"\n"
      "\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Kept\"=dword:00000001\n";
  files.write("user.reg", before);
  auto text = [&] {
    std::ifstream in(files.folder + "/user.reg");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  platform::RegistryKey key;
  std::string error;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  ASSERT_TRUE(key.set_number("ContextMenuEnabled", 1, error)) << error;
  ASSERT_TRUE(key.delete_value("contextmenuenabled", error)) << error;
  EXPECT_EQ(text(), before);
  int32_t number = 0;
  EXPECT_FALSE(key.query_number("ContextMenuEnabled", number));
  // A value that is not there leaves the file alone.
  ASSERT_TRUE(key.delete_value("Missing", error)) << error;
  EXPECT_EQ(text(), before);

  platform::RegistryKey made;
  ASSERT_TRUE(made.create("HKCU\\Software\\Quenmoor\\Merge\\Shell", error)) << error;
  ASSERT_TRUE(made.set_text("LeftFileCompared", "/x", error)) << error;
  platform::RegistryKey parent;
  ASSERT_TRUE(parent.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_FALSE(parent.delete_key(error));
  EXPECT_NE(error.find("holds other keys"), std::string::npos);
  ASSERT_TRUE(made.delete_key(error)) << error;
  EXPECT_EQ(text(), before);
  EXPECT_FALSE(made.open("HKCU\\Software\\Quenmoor\\Merge\\Shell"));
  EXPECT_FALSE(made.delete_value("x", error));
}
