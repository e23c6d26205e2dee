// The crash report: a crash run with a temporary home whose desktop is
// named in ~/.config/user-dirs.dirs leaves the report's zip there and dies
// of its signal; the report child of the program; a record left behind
// reported at the next start.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_test.h"

namespace {

using app_script_test::read_file;
using app_script_test::shell_output;
using app_script_test::TempFolder;
using app_script_test::write_file;

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = home.path + "/Bureau";
    std::filesystem::create_directories(desktop);
    write_file(home.path + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    records = home.path + "/.local/share/bivane";
  }

  // The command run in the temporary home, without a display; its status
  // as the shell tells it (128 + the signal that ended it).
  std::string run(const std::string& command, const std::string& extra_environment = "BIVANE_CRASH_REPORT=1") {
    const std::string line = "cd " + home.path + " && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u DISPLAY -u "
                             "WAYLAND_DISPLAY HOME=" +
                             home.path + " " + extra_environment + " " + command + " >" + home.path +
                             "/out.txt 2>" + home.path + "/err.txt; echo $?";
    return shell_output(line);
  }

  std::vector<std::string> desktop_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(desktop)) names.push_back(entry.path().filename());
    return names;
  }

  // The name the report of a record of that second gets.
  static std::string report_name(long second) {
    std::srand(static_cast<unsigned>(second));
    return "bivane-crash-report-" + std::to_string(std::rand() % 32768) + ".zip";
  }

  TempFolder home;
  std::string desktop;
  std::string records;
};

TEST_F(CrashReport, CrashLeavesTheReportOnTheDesktopAndDiesOfItsSignal) {
  EXPECT_EQ(run(BIVANE_CRASH_PROBE " crash"), "139") << read_file(home.path + "/err.txt");
  const std::vector<std::string> files = desktop_files();
  ASSERT_EQ(files.size(), 1u) << read_file(home.path + "/err.txt");
  EXPECT_EQ(files[0].rfind("bivane-crash-report-", 0), 0u) << files[0];
  const std::string listing = shell_output("unzip -l " + desktop + "/" + files[0]);
  EXPECT_NE(listing.find("crash-record-"), std::string::npos) << listing;
  const std::string record = shell_output("unzip -p " + desktop + "/" + files[0] + " 'crash-record-*'");
  EXPECT_EQ(record.rfind("signal 11\naddress 0x", 0), 0u) << record;
  EXPECT_NE(record.find("\nbacktrace\n"), std::string::npos);
  EXPECT_NE(read_file(home.path + "/err.txt").find("Report generated in \"" + desktop + "/" + files[0] + "\"."),
            std::string::npos);
  // The record went with its report.
  EXPECT_TRUE(std::filesystem::is_empty(records));
}

TEST_F(CrashReport, ProgramsReportChildNeverReplacesAReportOfTheSameSecond) {
  std::filesystem::create_directories(records);
  const long second = 1700000000;
  const char separator = '\x1f';
  for (const char* content : {"first", "second"}) {
    const std::string record = records + "/crash-record-12345";
    write_file(record, std::string("signal 11\naddress 0x0\nsecond ") + std::to_string(second) + "\n" + content + "\n");
    const std::string variable = std::string("BIVANE_CRASH_CHILD='") + record + separator + "0" + separator + "bivane'";
    EXPECT_EQ(run(BIVANE_PROGRAM_DIR "/bivane", variable), "0") << read_file(home.path + "/err.txt");
    EXPECT_FALSE(std::filesystem::exists(record));
  }
  ASSERT_EQ(desktop_files(), std::vector<std::string>{report_name(second)});
  const std::string kept = shell_output("unzip -p " + desktop + "/" + report_name(second) + " 'crash-record-*'");
  EXPECT_NE(kept.find("\nfirst"), std::string::npos) << kept;
}

TEST_F(CrashReport, RecordLeftBehindIsReportedAtTheNextStart) {
  std::filesystem::create_directories(records);
  // A process identifier no process has.
  long gone = 4000000;
  while (::kill(static_cast<pid_t>(gone), 0) == 0) ++gone;
  const long second = 1600000000;
  write_file(records + "/crash-record-" + std::to_string(gone),
             "signal 7\naddress 0x10\nsecond " + std::to_string(second) + "\nbacktrace\n");
  // The program's start-up reaches the crash handler's installation before
  // its command line.
  EXPECT_EQ(run(BIVANE_PROGRAM_DIR "/bivane --version"), "255") << read_file(home.path + "/err.txt");
  ASSERT_EQ(desktop_files(), std::vector<std::string>{report_name(second)}) << read_file(home.path + "/err.txt");
  EXPECT_TRUE(std::filesystem::is_empty(records));
  // The probe's start does the same, and finds nothing more to report.
  EXPECT_EQ(run(BIVANE_CRASH_PROBE " start"), "0");
  EXPECT_EQ(desktop_files().size(), 1u);
}

TEST_F(CrashReport, SanitizerBuildsKeepTheirHandlersUnlessAsked) {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(run(BIVANE_CRASH_PROBE " start", ""), "3");
  EXPECT_TRUE(desktop_files().empty());
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

}  // namespace
