// The crash report: a crash leaves the report's zip on the desktop named in
// ~/.config/user-dirs.dirs of a temporary home and dies of its signal, from
// the probe and from the program's own script method; the report child of
// the program; two crashes of one second; a record left behind reported at
// the next start.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_sandbox.h"

namespace {

using namespace program_sandbox;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

constexpr int kDiedOfSegv = 128 + SIGSEGV;
constexpr char kProvokeCrash[] = "bivane -q --script-text 'Application.provoque_crash()'";

class CrashReport : public ::testing::Test {
 protected:
  // The command in the sandbox, the crash report asked for.
  ProcessRun run(const std::string& command, const std::string& extra_environment = "BIVANE_CRASH_REPORT=1") const {
    return box.shell(extra_environment + " " + command);
  }

  std::vector<std::string> desktop_files() const { return box.desktop_files(); }
  std::string desktop_path(const std::string& name) const { return box.desktop + "/" + name; }
  std::string listing(const std::string& name) const {
    return box.shell("unzip -l " + shell_quoted(desktop_path(name))).out;
  }
  std::string record_in(const std::string& name) const {
    return box.shell("unzip -p " + shell_quoted(desktop_path(name)) + " 'crash-record-*'").out;
  }
  void clear_desktop() const {
    for (const std::string& name : desktop_files()) std::filesystem::remove(desktop_path(name));
  }

  // The name the report of a record of that second gets.
  static std::string report_name(long second) {
    std::srand(static_cast<unsigned>(second));
    return "bivane-crash-report-" + std::to_string(std::rand() % 32768) + ".zip";
  }

  // The one report on the desktop, its record listed and gone from the
  // records' folder, the log line naming it; its name.
  std::string expect_one_report(const ProcessRun& crashed) const {
    const std::vector<std::string> files = desktop_files();
    EXPECT_EQ(files.size(), 1u) << crashed.err;
    if (files.size() != 1) return std::string();
    EXPECT_EQ(files[0].rfind("bivane-crash-report-", 0), 0u) << files[0];
    EXPECT_NE(listing(files[0]).find("crash-record-"), std::string::npos) << listing(files[0]);
    EXPECT_NE(crashed.err.find("Report generated in \"" + desktop_path(files[0]) + "\"."), std::string::npos)
        << crashed.err;
    EXPECT_TRUE(!exists(box.records) || std::filesystem::is_empty(box.records));
    return files[0];
  }

  Sandbox box;
};

TEST_F(CrashReport, CrashLeavesTheReportOnTheDesktopAndDiesOfItsSignal) {
  const ProcessRun crashed = run(BIVANE_CRASH_PROBE " crash");
  EXPECT_EQ(crashed.status, kDiedOfSegv) << crashed.err;
  const std::string name = expect_one_report(crashed);
  const std::string record = record_in(name);
  EXPECT_EQ(record.rfind("signal 11\naddress 0x", 0), 0u) << record;
  EXPECT_NE(record.find("\nbacktrace\n"), std::string::npos);
}

// The script method crashes the program itself; a quiet run shows no
// preview, on a display or without one, and writes the archive at once.
TEST_F(CrashReport, ScriptCrashOfTheProgramLeavesItsReport) {
  struct Case {
    const char* name;
    const char* prefix;
  };
  for (const Case& c : {Case{"no display", ""}, Case{"a display", "xvfb-run -a "}}) {
    if (*c.prefix && !have("xvfb-run")) continue;
    clear_desktop();
    const ProcessRun crashed = run(std::string(c.prefix) + kProvokeCrash);
    EXPECT_EQ(crashed.status, kDiedOfSegv) << c.name << "\n" << crashed.err;
    const std::string name = expect_one_report(crashed);
    EXPECT_EQ(record_in(name).rfind("signal 11\n", 0), 0u) << c.name;
  }
}

TEST_F(CrashReport, ProgramsReportChildNeverReplacesAReportOfTheSameSecond) {
  std::filesystem::create_directories(box.records);
  const long second = 1700000000;
  const char separator = '\x1f';
  for (const char* content : {"first", "second"}) {
    const std::string record = box.records + "/crash-record-12345";
    write_file(record, std::string("signal 11\naddress 0x0\nsecond ") + std::to_string(second) + "\n" + content + "\n");
    const std::string variable = std::string("BIVANE_CRASH_CHILD='") + record + separator + "0" + separator + "bivane'";
    const ProcessRun child = run(BIVANE_PROGRAM_DIR "/bivane", variable);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_FALSE(exists(record));
  }
  ASSERT_EQ(desktop_files(), std::vector<std::string>{report_name(second)});
  const std::string kept = record_in(report_name(second));
  EXPECT_NE(kept.find("\nfirst"), std::string::npos) << kept;
}

// Two programs crash in the same second: their reports aim at one name, the
// one copied first stays as it was and the other's copy is refused. Both
// wait, through a child of their own, for the go the test gives just after a
// second begins; a run whose crashes still fell in two seconds is tried
// again.
TEST_F(CrashReport, TwoCrashesInOneSecondLeaveTheFirstReportAsItWas) {
  bool same_second = false;
  for (int attempt = 0; attempt < 3 && !same_second; ++attempt) {
    clear_desktop();
    std::filesystem::remove(box.file("go"));
    std::vector<Sandbox::Started> started;
    for (const char* tag : {"one", "two"}) {
      const std::string script = std::string("System.Process.launch(\"sh -c 'touch ready-") + tag +
                                 "; while [ ! -e go ]; do sleep 0.01; done'\"); Application.provoque_crash()";
      started.push_back(box.start("BIVANE_CRASH_REPORT=1 bivane -q --script-text " + shell_quoted(script), tag));
    }
    for (int i = 0; i < 30000 && !(exists(box.file("ready-one")) && exists(box.file("ready-two"))); ++i)
      ::usleep(10000);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long pause = 1000000000L - now.tv_nsec + 20000000L;
    const timespec until_next_second{pause / 1000000000L, pause % 1000000000L};
    ::nanosleep(&until_next_second, nullptr);
    write_file(box.file("go"), "");
    // The report as it was when the first program ended, its own copy (or
    // the other's refusal of it) done.
    std::vector<ProcessRun> runs(2);
    std::vector<bool> ended(2, false);
    std::string first_snapshot;
    for (int wait = 0; !(ended[0] && ended[1]); ++wait) {
      if (wait == 30000) {
        // Five minutes: stopped, and failed.
        for (size_t i = 0; i < 2; ++i)
          if (!ended[i]) runs[i] = Sandbox::finish(started[i], 0);
        break;
      }
      for (size_t i = 0; i < 2; ++i) {
        if (ended[i] || !Sandbox::ended(started[i], runs[i])) continue;
        ended[i] = true;
        if (!ended[1 - i] && desktop_files().size() == 1) {
          const std::string copy = box.root + "/snapshot.zip";
          std::filesystem::copy_file(desktop_path(desktop_files()[0]), copy,
                                     std::filesystem::copy_options::overwrite_existing);
          // A report still being copied by the other is no snapshot.
          if (box.shell("unzip -tq " + shell_quoted(copy)).status == 0) first_snapshot = read_file(copy);
        }
      }
      ::usleep(10000);
    }
    for (const ProcessRun& r : runs) EXPECT_EQ(r.status, kDiedOfSegv) << r.err;
    const std::vector<std::string> files = desktop_files();
    if (files.size() != 1) continue;
    same_second = true;
    const std::string path = desktop_path(files[0]);
    EXPECT_EQ(box.shell("unzip -tq " + shell_quoted(path)).status, 0);
    EXPECT_NE(listing(files[0]).find("crash-record-"), std::string::npos);
    if (!first_snapshot.empty()) {
      EXPECT_EQ(read_file(path), first_snapshot);
    }
    // Both aimed at that name; one of them was refused it.
    int refused = 0;
    for (const ProcessRun& r : runs) {
      EXPECT_NE(r.err.find("Report generated in \"" + path + "\"."), std::string::npos) << r.err;
      // The refused copy names the file once more, in the toolkit's error.
      if (occurrences(r.err, path) > 1) ++refused;
    }
    EXPECT_EQ(refused, 1) << runs[0].err << runs[1].err;
  }
  EXPECT_TRUE(same_second) << "the two crashes never fell in one second";
}

TEST_F(CrashReport, RecordLeftBehindIsReportedAtTheNextStart) {
  std::filesystem::create_directories(box.records);
  // A process identifier no process has.
  long gone = 4000000;
  while (::kill(static_cast<pid_t>(gone), 0) == 0) ++gone;
  const long second = 1600000000;
  write_file(box.records + "/crash-record-" + std::to_string(gone),
             "signal 7\naddress 0x10\nsecond " + std::to_string(second) + "\nbacktrace\n");
  // The program's start-up reaches the crash handler's installation before
  // its command line.
  const ProcessRun version = run(BIVANE_PROGRAM_DIR "/bivane --version");
  EXPECT_EQ(version.status, 255) << version.err;
  ASSERT_EQ(desktop_files(), std::vector<std::string>{report_name(second)}) << version.err;
  EXPECT_TRUE(std::filesystem::is_empty(box.records));
  // The probe's start does the same, and finds nothing more to report.
  EXPECT_EQ(run(BIVANE_CRASH_PROBE " start").status, 0);
  EXPECT_EQ(desktop_files().size(), 1u);
}

// A crash whose report child cannot be made (no process more for its user:
// nobody, limited to one) leaves its record; the next start of the program
// makes the report of it.
TEST_F(CrashReport, CrashWithoutItsReportChildIsReportedAtTheNextStart) {
  if (::geteuid() != 0 || !have("setpriv") || !have("prlimit")) GTEST_SKIP() << "needs root, setpriv and prlimit";
  std::filesystem::create_directories(box.records);
  ASSERT_EQ(box.shell("chown -R 65534:65534 " + shell_quoted(box.root)).status, 0);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const ProcessRun crashed = run(as_nobody + "prlimit --nproc=1 " + kProvokeCrash);
  if (crashed.status == 126 || crashed.status == 127) GTEST_SKIP() << "nobody cannot run the program here";
  EXPECT_EQ(crashed.status, kDiedOfSegv) << crashed.err;
  EXPECT_TRUE(desktop_files().empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(box.records)) left.push_back(entry.path().filename());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("crash-record-", 0), 0u) << left[0];
  const std::string record = read_file(box.records + "/" + left[0]);
  EXPECT_EQ(record.rfind("signal 11\n", 0), 0u) << record;

  const ProcessRun next = run(as_nobody + "bivane -q --script-text 'exit(0)'");
  EXPECT_EQ(next.status, 0) << next.err;
  const std::string name = expect_one_report(next);
  EXPECT_EQ(record_in(name), record);
}

TEST_F(CrashReport, SanitizerBuildsKeepTheirHandlersUnlessAsked) {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(run(BIVANE_CRASH_PROBE " start", "").status, 3);
  EXPECT_TRUE(desktop_files().empty());
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

}  // namespace
