// The extension switch over registry files of a test's own, and nested log
// catchers on the main thread and on a worker.
#include <gtest/gtest.h>

#include <wx/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app_shell_extension.h"
#include "foundation/io/qel_user_interface.h"
#include "platform/registry.h"

namespace {

struct RecordingInterface : VqUserInterface {
  std::vector<wxString> lines;
  void log_text(int32_t, const wxString& message, const wxString&, const wxDateTime&) override {
    lines.push_back(message);
  }
};

struct Hives {
  std::string folder;
  std::string saved_data_home;
  Hives() {
    char name[] = "/tmp/bivane-shellext-XXXXXX";
    folder = ::mkdtemp(name);
    platform::set_registry_file(platform::RegistryRoot::current_user, folder + "/user.reg");
    platform::set_registry_file(platform::RegistryRoot::local_machine, folder + "/machine.reg");
    // The file managers' entries the switch installs or removes go here,
    // never into the home folder of the machine.
    if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_home = data;
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  }
  ~Hives() {
    if (saved_data_home.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);
    platform::set_registry_file(platform::RegistryRoot::current_user, "");
    platform::set_registry_file(platform::RegistryRoot::local_machine, "");
    std::system(("rm -rf " + folder).c_str());
  }
  void user(const std::string& text) const { std::ofstream(folder + "/user.reg") << text; }
  void machine(const std::string& text) const { std::ofstream(folder + "/machine.reg") << text; }
};

const std::string kUserKey = "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n";
const std::string kMachineKey = "[HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge]\n";
const std::string kRegistered = "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Quenmoor.ZephlorShellExt]\n";

}  // namespace

TEST(ShellExtension, StateFromBothHivesAndTheRegistration) {
  Hives hives;
  struct Case {
    std::string user, machine;
    bool on;
  } cases[] = {
      {kUserKey + "\"ContextMenuEnabled\"=dword:00000001\n", kRegistered, true},
      // On, but the extension is not registered: off.
      {kUserKey + "\"ContextMenuEnabled\"=dword:00000001\n", kMachineKey, false},
      // No user value, 0 in the machine's hive: off; 1 there: on.
      {kUserKey, kMachineKey + "\"ContextMenuEnabled\"=dword:00000000\n" + kRegistered, false},
      {kUserKey, kMachineKey + "\"ContextMenuEnabled\"=dword:00000001\n" + kRegistered, true},
      // The user's 0 wins over the machine's 1; a text value is no number.
      {kUserKey + "\"ContextMenuEnabled\"=dword:00000000\n",
       kMachineKey + "\"ContextMenuEnabled\"=dword:00000001\n" + kRegistered, false},
      {kUserKey + "\"ContextMenuEnabled\"=\"1\"\n", kRegistered, false},
  };
  for (const Case& c : cases) {
    hives.user(c.user);
    hives.machine(c.machine);
    EXPECT_EQ(get_shell_extension_state(), c.on) << c.user << c.machine;
    EXPECT_EQ(shell_extension_matches(nullptr, c.on, {}), true);
  }
}

TEST(ShellExtension, WritesEachTimeWhileUnregisteredAndLogsAMissingKey) {
  Hives hives;
  hives.user(kUserKey);
  RecordingInterface ui;
  // Wanted on, never registered here: every save finds a mismatch and
  // writes 1 again, without an error.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(shell_extension_matches(&ui, true, {}));
    set_shell_extension_state(&ui, true, {});
  }
  platform::RegistryKey key;
  int32_t number = 0;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.query_number("ContextMenuEnabled", number));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(ui.lines.empty());

  // Without the user's key nothing is created and one error is logged,
  // carrying what the catcher collected.
  hives.user("[HKEY_CURRENT_USER\\Software\\Other]\n");
  set_shell_extension_state(&ui, false, {});
  ASSERT_EQ(ui.lines.size(), 1u);
  const std::string line = ui.lines[0].utf8_string();
  EXPECT_EQ(line.rfind("Installation of Explorer extension failed because of error ", 0), 0u) << line;
  EXPECT_NE(line.find("Software\\Quenmoor\\Merge"), std::string::npos) << line;
  EXPECT_FALSE(key.open("HKCU\\Software\\Quenmoor\\Merge"));

  // Without an interface the same failure reaches the toolkit's log.
  struct Records : wxLog {
    std::vector<wxString> texts;
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { texts.push_back(text); }
  };
  Records records;
  wxLog* previous = wxLog::SetActiveTarget(&records);
  set_shell_extension_state(nullptr, true, {});
  wxLog::SetActiveTarget(previous);
  ASSERT_EQ(records.texts.size(), 1u);
  EXPECT_NE(records.texts[0].utf8_string().find("Installation of Explorer extension failed because of error "),
            std::string::npos)
      << records.texts[0];

  // No user file at all (a first start): it is made with the key, and the
  // write goes through without a failure.
  ::unlink((hives.folder + "/user.reg").c_str());
  RecordingInterface fresh;
  set_shell_extension_state(&fresh, true, {});
  EXPECT_TRUE(fresh.lines.empty());
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.query_number("ContextMenuEnabled", number));
  EXPECT_EQ(number, 1);
}

TEST(ShellExtension, CatchersNestOnTheMainThreadAndStayOnTheirThread) {
  wxLogBuffer outer_target;
  wxLog* before = wxLog::SetActiveTarget(&outer_target);
  {
    wxLogCatcher first;
    wxLogMessage("one");
    {
      wxLogCatcher second;
      EXPECT_EQ(wxLog::GetActiveTarget(), &second);
      wxLogWarning("two");
      EXPECT_EQ(second.GetBuffer(), "two\n");
    }
    EXPECT_EQ(wxLog::GetActiveTarget(), &first);
    wxLogError("three");
    EXPECT_EQ(first.GetBuffer(), "one\nthree\n");
  }
  EXPECT_EQ(wxLog::GetActiveTarget(), &outer_target);

  // A worker's catcher takes that thread's records only and leaves the
  // process target alone.
  std::string worker_text;
  std::thread worker([&] {
    wxLogCatcher caught;
    wxLogMessage("from the worker");
    worker_text = caught.GetBuffer().utf8_string();
  });
  worker.join();
  EXPECT_EQ(worker_text, "from the worker\n");
  EXPECT_EQ(wxLog::GetActiveTarget(), &outer_target);
  wxLog::SetActiveTarget(before);
}

// An install the switch cannot finish is logged once with the install's
// message; what it could install is in place, the refused file untouched.
TEST(ShellExtension, InstallFailureIsLoggedWithTheReason) {
  Hives hives;
  hives.user(kUserKey);
  struct Variables {
    std::string home, config;
    explicit Variables(const std::string& folder) {
      if (const char* value = std::getenv("HOME")) home = value;
      if (const char* value = std::getenv("XDG_CONFIG_HOME")) config = value;
      ::setenv("HOME", (folder + "/home").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    }
    ~Variables() {
      ::setenv("HOME", home.c_str(), 1);
      if (config.empty()) ::unsetenv("XDG_CONFIG_HOME");
      else ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
  } variables(hives.folder);
  ::mkdir((hives.folder + "/home").c_str(), 0700);
  ::mkdir((hives.folder + "/config").c_str(), 0700);
  ::mkdir((hives.folder + "/config/Thunar").c_str(), 0700);
  const std::string uca = hives.folder + "/config/Thunar/uca.xml";
  std::ofstream(uca) << "<actions><action>";
  RecordingInterface ui;
  const std::vector<QelDescStr> wanted = {QEL_STR(u"thunar"), QEL_STR(u"nautilus")};
  EXPECT_FALSE(shell_extension_matches(&ui, true, wanted));
  set_shell_extension_state(&ui, true, wanted);
  ASSERT_EQ(ui.lines.size(), 1u);
  const std::string line = ui.lines[0].utf8_string();
  EXPECT_EQ(line.rfind("Installation of Explorer extension failed because of error ", 0), 0u) << line;
  EXPECT_NE(line.find("uca.xml: not well-formed XML"), std::string::npos) << line;
  std::ifstream in(uca);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<actions><action>");
  const std::string nemo = hives.folder + "/data/nemo/actions/bivane-compare.nemo_action";
  EXPECT_EQ(::access(nemo.c_str(), F_OK), 0);
  EXPECT_TRUE(get_shell_extension_state());
  // Thunar still refused: no match, so the next save tries again.
  EXPECT_FALSE(shell_extension_matches(&ui, true, wanted));

  set_shell_extension_state(&ui, false, wanted);
  EXPECT_EQ(ui.lines.size(), 1u);
  EXPECT_NE(::access(nemo.c_str(), F_OK), 0);
  EXPECT_FALSE(get_shell_extension_state());
}
