// The main program run as a process: without a display (DISPLAY and
// WAYLAND_DISPLAY unset) and on a virtual display, where nothing has
// registered a GUI. The sanitizer build's leak checker judges its clean-up:
// a leak would change the exit code. Each run keeps its settings in a home
// of the test run's own: the user's settings file, which other runs of the
// program may be rewriting, would add its warnings to what the run says.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_command_line.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program with the arguments (already quoted for the shell), without a
// display, or under xvfb-run.
ProgramRun run_program(const std::string& arguments, bool virtual_display = false) {
  const std::string folder = ::testing::TempDir();
  const std::string out = folder + "/bivane_out";
  const std::string err = folder + "/bivane_err";
  const std::string program = BIVANE_PROGRAM_DIR "/bivane";
  const std::string home = folder + "/bivane_home";
  std::filesystem::create_directories(home);
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME=" + home +
                        " LSAN_OPTIONS=print_suppressions=0 ";
  if (virtual_display) command += "xvfb-run -a ";
  command += program + " " + arguments + " </dev/null >" + out + " 2>" + err;
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

std::string usage() { return read_file(BIVANE_SOURCE_DIR "/tests/app/bivane_help.txt"); }

}  // namespace

TEST(BivaneProgram, VersionEndsAtOnceWithoutAWord) {
  const ProgramRun run = run_program("--version");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(BivaneProgram, HelpPrintsTheUsageOnStandardErrorOnly) {
  for (const char* request : {"--help", "-H"}) {
    const ProgramRun run = run_program(request);
    EXPECT_EQ(run.status, 255) << request;
    EXPECT_EQ(run.out, "") << request;
    EXPECT_EQ(run.err, usage()) << request;
  }
}

TEST(BivaneProgram, RefusedLinesNameTheFaultThenShowTheUsage) {
  struct Case {
    const char* arguments;
    const char* fault;
  };
  for (const Case& c : {Case{"-z", "Unknown option 'z'\n"}, Case{"-Q", "Unknown option 'Q'\n"},
                        Case{"--threads=many", "'many' is not a correct numeric value for option 'threads'.\n"}}) {
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_EQ(run.status, 255) << c.arguments;
    EXPECT_EQ(run.err, c.fault + usage()) << c.arguments;
  }
}

TEST(BivaneProgram, AnInteractiveRunWithoutADisplayFails) {
  const std::string a = ::testing::TempDir() + "/bivane_a.txt";
  const std::string b = ::testing::TempDir() + "/bivane_b.txt";
  std::ofstream(a) << "one\n";
  std::ofstream(b) << "two\n";
  // A slash introduces no switch: an absolute path is a file parameter.
  for (const std::string& arguments : {a + " " + b, std::string(), a}) {
    const ProgramRun run = run_program(arguments);
    EXPECT_EQ(run.status, 255) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    EXPECT_EQ(run.err, "cannot open a window: no display (DISPLAY is not set)\n") << arguments;
  }
}

// The decision main makes before the toolkit starts.
TEST(BivaneCommandLine, RunsThatNeverNeedAWindow) {
  struct Case {
    std::vector<const char*> arguments;
    bool windowless;
  };
  const Case cases[] = {
      {{}, false},
      {{"a", "b"}, false},
      {{"-q", "a", "b"}, true},
      {{"--quiet"}, true},
      {{"--version"}, true},
      {{"-H"}, true},
      {{"-z"}, true},              // refused
      {{"--threads", "x"}, true},  // refused: not a number
      {{"-X", "xml"}, true},
      {{"--export", "html"}, true},
      {{"-X", "unixpatch"}, true},
      {{"-X", "none"}, false},
      {{"--normal"}, true},
      {{"-c"}, true},
      {{"-u"}, true},
      {{"-C", "5"}, true},
      {{"--unified", "2"}, true},
      {{"-S", "report.xsl"}, true},
      {{"-x", "xml"}, false},  // the sub-report format alone exports nothing
      {{"-O", "out.txt"}, false},
      {{"-o", "result.txt"}, false},
      {{"-l", "--sip"}, false},
      {{"-Q"}, true},  // short names are case-sensitive: refused
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    std::string joined;
    argv.push_back(const_cast<char*>("bivane"));
    for (const char* a : c.arguments) {
      argv.push_back(const_cast<char*>(a));
      joined += std::string(a) + " ";
    }
    argv.push_back(nullptr);
    EXPECT_EQ(qx_command_line_is_windowless(static_cast<int>(argv.size() - 1), argv.data()), c.windowless) << joined;
  }
}

TEST(BivaneCommandLine, TheTableHasItsEntriesInOrder) {
  const wxCmdLineEntryDesc* table = qx_command_line_table();
  size_t count = 0;
  while (table[count].kind != wxCMD_LINE_NONE) ++count;
  ASSERT_EQ(count, kQxCommandLineEntryCount);
  EXPECT_STREQ(table[0].longName, "help");
  EXPECT_EQ(table[0].flags & wxCMD_LINE_OPTION_HELP, wxCMD_LINE_OPTION_HELP);
  EXPECT_EQ(table[count - 1].kind, wxCMD_LINE_PARAM);
  EXPECT_EQ(table[count - 1].flags, wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
  EXPECT_STREQ(table[count - 2].longName, "app-settings-file-read-only");
}
