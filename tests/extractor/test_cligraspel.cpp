// cligraspel's command line, messages and exit codes, run as a process.
#include <gtest/gtest.h>

#include <string>

#include "extractor_runs.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::python;
using extractor_test::ProcessRun;
using extractor_test::Sandbox;

class Cligraspel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(python(box, "with zipfile.ZipFile('a.zip', 'w') as z: z.writestr('f.txt', 'x')\n"));
  }
  Sandbox box;
};

TEST_F(Cligraspel, CommandLineOutcomes) {
  struct Case {
    const char* arguments;
    int status;
    const char* err;  // exactly; null: checked below
  };
  const Case cases[] = {
      // The version wins over everything else and touches no file.
      {"--version -F -f folder --to out a.zip", 0, "1.2 build 10\n"},
      {"", 255, ""},
      {"-f TEXT a.zip", 255, "invalid format TEXT\n"},
      {"-q -f TEXT a.zip", 255, "invalid format TEXT\n"},
      // "zip" without its dot names no kind; ".zip" picks the archive.
      {"-A zip a.zip", 1, "a.zip not in a recognized format\nError class: The functionality is not supported\n"},
      {"-q -A zip a.zip", 1, ""},
      {"-A .zip -f folder --to out2 a.zip", 0, ""},
      // The default format, and the other names the command line accepts,
      // are not the archive's.
      {"a.zip", 1, "The functionality is not supported\n"},
      {"-f text a.zip", 1, "The functionality is not supported\n"},
      {"-f html a.zip", 1, "The functionality is not supported\n"},
      {"--format=binary a.zip", 1, "The functionality is not supported\n"},
      // Extensions are lower-cased; decorations of working copies go.
      {"-f folder --to out3 A.ZIP", 1, nullptr},
      {"x.zip.mine", 1, "The functionality is not supported\n"},
      {"old.dir/file", 1, "old.dir/file not in a recognized format\nError class: The functionality is not supported\n"},
  };
  for (const Case& c : cases) {
    const ProcessRun run = cligraspel(box, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    if (c.err) {
      EXPECT_EQ(run.err, c.err) << c.arguments;
    }
  }
  EXPECT_FALSE(program_sandbox::exists(box.file("out")));
  EXPECT_EQ(box.get("out2/f.txt"), "x");
  // A.ZIP does not exist: the archive extractor took it and said so.
  EXPECT_NE(cligraspel(box, "-f folder --to out3 A.ZIP").err.find("File system item not found"), std::string::npos);
}

TEST_F(Cligraspel, UsageForHelpAndSyntaxErrors) {
  for (const char* arguments : {"-H", "--help", "a.zip b.zip", "--nonsense a.zip", "-o"}) {
    const ProcessRun run = cligraspel(box, arguments);
    EXPECT_EQ(run.status, 255) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
    for (const char* text : {"Display usage info", "Display version info", "prevent any message",
                             "Forces creation of result file, even if already existing",
                             "Destination path of the current action", "output format, one of: text, xml",
                             "treat input as given filename would (e.g. -A .zip will force ZIP handling)",
                             "File to convert"})
      EXPECT_NE(run.err.find(text), std::string::npos) << arguments << ": " << text;
  }
}

TEST_F(Cligraspel, ArgumentWithASlashIsTheFile) {
  const ProcessRun run = cligraspel(box, "-f folder --to out " + box.file("a.zip"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(box.get("out/f.txt"), "x");
  const ProcessRun missing = cligraspel(box, "/no/such.zip -f folder --to out");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "System error (File system item not found) for item /no/such.zip\n"
                         "Error class: File system item not found\n");
}

TEST_F(Cligraspel, LinksNoGuiLibrary) {
  if (!program_sandbox::have("readelf")) GTEST_SKIP() << "no readelf";
  int status = -1;
  const std::string needed =
      command_output("readelf -d " + shell_quoted(std::string(BIVANE_PROGRAM_DIR) + "/cligraspel"), &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(needed.find("libwx_baseu"), std::string::npos);
  for (const char* library : {"_core", "gtk", "libX11", "_xrc", "_qa"})
    EXPECT_EQ(needed.find(library), std::string::npos) << library;
}

// A crash (here a signal while the open of a FIFO blocks) ends the process
// by a signal, after a line and the stack on standard error.
TEST_F(Cligraspel, FatalSignalLeavesALineAndABacktrace) {
  ASSERT_EQ(::mkfifo(box.file("pipe.zip").c_str(), 0600), 0);
  const auto started = box.start("exec cligraspel -f folder --to out pipe.zip", "crash");
  // The output folder is made just before the input is opened: from then on
  // the program's handlers are in place, however slow its start.
  for (int i = 0; i < 600 && !program_sandbox::exists(box.file("out")); ++i) ::usleep(50000);
  ::usleep(100000);
  ProcessRun run;
  ASSERT_FALSE(Sandbox::ended(started, run)) << run.err;
  // The whole group: the shell and the program it runs.
  ASSERT_EQ(::kill(-started.pid, SIGSEGV), 0);
  run = Sandbox::finish(started, 60);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's handler stands in for ours. A signal sent by kill()
  // carries the sender's pid where a fault's address would be, and the
  // sanitizer's report may itself fault on it: then the process dies by the
  // signal with the report cut short.
  EXPECT_TRUE(run.err.find("SEGV") != std::string::npos || run.status > 128) << run.status << " " << run.err;
  EXPECT_NE(run.status, 0);
#else
  EXPECT_GT(run.status, 128) << run.err;
  EXPECT_NE(run.err.find("cligraspel: fatal signal, backtrace follows\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cligraspel("), std::string::npos) << run.err;
#endif
  EXPECT_EQ(run.out, "");
}

}  // namespace
