// Browser launches through templates and the default handler, recorded by
// scripts of the test, and default applications from mailcap fixtures in a
// temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_browser.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_app_records.h"

namespace {

QelDescStr text(const std::string& utf8) { return QelDescStr(wxString::FromUTF8(utf8), QelEncoding::utf16); }
std::string utf8(const QelDescStr& t) { return t.to_wx_string().utf8_string(); }

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/bivane-browser-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf " + path).c_str()); }
  void write(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    std::ofstream(path + "/" + name) << content;
    ::chmod((path + "/" + name).c_str(), mode);
  }
  // The file's content once it has appeared (the launches are detached).
  std::string wait_for(const std::string& name) const {
    for (int i = 0; i < 500; ++i) {
      std::ifstream file(path + "/" + name + ".done");
      if (file) {
        std::ifstream out(path + "/" + name);
        std::stringstream text;
        text << out.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(never written)";
  }
};

// A script writing each argument on a line of its own into `out`.
std::string recorder(const std::string& out) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\ntouch '" + out + ".done'\n";
}

struct RecordingInterface : VqUserInterface {
  std::vector<wxString> lines;
  void log_text(int32_t, const wxString& message, const wxString&, const wxDateTime&) override {
    lines.push_back(message);
  }
};

}  // namespace

TEST(Browser, TemplatesGetRawArgumentsAndTheDefaultIsXdgOpen) {
  TempFolder folder;
  folder.write("record", recorder(folder.path + "/args"), 0700);
  SQxBivaneEnvironmentOptions environment;
  environment.localbrowser_command = text("'" + folder.path + "/record' \"$(input)\" url=$(inputurl) plain");
  const std::string url = "file:///tmp/a%20b/it's \"x\".html";
  ASSERT_TRUE(open_in_browser(environment, text(url), true, nullptr));
  EXPECT_EQ(folder.wait_for("args"), "/tmp/a b/it's \"x\".html\nurl=" + url + "\nplain\n");

  // A template without placeholders starts as it stands.
  ::unlink((folder.path + "/args.done").c_str());
  environment.htmlbrowser_command = text(folder.path + "/record --new-window");
  ASSERT_TRUE(open_in_browser(environment, text("https://example.org/?q=$(input)"), false, nullptr));
  EXPECT_EQ(folder.wait_for("args"), "--new-window\n");

  // Empty templates: xdg-open first on PATH records the text (the path
  // when local, the unchanged URL otherwise).
  folder.write("xdg-open", recorder(folder.path + "/default"), 0700);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (folder.path + ":" + saved).c_str(), 1);
  environment = SQxBivaneEnvironmentOptions();
  ASSERT_TRUE(open_in_browser(environment, text("https://example.org/a%20b"), false, nullptr));
  EXPECT_EQ(folder.wait_for("default"), "https://example.org/a%20b\n");
  ::unlink((folder.path + "/default.done").c_str());
  ASSERT_TRUE(open_in_browser(environment, text("file:///tmp/x%20y.html"), true, nullptr));
  EXPECT_EQ(folder.wait_for("default"), "/tmp/x y.html\n");
  ::unlink((folder.path + "/default.done").c_str());
  EXPECT_TRUE(launch_default_browser(text("https://example.org/")));
  EXPECT_EQ(folder.wait_for("default"), "https://example.org/\n");
  setenv("PATH", saved.c_str(), 1);

  // A template that does not start, or that needs a shell, is reported
  // with the address.
  RecordingInterface ui;
  environment.htmlbrowser_command = text(folder.path + "/missing $(inputurl)");
  EXPECT_FALSE(open_in_browser(environment, text("https://example.org/page"), false, &ui));
  environment.htmlbrowser_command = text(folder.path + "/record $(inputurl) | cat");
  EXPECT_FALSE(open_in_browser(environment, text("https://example.org/page"), false, &ui));
  ASSERT_EQ(ui.lines.size(), 2u);
  for (const wxString& line : ui.lines)
    EXPECT_EQ(line.utf8_string(), "Could not find or launch a default browser: https://example.org/page");
}

TEST(Browser, ShouldOpenInBrowser) {
  struct Case {
    const char* url;
    const char* mime;
    bool want;
  } cases[] = {
      {"file:///tmp/a.html", "", false}, {"https://x/a", "", true},     {"ftp://x/a", "", true},
      {"/tmp/a.html", "", false},        {"/tmp/a.html", "text/html", true}, {"/tmp/a.xml", "text/xml", true},
      {"/tmp/a.html", "TEXT/HTML", false}, {"FILE://x", "", true},    {"a://b://c", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(should_open_in_browser(text(c.url), text(c.mime)), c.want) << c.url << c.mime;
}

TEST(Browser, DefaultApplicationsFromMailcap) {
  TempFolder home;
  home.write(".mime.types", "application/x-bivtest bivt\napplication/x-bivopen bivo\n");
  home.write(".mailcap",
             "application/x-bivtest; bivview %s; edit=bivedit '%s' --flag\n"
             "application/x-bivopen; bivview2 --in=%s\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path.c_str(), 1);
  QelDescStr command;
  ASSERT_EQ(find_default_application_command(text("/tmp/my file \"1\".bivt"), text("edit;open"), QelDescStr(), command),
            QEL_OK);
  EXPECT_EQ(utf8(command), "\"bivedit\" \"/tmp/my file \\\"1\\\".bivt\" \"--flag\"");
  std::vector<std::string> args = split_unix_command_line(command.to_wx_string());
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "/tmp/my file \"1\".bivt");
  // Without an edit command, the open one; the verbs ignore case.
  ASSERT_EQ(find_default_application_command(text("/tmp/b.bivo"), text("EDIT;Open"), QelDescStr(), command), QEL_OK);
  EXPECT_EQ(utf8(command), "\"bivview2\" \"--in=/tmp/b.bivo\"");
  // By MIME type.
  ASSERT_EQ(find_default_application_command(text("/tmp/c"), text("open"), text("application/x-bivtest"), command),
            QEL_OK);
  EXPECT_EQ(utf8(command), "\"bivview\" \"/tmp/c\"");
  // Unknown extension and unknown type: 1111 with their texts.
  EXPECT_EQ(find_default_application_command(text("/tmp/d.bivunknown"), text("open"), QelDescStr(), command),
            QEL_ERR_MIME_TYPE);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "No default application can open bivunknown extension");
  EXPECT_EQ(find_default_application_command(text("/tmp/d"), text("open"), text("application/x-none"), command),
            QEL_ERR_MIME_TYPE);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "No default application can open application/x-none file type");
  setenv("HOME", saved.c_str(), 1);
}

// A file name holding the mark's text is filled once; entries that need a
// shell, a terminal or text output are passed over for the next one.
TEST(Browser, MailcapEntriesThatCannotBeLaunchedSafelyArePassedOver) {
  TempFolder home;
  home.write(".mime.types", "application/x-bivsh bivs\n");
  home.write(".mailcap",
             "application/x-bivsh; sh -c 'cat %s | less'\n"
             "application/x-bivsh; /bin/bash -c 'view %s'\n"
             "application/x-bivsh; less %s; needsterminal\n"
             "application/x-bivsh; cat %s; copiousoutput\n"
             "application/x-bivsh; bivview %s | tee log\n"
             "application/x-bivsh; bivview %s\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path.c_str(), 1);
  QelDescStr command;
  ASSERT_EQ(find_default_application_command(text("/tmp/a%sb;rm x.bivs"), text("open"), QelDescStr(), command), QEL_OK);
  EXPECT_EQ(utf8(command), "\"bivview\" \"/tmp/a%sb;rm x.bivs\"");
  const std::vector<std::string> args = split_unix_command_line(command.to_wx_string());
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "/tmp/a%sb;rm x.bivs");
  setenv("HOME", saved.c_str(), 1);

  struct Case {
    std::vector<std::string> argv;
    bool shell;
  };
  const Case cases[] = {{{"sh", "-c", "x"}, true},   {{"/usr/bin/dash", "-c", "x"}, true}, {{"a", "|", "b"}, true},
                        {{"shx", "a"}, false},       {{"a", "sh"}, false},                 {{"a", "x|y"}, false},
                        {{}, false}};
  for (const Case& c : cases) EXPECT_EQ(arguments_need_shell(c.argv), c.shell) << (c.argv.empty() ? "" : c.argv[0]);
}

// Verbs go in order over both files (an edit command of a later entry wins
// over an earlier entry's open command); an entry without "%s" would read
// the file on its standard input, which a detached launch keeps on
// /dev/null, so it is passed over; a name whose only dot starts it has no
// extension.
TEST(Browser, MailcapVerbsInOrderStandardInputEntriesAndDotFiles) {
  TempFolder home;
  home.write(".mime.types", "application/x-bivverb bivv\napplication/x-bivin bivi\napplication/x-bivrc bashrc\n");
  home.write(".mailcap",
             "application/x-bivverb; bivopen %s\n"
             "application/x-bivverb; bivopen2 %s; edit=bivedit %s\n"
             "application/x-bivin; bivpager\n"
             "application/x-bivin; bivview %s\n"
             "application/x-bivrc; bivrc %s\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path.c_str(), 1);
  struct Case {
    const char* path;
    const char* verbs;
    const char* command;  // empty: 1111
  } cases[] = {
      {"/tmp/a.bivv", "edit;open", "\"bivedit\" \"/tmp/a.bivv\""},
      {"/tmp/a.bivv", "open;edit", "\"bivopen\" \"/tmp/a.bivv\""},
      {"/tmp/a.bivi", "open", "\"bivview\" \"/tmp/a.bivi\""},
      {"/tmp/x.bashrc", "open", "\"bivrc\" \"/tmp/x.bashrc\""},
      {"/home/u/.bashrc", "open", ""},
      {"/tmp/trailing.", "open", ""},
  };
  for (const Case& c : cases) {
    QelDescStr command;
    const int32_t result = find_default_application_command(text(c.path), text(c.verbs), QelDescStr(), command);
    if (*c.command) {
      EXPECT_EQ(result, QEL_OK) << c.path;
      EXPECT_EQ(utf8(command), c.command) << c.path;
    } else {
      EXPECT_EQ(result, QEL_ERR_MIME_TYPE) << c.path;
      EXPECT_EQ(utf8(QelError::get_thread_description().text), "No default application can open  extension") << c.path;
    }
  }
  setenv("HOME", saved.c_str(), 1);
}

// Run by the next test in a fresh process whose XDG data folder holds a
// desktop entry: the toolkit's database reads it on its first use.
TEST(BrowserChild, DISABLED_ToolkitDatabase) {
  QelDescStr command;
  const int32_t by_extension =
      find_default_application_command(text("/tmp/my \"file\".cpio"), text("edit;open"), QelDescStr(), command);
  std::printf("EXTENSION %d %s\n", by_extension, utf8(command).c_str());
  const int32_t by_type =
      find_default_application_command(text("/tmp/b"), text("open"), text("application/x-cpio"), command);
  std::printf("TYPE %d %s\n", by_type, utf8(command).c_str());
  std::fflush(stdout);
}

// Without a mailcap entry the toolkit's database answers (a type its
// system globs know, "application/x-cpio" for ".cpio", opened by a desktop
// entry of the user's XDG data folder); its quoted "%s" becomes the raw
// name inside one argument.
TEST(Browser, TheToolkitsDatabaseAfterTheMailcapFiles) {
  if (std::system("grep -q '^application/x-cpio:\\*\\.cpio$' /usr/share/mime/globs 2>/dev/null") != 0)
    GTEST_SKIP() << "the system's MIME globs do not know .cpio";
  TempFolder home;
  ::mkdir((home.path + "/share").c_str(), 0700);
  ::mkdir((home.path + "/share/applications").c_str(), 0700);
  home.write("share/applications/bivcpio.desktop",
             "[Desktop Entry]\nType=Application\nName=Biv\nExec=bivcpioview --from=%f\nMimeType=application/x-cpio;\n");
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string command = "HOME='" + home.path + "' XDG_DATA_HOME='" + home.path + "/share' XDG_DATA_DIRS=/nowhere '" +
                              exe + "' --gtest_also_run_disabled_tests --gtest_filter=BrowserChild.DISABLED_ToolkitDatabase 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << out;
  }
  EXPECT_NE(out.find("EXTENSION 0 \"bivcpioview\" \"--from=/tmp/my \\\"file\\\".cpio\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TYPE 0 \"bivcpioview\" \"--from=/tmp/b\"\n"), std::string::npos) << out;
}

// A browser address whose escapes make no file name fails with the address
// logged, never a truncated path counted as success.
TEST(Browser, EscapesThatMakeNoPathFail) {
  TempFolder folder;
  folder.write("record", recorder(folder.path + "/args"), 0700);
  SQxBivaneEnvironmentOptions environment;
  environment.localbrowser_command = text("'" + folder.path + "/record' \"$(input)\"");
  RecordingInterface ui;
  for (const char* url : {"file:///tmp/a%00b.html", "file:///tmp/%FF.html"}) {
    EXPECT_FALSE(open_in_browser(environment, text(url), true, &ui)) << url;
  }
  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0].utf8_string(), "Could not find or launch a default browser: file:///tmp/a%00b.html");
  // A web page's address goes as it is: only a path needs decoding.
  environment.htmlbrowser_command = text("'" + folder.path + "/record' $(inputurl)");
  ASSERT_TRUE(open_in_browser(environment, text("https://example.org/a%00b"), false, &ui));
  EXPECT_EQ(folder.wait_for("args"), "https://example.org/a%00b\n");
  // Escaped UTF-8 is decoded.
  ::unlink((folder.path + "/args.done").c_str());
  ASSERT_TRUE(open_in_browser(environment,
                              text("file:///tmp/caf%C3%A9.html"), true, &ui));
  EXPECT_EQ(folder.wait_for("args"), "/tmp/caf\xc3\xa9.html\n");
}
