// bivane-shell as a process: a copy beside a fake bivane that records its
// arguments, one per line, with a configuration folder of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_command_line.h"
#include "common/command_output.h"
#include "shell_test_box.h"

namespace {

using shellext_test::read_file;
using shellext_test::write_file;

// Resolves symbolic links, and returns the path unchanged when that fails. The program reports
// targets instead of links, so the expected paths must be resolved as well, or they would differ
// wherever /tmp is itself a link.
std::string real(const std::string& path) {
  char out[4096];
  return ::realpath(path.c_str(), out) ? std::string(out) : path;
}

// A short root (labels of paths below 32 characters fit whole), the
// program's copy in bin/, files in work/.
struct ShellBox {
  std::string root;
  ShellBox() {
    // mkdtemp writes the final name into this array, so it must be writable. The name has 13
    // characters, which puts files in work/ behind a prefix of 19; the menu test counts on such
    // short lengths.
    char name[] = "/tmp/bsXXXXXX";
    root = real(::mkdtemp(name));
    // Parents come before children, since mkdir makes one level only: /config has to exist before
    // /config/bivane.
    for (const char* folder : {"/bin", "/work", "/config", "/config/bivane", "/tools"})
      ::mkdir((root + folder).c_str(), 0700);
    // The copy lies in the same folder as the fake bivane written below, so a start ends in the
    // recording script and not in an installed program.
    const std::string copy = "cp " + shell_quoted(BIVANE_SHELL) + " " + shell_quoted(root + "/bin/bivane-shell");
    EXPECT_EQ(std::system(copy.c_str()), 0);
    // Writes the record under another name first: it appears whole.
    write_file(root + "/bin/bivane",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shell_quoted(root + "/record.part") +
                   "\nmv " + shell_quoted(root + "/record.part") + " " + shell_quoted(root + "/record") + "\n",
               0700);
    user("");
  }
  // The box owns its folder, so copying is deleted below: a second box with the same root would
  // remove the files while the first still used them.
  ~ShellBox() { EXPECT_EQ(std::system(("rm -rf " + shell_quoted(root)).c_str()), 0); }
  ShellBox(const ShellBox&) = delete;
  ShellBox& operator=(const ShellBox&) = delete;

  std::string work(const std::string& name) const { return root + "/work/" + name; }
  std::string user_file() const { return root + "/config/bivane/registry.reg"; }
  // Replaces the file whole, so whatever the program stored there in earlier runs, such as
  // remembered items, is gone after a call. Text given as extra lands in the same registry key,
  // after the switch.
  void user(const std::string& extra, const std::string& enabled = "\"ContextMenuEnabled\"=dword:00000001") const {
    write_file(user_file(), "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n" + enabled + "\n" + extra);
  }

  // Runs the program in work/ with the words given (already quoted).
  std::string run(const std::string& words, int* status = nullptr, const std::string& lang = "C.UTF-8",
                  const std::string& program = "") const {
    // Relative names in words resolve against work/. LC_ALL and LC_MESSAGES are removed because
    // they take precedence over LANG and would override the language asked for; the display
    // variables are removed so that the tester's desktop plays no part. XDG_CONFIG_HOME leads the
    // program to the file that user() writes. Standard output is returned, while standard error
    // goes to a file of its own, so messages can't mix with the menu text.
    const std::string command = "cd " + shell_quoted(root + "/work") + " && env -u LC_ALL -u LC_MESSAGES -u DISPLAY " +
                                "-u WAYLAND_DISPLAY LANG=" + lang + " XDG_CONFIG_HOME=" + shell_quoted(root + "/config") +
                                " " + shell_quoted(program.empty() ? root + "/bin/bivane-shell" : program) + " " +
                                words + " 2>" + shell_quoted(root + "/stderr");
    return command_output(command, status);
  }
  std::string err() const { return read_file(root + "/stderr"); }

  // The fake program's record, waited for up to five seconds; "" when none.
  std::vector<std::string> record(int tenths = 50) const {
    // Polls every tenth of a second, as the command can end before the fake program has written
    // its record. The rename at the end of that script means a file that exists is complete, so no
    // half-written list is read.
    for (int i = 0; i < tenths && ::access((root + "/record").c_str(), F_OK) != 0; ++i) ::usleep(100000);
    std::vector<std::string> lines;
    std::istringstream in(read_file(root + "/record"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ::unlink((root + "/record").c_str());
    // The file has been removed by now, so the next call waits for a new start and can't return
    // the arguments of an earlier one.
    return lines;
  }
};

// This path lies outside the box and can't be redirected by it. Where such a file names the
// program, a start could go to that one instead of the fake, so tests that depend on starts skip
// themselves. A file that is absent reads as no text and gives false.
bool machine_keys_here() {
  const std::string text = read_file("/etc/bivane/registry.reg");
  return text.find("Quenmoor") != std::string::npos;
}

}  // namespace

TEST(BivaneShell, CompareStartsWithWholeArguments) {
  if (machine_keys_here()) GTEST_SKIP() << "/etc/bivane/registry.reg names the program";
  const ShellBox box;
  write_file(box.work("a b.txt"), "a");
  write_file(box.work("c\"d.txt"), "c");
  write_file(box.work("-base.txt"), "b");
  int status = -1;
  // The names hold a blank and a double quote to show that no shell splits or reinterprets them on
  // the way: each must arrive as one argument, made absolute.
  box.run("compare -- 'a b.txt' 'c\"d.txt'", &status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> started = box.record();
  EXPECT_EQ(started, (std::vector<std::string>{"--default", "--", box.work("a b.txt"), box.work("c\"d.txt")}));
  // The main program's own table reads them as "--default" and two files.
  ParsedCommandLine line(started);
  ASSERT_TRUE(line.parsed());
  EXPECT_TRUE(line.parser().Found("default"));
  ASSERT_EQ(line.parser().GetParamCount(), 2u);
  EXPECT_EQ(line.parser().GetParam(1).utf8_string(), box.work("c\"d.txt"));
  // A comparison also stores the compared paths in the user's registry file. Values there are
  // escaped, so the quote in c"d.txt is preceded by a backslash in the text searched for.
  const std::string user = read_file(box.user_file());
  EXPECT_NE(user.find("\"LeftFileCompared\"=\"" + box.root + "/work/a b.txt\""), std::string::npos) << user;
  EXPECT_NE(user.find("\"RightFileCompared\"=\"" + box.root + "/work/c\\\"d.txt\""), std::string::npos) << user;
  EXPECT_NE(user.find("\"AncestorFileCompared\"=\"\""), std::string::npos) << user;

  // With three items the ancestor goes first, here the one given last. Its "./" is gone and the
  // path is absolute, so the leading hyphen of the name can't be taken for an option.
  box.run("compare -- 'a b.txt' 'c\"d.txt' ./-base.txt");
  EXPECT_EQ(box.record(), (std::vector<std::string>{"--default", "--", box.work("-base.txt"), box.work("a b.txt"),
                                                     box.work("c\"d.txt")}));
  write_file(box.work("x.txt"), "x");
  box.run("open-conflict -- x.txt");
  EXPECT_EQ(box.record(), (std::vector<std::string>{"--open-conflict", "--", box.work("x.txt")}));
  // A symbolic link stands for its target.
  ASSERT_EQ(::symlink("x.txt", box.work("link").c_str()), 0);
  box.run("open-conflict -- link");
  EXPECT_EQ(box.record(), (std::vector<std::string>{"--open-conflict", "--", box.work("x.txt")}));
}

TEST(BivaneShell, MenuAndRememberedItems) {
  if (machine_keys_here()) GTEST_SKIP() << "/etc/bivane/registry.reg names the program";
  const ShellBox box;
  write_file(box.work("one.txt"), "1");
  // After the popup's title each line holds a command number, 1 or 0 for enabled or disabled, the
  // label and the help text, separated by tabs. The numbers don't follow the display order: 5
  // stands before 2. Compare is disabled because nothing has been selected yet.
  EXPECT_EQ(box.run("menu -- one.txt"),
            "popup\tQuenmoor\n"
            "0\t1\tSelect as First Item to Compare\tSelect file or directory as first item to compare using Quenmoor "
            "Merge\n"
            "1\t1\tSelect as Ancestor\tSelect file or directory as ancestor to compare using Quenmoor Merge\n"
            "5\t1\tOpen as Conflict\tDetects files located aside or textual conflict markers in this file to open a "
            "merge in Quenmoor Merge\n"
            "2\t0\tCompare\tCompare selected file or directory with previously selected elements using Quenmoor "
            "Merge\n");
  const std::string first = box.root + "/ff.txt";  // 20 characters
  // Below the 32-character limit, so this path must appear whole in the label further down.
  ASSERT_EQ(first.size(), 20u);
  // Fills the path up to exactly 80 characters: with the 19-character prefix and 4 for ".txt", 57
  // letters are needed. That is far over the limit and forces the label to be shortened.
  const std::string ancestor_name = std::string(80 - box.work("").size() - 4, 'a') + ".txt";
  ASSERT_EQ(box.work(ancestor_name).size(), 80u);
  write_file(first, "f");
  write_file(box.work(ancestor_name), "a");
  // Each run is a process of its own, so a selection has to be stored to reach the menu and
  // compare commands that follow.
  box.run("select-first -- ../ff.txt");
  box.run("select-ancestor -- " + ancestor_name);
  ::mkdir(box.work("dir").c_str(), 0700);
  ::mkdir(box.work("dir2").c_str(), 0700);
  // Selecting a folder must not displace the file selected before. The menu for one.txt still
  // offers ff.txt, and the one for dir2 offers this folder.
  box.run("select-first -- dir");
  const std::string menu = box.run("menu -- one.txt");
  EXPECT_NE(menu.find("2\t1\tCompare to \"" + first + "\"\t"), std::string::npos) << menu;
  const size_t at = menu.find("3\t1\tCompare using \"");
  ASSERT_NE(at, std::string::npos) << menu;
  // 19 is the length of the text searched for, from the command number to the opening quote, so
  // from points at the first character of the shortened path.
  const size_t from = at + 19, to = menu.find('"', from);
  EXPECT_LE(to - from, 31u);
  EXPECT_NE(menu.substr(from, to - from).find("..."), std::string::npos);
  // The remembered folder serves the folder, not the file before it.
  EXPECT_NE(box.run("menu -- dir2").find("2\t1\tCompare to \"" + box.work("dir") + "\""), std::string::npos);
  // compare-to-first starts the comparison with the remembered first file.
  box.run("compare-to-first -- one.txt");
  EXPECT_EQ(box.record(), (std::vector<std::string>{"--default", "--", first, box.work("one.txt")}));
  // The order is ancestor, first item, then the item named here. The first item is still known
  // although a comparison has already used it.
  box.run("compare-with-ancestor -- one.txt");
  EXPECT_EQ(box.record(), (std::vector<std::string>{"--default", "--", box.work(ancestor_name), first,
                                                     box.work("one.txt")}));
}

TEST(BivaneShell, NoEntryNoStart) {
  if (machine_keys_here()) GTEST_SKIP() << "/etc/bivane/registry.reg names the program";
  const ShellBox box;
  for (const char* name : {"a", "b", "c", "d"}) write_file(box.work(name), name);
  ::mkdir(box.work("dir").c_str(), 0700);
  struct Case {
    std::string enabled;
    std::string items;
  };
  // In turn: a file mixed with a folder, more than three items, the menu switched off, the switch
  // absent, paths that don't exist, and remote addresses. None of these is an error: the menu is
  // empty, nothing starts and the status is 0.
  const Case cases[] = {
      {"\"ContextMenuEnabled\"=dword:00000001", "a dir"},
      {"\"ContextMenuEnabled\"=dword:00000001", "a b c d"},
      {"\"ContextMenuEnabled\"=dword:00000000", "a b"},
      {"", "a b"},
      {"\"ContextMenuEnabled\"=dword:00000001", "gone-a gone-b"},
      {"\"ContextMenuEnabled\"=dword:00000001", "sftp://host/a sftp://host/b"},
  };
  for (const Case& c : cases) {
    box.user("", c.enabled);
    int status = -1;
    EXPECT_EQ(box.run("menu -- " + c.items, &status), "") << c.items;
    EXPECT_EQ(status, 0);
    box.run("compare -- " + c.items, &status);
    EXPECT_EQ(status, 0);
    // Proving that nothing starts means waiting the whole time, so this allows half a second per
    // case instead of the usual five.
    EXPECT_TRUE(box.record(5).empty()) << c.enabled << " " << c.items;
  }
  int status = -1;
  // Wrong usage does differ from having nothing to offer: an unknown command, or items without the
  // "--" before them, ends with status 2.
  box.run("frobnicate -- a", &status);
  EXPECT_EQ(status, 2);
  box.run("compare a b", &status);
  EXPECT_EQ(status, 2);
}

TEST(BivaneShell, Languages) {
  const ShellBox box;
  write_file(box.work("one.txt"), "1");
  // Cuts the first entry's label out of the menu. line is the end of the popup line, the two inner
  // searches step over the tabs after the number and the enabled flag, and the label runs from
  // there to the next tab.
  const auto first_label = [&](const std::string& lang) {
    const std::string menu = box.run("menu -- one.txt", nullptr, lang);
    const size_t line = menu.find('\n');
    const size_t start = menu.find('\t', menu.find('\t', line + 1) + 1) + 1;
    return menu.substr(start, menu.find('\t', start) - start);
  };
  // The stored language wins over the locale, and its case doesn't matter: "DE" gives German
  // labels under C.UTF-8.
  box.user("\"Language\"=\"DE\"\n");
  EXPECT_EQ(first_label("C.UTF-8"), "Als erstes Element wählen");
  // A stored language without labels of its own is passed over and the locale decides, here
  // French. When the locale has none either, as with pt_BR below, the labels are English.
  box.user("\"Language\"=\"pt\"\n");
  EXPECT_EQ(first_label("fr_FR.UTF-8"), "Sélectionner pour Comparer");
  box.user("");
  EXPECT_EQ(first_label("fr_FR.UTF-8"), "Sélectionner pour Comparer");
  EXPECT_EQ(first_label("pt_BR.UTF-8"), "Select as First Item to Compare");
}

TEST(BivaneShell, StartErrorWithoutAProgram) {
  if (machine_keys_here()) GTEST_SKIP() << "/etc/bivane/registry.reg names the program";
  const ShellBox box;
  // A copy with no bivane beside it, and a notify-send that records.
  const std::string lone = box.root + "/tools/bivane-shell";
  ASSERT_EQ(std::system(("cp " + shell_quoted(BIVANE_SHELL) + " " + shell_quoted(lone)).c_str()), 0);
  // Found before any installed notify-send because tools/ leads the PATH set below. Like the fake
  // bivane, it renames its record at the end, so the file appears whole.
  write_file(box.root + "/tools/notify-send",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shell_quoted(box.root + "/notified.part") +
                 "\nmv " + shell_quoted(box.root + "/notified.part") + " " + shell_quoted(box.root + "/notified") + "\n",
             0700);
  write_file(box.work("a"), "a");
  write_file(box.work("b"), "b");
  // Built by hand because run() removes DISPLAY, and this case needs one set together with its own
  // PATH. The system folders stay on that PATH for the script's mv. Standard error is joined to
  // the output, so the message is caught on either stream.
  const std::string command = "cd " + shell_quoted(box.root + "/work") + " && env -u LC_ALL -u LC_MESSAGES LANG=C " +
                              "DISPLAY=:99 PATH=" + shell_quoted(box.root + "/tools") + ":/usr/bin:/bin XDG_CONFIG_HOME=" +
                              shell_quoted(box.root + "/config") + " " + shell_quoted(lone) + " compare -- a b 2>&1";
  int status = -1;
  EXPECT_EQ(command_output(command, &status),
            "Quenmoor Merge Shell Extension\nCan't create an instance of Quenmoor Merge. Please use\nAdd/Remove "
            "Programs in Control Panel to repair the\ninstallation.\n");
  // The failed start is reported through the message alone; the exit status stays 0.
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 50 && ::access((box.root + "/notified").c_str(), F_OK) != 0; ++i) ::usleep(100000);
  const std::string notified = read_file(box.root + "/notified");
  // The leading newline requires the title to begin a line with at least one argument recorded
  // before it, and the message to follow as the next argument.
  EXPECT_NE(notified.find("\nQuenmoor Merge Shell Extension\nCan't create"), std::string::npos) << notified;
}

TEST(BivaneShell, LinksNoToolkit) {
  const std::string needed = command_output("readelf -d " + shell_quoted(BIVANE_SHELL));
  // Guards the two checks below: if readelf were absent or failed, its output would hold no
  // library names and they would pass without testing anything.
  ASSERT_NE(needed.find("NEEDED"), std::string::npos);
  // wxBase only (Thunar's action file is read through xml/): no GUI library.
  EXPECT_EQ(needed.find("libwx_gtk"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("gtk"), std::string::npos) << needed;
}
