// bivane-shell --install and --uninstall as processes, in a home folder of
// their own (HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside it), from a copy
// in a folder named "x y'z" beside a fake bivane that records its
// arguments; and the settings' switch installing in-process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_shell_extension.h"
#include "options/settings/options_client_configuration.h"
#include "common/command_output.h"
#include "shell_test_box.h"
#include "foundation/core/qel_desc_str.h"
#include "platform/registry.h"
#include "shellext/shell_install.h"

namespace {

using shellext_test::read_file;

// Runs the installer against throwaway homes and judges it by what it leaves on disk. An
// InstallBox builds the folders and puts a copy of the launcher beside a recording script; shell()
// runs that copy in the box's environment, and listing() turns the home into sorted text, so equal
// listings show that nothing was added or lost. The manifest in the data folder links separate
// runs, since a later install or uninstall goes by it. The settings test drives the same folders
// through save_settings() in this process and so changes the process's own environment first.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  shellext_test::write_file(path, text, mode);
}

// The user's own Thunar file with a single action. Tests compare it byte for byte after an
// uninstall, so its tabs and line breaks matter as much as its content.
constexpr const char* kUserUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n\t<unique-id>1571742561-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";

// Owns one temporary tree: the home, the programs folder and "work" with the files to select. The
// language and the configuration folder can be changed between runs, because environment() is put
// together anew for every command.
struct InstallBox {
  std::string root;
  std::string home;
  std::string programs;
  std::string lang = "C.UTF-8";
  std::string config_folder = ".config";  // XDG_CONFIG_HOME inside the home
  explicit InstallBox(const std::string& programs_folder = "x y'z") {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/bivane-install-XXXXXX";
    root = ::mkdtemp(name);
    home = root + "/home";
    programs = root + "/" + programs_folder;
    for (const std::string& folder : {home, programs, root + "/work"}) ::mkdir(folder.c_str(), 0755);
    // A constructor cannot use the ASSERT macros, which return from the function; a failed copy is
    // therefore reported and the setup goes on.
    EXPECT_EQ(std::system(("cp " + shell_quoted(BIVANE_SHELL) + " " + shell_quoted(programs + "/bivane-shell")).c_str()),
              0);
    // The loop writes one line per argument and an empty file for none, where a single printf
    // would still print a blank line. Renaming record.part at the end keeps a reader from finding
    // a half-written record.
    write_file(programs + "/bivane",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shell_quoted(root + "/record.part") +
                   "\nmv " + shell_quoted(root + "/record.part") + " " + shell_quoted(root + "/record") + "\n",
               0755);
    // A blank, a double quote and a leading "-" are what quoting most easily loses. Each file
    // contains its own name.
    for (const char* file : {"a b.txt", "c\"d.txt", "-e.txt"}) write_file(root + "/work/" + file, file);
  }
  ~InstallBox() { EXPECT_EQ(std::system(("rm -rf " + shell_quoted(root)).c_str()), 0); }
  // A copy would share the root, and its destructor would delete the tree while the other object
  // still used it.
  InstallBox(const InstallBox&) = delete;
  InstallBox& operator=(const InstallBox&) = delete;

  std::string data_home() const { return home + "/.local/share"; }
  std::string config_home() const { return home + "/" + config_folder; }
  // Clears LC_ALL and LC_MESSAGES, which would otherwise override LANG and hide the box's
  // language. The trailing blank lets callers append the command directly.
  std::string environment() const {
    return "env -u LC_ALL -u LC_MESSAGES LANG=" + lang + " HOME=" + shell_quoted(home) +
           " XDG_DATA_HOME=" + shell_quoted(data_home()) + " XDG_CONFIG_HOME=" + shell_quoted(config_home()) + " ";
  }
  // bivane-shell with the words given (already quoted); standard error kept.
  int shell(const std::string& words) const {
    // The starting value -1 differs from the exit codes the tests expect, so a status that was
    // never filled in does not pass for success.
    int status = -1;
    command_output(environment() + shell_quoted(programs + "/bivane-shell") + " " + words + " 2>" +
                       shell_quoted(root + "/stderr"),
                   &status);
    return status;
  }
  // The redirection replaces the file on every run, so this is the message text of the latest run.
  // It lies beside the home, not in it, and does not show up in listing().
  std::string err() const { return read_file(root + "/stderr"); }
  // The default format gives path, type, mode and size, and no times, so a file put back with the
  // same size and mode compares equal. Tests that ask whether anything was written pass the inode
  // and modification time instead. Sorting is needed because find reports entries in directory
  // order.
  std::string listing(const char* format = "%P %y %m %s\\n") const {
    return command_output("cd " + shell_quoted(home) + " && find . -printf '" + format + "' | sort");
  }
  void put_user_uca() const {
    ::mkdir(config_home().c_str(), 0755);
    ::mkdir((config_home() + "/Thunar").c_str(), 0755);
    write_file(config_home() + "/Thunar/uca.xml", kUserUca);
  }
};

// The real machine registry is outside the box. A program named there would be started in place of
// the recording script, so the test that depends on the script is skipped.
bool machine_keys_here() { return read_file("/etc/bivane/registry.reg").find("Quenmoor") != std::string::npos; }

}  // namespace

TEST(ShellInstall, InstallThenUninstallLeavesTheHomeAsItWas) {
  const InstallBox box;
  box.put_user_uca();
  ::mkdir((box.home + "/bin").c_str(), 0755);
  write_file(box.home + "/bin/bivane", "#!/bin/sh\necho mine\n", 0755);
  // Taken after the user's own files are in place, so the comparison at the end covers them as
  // well.
  const std::string before = box.listing();

  // The existing ~/bin/bivane is no error: the exit code stays 0 and the refusal appears as a
  // message.
  ASSERT_EQ(box.shell("--install nautilus konqueror thunar home-bin"), 0) << box.err();
  // The user's ~/bin/bivane stays, and the install says so.
  EXPECT_NE(box.err().find("/bin/bivane exists"), std::string::npos) << box.err();
  EXPECT_EQ(read_file(box.home + "/bin/bivane"), "#!/bin/sh\necho mine\n");
  const std::string desktop = box.data_home() + "/applications/bivane.desktop";
  int status = -1;
  EXPECT_EQ(command_output("desktop-file-validate " + shell_quoted(desktop) + " 2>&1", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(command_output("xmllint --xpath 'count(//action[starts-with(unique-id,\"bivane-\")])' " +
                           shell_quoted(box.config_home() + "/Thunar/uca.xml")),
            "6\n");
  // Seven are our six and the user's one, so the install added to the file and did not replace it.
  EXPECT_EQ(command_output("xmllint --xpath 'count(//action)' " + shell_quoted(box.config_home() + "/Thunar/uca.xml")),
            "7\n");
  EXPECT_NE(read_file(box.config_home() + "/bivane/registry.reg").find("\"ContextMenuEnabled\"=dword:00000001"),
            std::string::npos);

  // A second install with the same inputs writes nothing.
  const std::string stamps = box.listing("%P %i %T@\\n");
  EXPECT_EQ(box.shell("--install nautilus konqueror thunar home-bin"), 0) << box.err();
  EXPECT_EQ(box.listing("%P %i %T@\\n"), stamps);

  EXPECT_EQ(box.shell("--uninstall"), 0) << box.err();
  // The first listing had no registry file and no data folder, so both must be gone again. No menu
  // command ran here, so no remembered selection keeps the registry file.
  EXPECT_EQ(box.listing(), before);
  EXPECT_EQ(read_file(box.config_home() + "/Thunar/uca.xml"), kUserUca);
  EXPECT_EQ(read_file(box.home + "/bin/bivane"), "#!/bin/sh\necho mine\n");
}

TEST(ShellInstall, EveryFormReachesTheProgramWithTheMenusArguments) {
  if (machine_keys_here()) GTEST_SKIP() << "/etc/bivane/registry.reg names the program";
  // The launcher's folder quoted in every form: blanks and quotes, then the
  // characters the desktop files escape and "%".
  for (const char* folder : {"x y'z", "q\"$`\\ %p"}) {
    const InstallBox box(folder);
    ASSERT_EQ(box.shell("--install"), 0) << box.err();
    int status = -1;
    const std::string checker = std::string(BIVANE_SOURCE_DIR) + "/tests/shellext/check_shell_entries.py";
    // The checker runs in the box's environment and gets the data and configuration folders, the
    // files to select and the place of the record. Standard error is joined in, so a failure text
    // shows up in the comparison with "OK".
    EXPECT_EQ(command_output(box.environment() + "python3 " + shell_quoted(checker) + " " +
                                 shell_quoted(box.data_home()) + " " + shell_quoted(box.config_home()) + " " +
                                 shell_quoted(box.root + "/work") + " " + shell_quoted(box.root + "/record") + " 2>&1",
                             &status),
              "OK\n")
        << folder;
    EXPECT_EQ(status, 0);
    int valid = -1;
    EXPECT_EQ(command_output("desktop-file-validate " + shell_quoted(box.data_home() + "/applications/bivane.desktop") +
                                 " 2>&1",
                             &valid),
              "");
    EXPECT_EQ(valid, 0);
    // No word: the three file managers, and no link.
    EXPECT_NE(::access((box.home + "/bin").c_str(), F_OK), 0);
    // The remembered selections keep the registry file the install made.
    EXPECT_EQ(box.shell("--uninstall"), 0) << box.err();
    // The first, empty line is the home itself, whose relative path is empty in this format.
    EXPECT_EQ(box.listing("%P\\n"),
              "\n.config\n.config/bivane\n.config/bivane/registry.reg\n.config/bivane/registry.reg.lock\n");
  }
}

// Thunar rewrites its file when the user edits an action: ours are then
// cut by their ids, the user's kept as Thunar wrote them.
TEST(ShellInstall, ThunarActionsCutByIdOnceRewritten) {
  const InstallBox box;
  box.put_user_uca();
  ASSERT_EQ(box.shell("--install thunar"), 0) << box.err();
  const std::string uca = box.config_home() + "/Thunar/uca.xml";
  // Turns the first tab of an indented line into two blanks. The match "\n\t" has two characters
  // and its replacement three, so the search goes on at at + 3, just past the inserted text.
  auto reindented = [](std::string text) {
    for (size_t at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at + 3))
      text.replace(at, 2, "\n  ");
    return text;
  };
  // Indentation inside our own actions changes too, so the block no longer equals the text that
  // was installed and cannot be found by comparing it.
  write_file(uca, reindented(read_file(uca)));
  EXPECT_EQ(box.shell("--uninstall"), 0) << box.err();
  EXPECT_EQ(read_file(uca), reindented(kUserUca));
}

// Installed again with another XDG_CONFIG_HOME: the actions move to the new
// file, the old one as the user had it, and uninstall finds every one.
TEST(ShellInstall, ThunarActionsFollowTheConfigurationFolder) {
  // Not const, because the configuration folder changes between the two installs.
  InstallBox box;
  box.put_user_uca();
  const std::string before = box.listing();
  const std::string old_uca = box.config_home() + "/Thunar/uca.xml";
  ASSERT_EQ(box.shell("--install thunar"), 0) << box.err();
  // The new name holds a blank, so the moved path also tests the quoting.
  box.config_folder = "config two";
  ASSERT_EQ(box.shell("--install thunar"), 0) << box.err();
  EXPECT_EQ(read_file(old_uca), kUserUca);
  EXPECT_EQ(command_output("xmllint --xpath 'count(//action[starts-with(unique-id,\"bivane-\")])' " +
                           shell_quoted(box.config_home() + "/Thunar/uca.xml")),
            "6\n");
  EXPECT_EQ(box.shell("--uninstall"), 0) << box.err();
  // The snapshot has no "config two", so uninstall must remove that folder as well as its
  // contents.
  EXPECT_EQ(box.listing(), before);
}

// Texts in the install's language; home-bin alone installs nothing.
TEST(ShellInstall, LanguageAndHomeBinAlone) {
  InstallBox box;
  const std::string before = box.listing();
  // Leaving out the link is a message and not a failure here: the exit code is 0, unlike the 1
  // given below when Thunar is refused.
  EXPECT_EQ(box.shell("--install home-bin"), 0);
  EXPECT_NE(box.err().find("home-bin is only installed with a file manager's entries"), std::string::npos)
      << box.err();
  EXPECT_EQ(box.listing(), before);
  // Takes effect with the next shell() call, which passes it on as LANG.
  box.lang = "fr_FR.UTF-8";
  ASSERT_EQ(box.shell("--install nautilus"), 0) << box.err();
  EXPECT_EQ(::access((box.data_home() + "/nautilus/scripts/Quenmoor/Sélectionner pour Comparer").c_str(), X_OK), 0);
  // The name in an action file is fixed at install time, so an ellipsis stands where the popup
  // menu shows the remembered path. Installing "nautilus" brings the Nemo actions along.
  EXPECT_NE(read_file(box.data_home() + "/nemo/actions/bivane-compare-to-first.nemo_action").find("Name=Comparer à \"…\""),
            std::string::npos);
}

TEST(ShellInstall, RefusalsLeaveFilesAsTheyWere) {
  const InstallBox box;
  // A malformed action file: Thunar refused with a message, the file and
  // the rest installed.
  ::mkdir(box.config_home().c_str(), 0755);
  ::mkdir((box.config_home() + "/Thunar").c_str(), 0755);
  const std::string broken = "<?xml version=\"1.0\"?>\n<actions>\n<action><name>x</action>\n";
  write_file(box.config_home() + "/Thunar/uca.xml", broken);
  // With Thunar refused, home-bin has no file manager's entries to go with.
  const std::string untouched = box.listing();
  EXPECT_EQ(box.shell("--install thunar home-bin"), 1);
  EXPECT_NE(box.err().find("home-bin is only installed with a file manager's entries"), std::string::npos)
      << box.err();
  EXPECT_EQ(box.listing(), untouched);
  // The failure of one part does not stop the others: the exit code is 1 and yet the Nemo actions
  // are there afterwards.
  EXPECT_EQ(box.shell("--install thunar nautilus"), 1);
  EXPECT_NE(box.err().find("uca.xml: not well-formed XML"), std::string::npos) << box.err();
  EXPECT_EQ(read_file(box.config_home() + "/Thunar/uca.xml"), broken);
  EXPECT_EQ(::access((box.data_home() + "/nemo/actions/bivane-compare.nemo_action").c_str(), F_OK), 0);

  // An installed file changed since stays, with a line on standard error.
  const std::string nemo = box.data_home() + "/nemo/actions/bivane-open-conflict.nemo_action";
  write_file(nemo, "[Nemo Action]\nActive=false\n");
  EXPECT_EQ(box.shell("--uninstall"), 0);
  EXPECT_NE(box.err().find(nemo + " was changed since it was installed"), std::string::npos) << box.err();
  EXPECT_EQ(read_file(nemo), "[Nemo Action]\nActive=false\n");
  // The changed file does not hold back the rest: its unchanged neighbour and the manifest are
  // removed, and the exit code is 0.
  EXPECT_NE(::access((box.data_home() + "/nemo/actions/bivane-compare.nemo_action").c_str(), F_OK), 0);
  EXPECT_NE(::access((box.data_home() + "/bivane/shell-integration").c_str(), F_OK), 0);

  // Unknown words install nothing; an unreadable manifest neither.
  EXPECT_EQ(box.shell("--install dolphin"), 2);
  EXPECT_EQ(box.shell("--install nautilus-x"), 2);
  ::mkdir((box.data_home() + "/bivane").c_str(), 0755);
  write_file(box.data_home() + "/bivane/shell-integration", "something else\n");
  // Both commands must leave this state alone: without a readable manifest neither of them changes
  // anything in the home.
  const std::string listed = box.listing();
  EXPECT_EQ(box.shell("--install konqueror"), 1);
  EXPECT_NE(box.err().find("not a bivane shell-integration manifest"), std::string::npos) << box.err();
  EXPECT_EQ(box.shell("--uninstall"), 1);
  EXPECT_EQ(box.listing(), listed);
}

TEST(ShellInstall, ManifestAndActionFinderRefuseWhatTheyWouldNotWrite) {
  shellext::Manifest manifest;
  std::string error;
  // In order: no text, a header without its line end, an unknown part, a relative folder, a file
  // line with a two-digit hash, the same part twice, a number beyond 32 bits, and an unknown
  // escape. One such line is enough to refuse the whole text.
  for (const char* text : {"", "bivane shell-integration 1", "bivane shell-integration 1\npart\tgnome\tinstall\n",
                           "bivane shell-integration 1\nfolder\trelative\n",
                           "bivane shell-integration 1\nfile\tthunar\t00\t/x\n",
                           "bivane shell-integration 1\npart\tthunar\tinstall\npart\tthunar\tsettings\n",
                           "bivane shell-integration 1\nregistry\t/r\t1\t-\t0\t99999999999\n",
                           "bivane shell-integration 1\nfolder\t/a\\q\n"}) {
    EXPECT_FALSE(shellext::parse_manifest(text, manifest, error)) << text;
    EXPECT_FALSE(error.empty());
  }
  shellext::Manifest full;
  full.parts = {{shellext::Component::thunar, shellext::kOwnerSettings | shellext::kOwnerCommand}};
  // Tabs separate the fields and line ends the records, so names that contain them, or a
  // backslash, need escaping to survive being written and read.
  full.folders = {"/h/with\ttab", "/h/new\nline\\"};
  full.files = {{"", std::string(64, 'a'), "/h/f"}};
  full.links = {{"/p/bivane", "/h/bin/bivane"}};
  full.uca_path = "/h/uca.xml";
  full.uca_block = "<action>\n\t<x/>\n</action>\n";
  full.uca_ids = {"bivane-compare"};
  full.registry_recorded = true;
  full.registry_path = "/h/r.reg";
  // The largest 32-bit value, 2^32 - 1, is still accepted; 99999999999 in the list above is too
  // large.
  full.switch_before = "4294967295";
  ASSERT_TRUE(shellext::parse_manifest(shellext::format_manifest(full), manifest, error)) << error;
  EXPECT_EQ(shellext::format_manifest(manifest), shellext::format_manifest(full));
  // Compared on its own, because two equal texts would not show that the escaped names came back
  // as they were.
  EXPECT_EQ(manifest.folders, full.folders);

  std::vector<shellext::UcaAction> actions;
  size_t at = 0;
  // "at" receives the position of the closing "</actions>" tag, the place where new actions are
  // inserted, as the remainder of the text shows.
  ASSERT_TRUE(shellext::find_uca_actions(kUserUca, actions, at, error)) << error;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].unique_id, "1571742561-1");
  EXPECT_EQ(std::string(kUserUca).substr(at), "</actions>\n");
  // An action inside a comment does not count, a ">" inside a quoted attribute does not end the
  // tag, and blanks around an id are dropped. The size of 1 also shows that the call replaces the
  // earlier list.
  const std::string commented = "<actions><!-- <action><unique-id>bivane-x</unique-id></action> -->"
                                "<action a=\"<>\"><unique-id> bivane-y </unique-id></action></actions>";
  ASSERT_TRUE(shellext::find_uca_actions(commented, actions, at, error)) << error;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].unique_id, "bivane-y");
  // A closing tag may hold blanks before its ">"; new actions go before it.
  const std::string blanks = "<actions><action><unique-id>u</unique-id></action></actions\n>";
  ASSERT_TRUE(shellext::find_uca_actions(blanks, actions, at, error)) << error;
  EXPECT_EQ(blanks.substr(at), "</actions\n>");
  ASSERT_EQ(actions.size(), 1u);
  // begin is the first character of the action and end the one after its last, so end - begin is
  // its length and cutting that range removes exactly the element.
  EXPECT_EQ(blanks.substr(actions[0].begin, actions[0].end - actions[0].begin),
            "<action><unique-id>u</unique-id></action>");
  // A closing tag with more than its name is refused, though the tree's
  // parser lets it pass: read with quotes, it would hide a "</actions>".
  for (const char* text : {"", "<actions>", "<other></other>", "<actions/>", "<actions></actions><actions></actions>",
                           "<actions><action></action x></actions>",
                           "<actions>\n<action>\n</action\nx=\"></actions>\"></actions>\n<action></action>"})
    EXPECT_FALSE(shellext::find_uca_actions(text, actions, at, error)) << text;
}

TEST(ShellInstall, QuotingOfTheLauncher) {
  // Inside the double quotes a backslash goes before the quote, backtick, dollar sign and
  // backslash, and "%" is doubled, because a single one would start a field code in an Exec line.
  EXPECT_EQ(shellext::exec_quoted("/a b/x\"y`z$w\\v%u"), "\"/a b/x\\\"y\\`z\\$w\\\\v%%u\"");
  // A desktop file unescapes the value once as a string and once as a quoted argument, so one
  // backslash becomes two and then four.
  EXPECT_EQ(shellext::desktop_exec_quoted("/a\\b"), "\"/a\\\\\\\\b\"");
  // Nothing can be escaped inside single quotes, so the quoted text is closed, a quote added as \'
  // and the text opened again.
  EXPECT_EQ(shellext::sh_quoted("x y'z"), "'x y'\\''z'");
}

// The settings save in-process: the listed components installed as the
// settings', a second save writes nothing, an emptied list removes them,
// and what --install asked for survives.
TEST(ShellInstall, SettingsSaveInstallsAndRemovesTheListed) {
  const InstallBox box;
  // Points this process at the box, since save_settings() runs here and not in a child with its
  // own environment. The destructor undoes it for the tests that follow.
  struct Environment {
    explicit Environment(const InstallBox& box) {
      ::setenv("HOME", box.home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", box.data_home().c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", box.config_home().c_str(), 1);
      // The test program is not in the box's programs folder, so the place of the launcher has to
      // be given.
      set_shell_programs_folder(box.programs);
    }
    ~Environment() {
      for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        // A variable that was unset and one that was empty are both saved as an empty text, and
        // both are removed again here.
        const std::string& value = saved[name];
        if (value.empty()) ::unsetenv(name);
        else ::setenv(name, value.c_str(), 1);
      }
      set_shell_programs_folder("");
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    // Members are initialized before the constructor's body runs, so this holds the old values and
    // not the ones set above.
    std::map<std::string, std::string> saved = {{"HOME", std::getenv("HOME") ? std::getenv("HOME") : ""},
                                                {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : ""},
                                                {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : ""}};
  };
  // Declared after the box and so destroyed before it: the variables stop pointing into the tree
  // before the tree is deleted.
  Environment environment(box);
  for (const char* sub : {"/program", "/roaming", "/local"}) ::mkdir((box.root + sub).c_str(), 0700);
  auto as_text = [](const std::string& utf8) { return QelDescStr(wxString::FromUTF8(utf8), QelEncoding::utf16); };
  QxClientConfiguration configuration;
  // Builds a new request each time but refers to the one configuration, so changes made to the
  // options between calls are what the next save acts on.
  auto save = [&] {
    SQxSettingsSave request;
    request.configuration = &configuration;
    request.save_settings_on_exit = true;
    SQxSettingsFolders folders;
    folders.program_folder = as_text(box.root + "/program");
    folders.roaming_folder = as_text(box.root + "/roaming");
    folders.local_folder = as_text(box.root + "/local");
    request.folders = folders;
    return save_settings(request);
  };
  const std::string uca = box.config_home() + "/Thunar/uca.xml";
  // The file may not exist; then xmllint's complaint is discarded and the result is not the "6\n"
  // looked for.
  auto ours = [&] {
    return command_output("xmllint --xpath 'count(//action[starts-with(unique-id,\"bivane-\")])' " + shell_quoted(uca) +
                          " 2>/dev/null");
  };
  // On without a file manager's word: nothing installed, 1 written each time.
  configuration.app_options().enable_shell_extensions = true;
  ASSERT_EQ(save(), 0);
  // The state tells whether anything is installed and not how the switch stands: it is false here
  // although the registry value below is 1.
  EXPECT_FALSE(get_shell_extension_state());
  platform::RegistryKey key;
  int32_t number = 0;
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.query_number("ContextMenuEnabled", number));
  EXPECT_EQ(number, 1);
  // The configuration folder is left out because the save does write the registry there. The one
  // empty line is the home itself.
  EXPECT_EQ(command_output("cd " + shell_quoted(box.home) + " && find . -printf '%P\\n' | grep -v '^.config' | sort"),
            "\n");
  configuration.app_options().enabled_shell_extensions.push_back(QEL_STR(u"thunar"));
  ASSERT_EQ(save(), 0);
  // All six actions are there although the box started without a Thunar file, so the save creates
  // one.
  EXPECT_EQ(ours(), "6\n");
  EXPECT_TRUE(get_shell_extension_state());
  // The home-bin link comes with it (want_home_dir_zephlor is on).
  EXPECT_EQ(::access((box.home + "/bin/bivane").c_str(), F_OK), 0);
  const std::string stamps = box.listing("%P %i %T@\\n");
  ASSERT_EQ(save(), 0);
  EXPECT_EQ(box.listing("%P %i %T@\\n"), stamps);

  // Another file manager in its place: the shared parts stay as they were.
  const std::string desktop = box.data_home() + "/applications/bivane.desktop";
  // Inode and time are taken before the change of file manager; a desktop file that was removed
  // and written again would differ.
  const std::string desktop_stamp = command_output("stat -c '%i %Y' " + shell_quoted(desktop));
  configuration.app_options().enabled_shell_extensions.clear();
  configuration.app_options().enabled_shell_extensions.push_back(QEL_STR(u"nautilus"));
  ASSERT_EQ(save(), 0);
  // The user had no Thunar file in this box, so the file goes away entirely once our actions leave
  // it.
  EXPECT_NE(::access(uca.c_str(), F_OK), 0);
  EXPECT_EQ(::access((box.data_home() + "/nemo/actions/bivane-compare.nemo_action").c_str(), F_OK), 0);
  EXPECT_EQ(command_output("stat -c '%i %Y' " + shell_quoted(desktop)), desktop_stamp);
  EXPECT_TRUE(get_shell_extension_state());

  configuration.app_options().enabled_shell_extensions.clear();
  ASSERT_EQ(save(), 0);
  EXPECT_NE(::access((box.data_home() + "/nemo/actions/bivane-compare.nemo_action").c_str(), F_OK), 0);
  EXPECT_NE(::access((box.home + "/bin/bivane").c_str(), F_OK), 0);
  EXPECT_FALSE(get_shell_extension_state());

  // --install's actions survive a save with an empty list.
  ASSERT_EQ(box.shell("--install thunar"), 0) << box.err();
  ASSERT_EQ(save(), 0);
  EXPECT_EQ(ours(), "6\n");
  EXPECT_TRUE(get_shell_extension_state());
  // The settings' home-bin link goes in beside them, once.
  EXPECT_EQ(::access((box.home + "/bin/bivane").c_str(), F_OK), 0);
  // Here the format holds a real line break and not the two characters \n; find prints it as it
  // is, so the lines come out the same.
  const std::string linked = box.listing("%P %i %T@\n");
  ASSERT_EQ(save(), 0);
  EXPECT_EQ(box.listing("%P %i %T@\n"), linked);
  // Switched off: everything goes.
  configuration.app_options().enable_shell_extensions = false;
  ASSERT_EQ(save(), 0);
  EXPECT_NE(::access(uca.c_str(), F_OK), 0);
  EXPECT_NE(::access((box.home + "/bin/bivane").c_str(), F_OK), 0);
  EXPECT_FALSE(get_shell_extension_state());
}
