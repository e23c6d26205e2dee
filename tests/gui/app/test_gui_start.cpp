// The application's GUI start, through the GUI program with a stand-in
// main frame (tools/gui_start_probe.cpp) on this test's display: the frame
// shown with the prepared document and the tip of the day (unless the
// settings turned it off), the exit code 0
// for a comparison and 1 for a merge closed without saving, the window-event
// hook fed, the clipboard's text hooks installed, and a start without the
// resource archive that shows no window and ends with 255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "gui/app/gui_start.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

class GuiStart : public GuiTest {};

const std::string kProbe = BIVANE_PROGRAM_DIR "/gui_start_probe";

// The probe closes its frame (after cancelling a modal dialog) 300 ms after
// showing it.
// A home folder given makes the child's settings its own.
gui_test::ChildRun run_probe(const std::string& program, const std::vector<std::string>& arguments,
                             bool event_hook = false, const std::string& home = std::string(),
                             const char* help = nullptr) {
  ::setenv("BIVANE_PROBE_CLOSE_MS", "300", 1);
  if (event_hook) ::setenv("BIVANE_PROBE_EVENT_HOOK", "1", 1);
  if (help) ::setenv("BIVANE_PROBE_HELP", help, 1);
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  if (!home.empty()) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  gui_test::Child child(argv, std::string());
  ::setenv("HOME", kept_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  gui_test::ChildRun run = child.finish(gui_test::scaled_ms(60000));
  ::unsetenv("BIVANE_PROBE_CLOSE_MS");
  ::unsetenv("BIVANE_PROBE_EVENT_HOOK");
  ::unsetenv("BIVANE_PROBE_HELP");
  return run;
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = gui_test::output_folder() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST_F(GuiStart, AComparisonShowsTheFrameAndEndsWithZeroAMergeWithOne) {
  const std::string a = write_file("start-a.txt", "one\ntwo\n");
  const std::string b = write_file("start-b.txt", "one\nthree\n");
  const gui_test::ChildRun diff = run_probe(kProbe, {"--mode", "diff2", a, b}, true);
  ASSERT_TRUE(diff.exited) << diff.err;
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("frame shown: 1 documents"), std::string::npos) << diff.out;
  // A runnable queued for the main thread runs at the loop's idle time.
  EXPECT_NE(diff.out.find("runnable ran on the main thread"), std::string::npos) << diff.out;
  // Without a start-up script the tip of the day shows (the settings are new).
  EXPECT_NE(diff.out.find("closed dialog: Tip of the Day"), std::string::npos) << diff.out;
  // The hook saw window creations and the filtered events.
  long created = 0;
  long filtered = 0;
  const size_t at = diff.out.find("created ");
  ASSERT_NE(at, std::string::npos) << diff.out;
  ASSERT_EQ(std::sscanf(diff.out.c_str() + at, "created %ld filtered %ld", &created, &filtered), 2);
  EXPECT_GT(created, 0);
  EXPECT_GT(filtered, 0);
  // A merge left without saving ends with 1; with a start-up script the
  // tip is skipped.
  const std::string out = gui_test::output_folder() + "/start-out.txt";
  const gui_test::ChildRun merge = run_probe(kProbe, {"--mode", "merge2", a, b, "-o", out, "--script-text", "1;"});
  ASSERT_TRUE(merge.exited) << merge.err;
  EXPECT_EQ(merge.status, 1) << merge.err;
  EXPECT_NE(merge.out.find("frame shown: 1 documents"), std::string::npos) << merge.out;
  EXPECT_EQ(merge.out.find("Tip of the Day"), std::string::npos) << merge.out;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(GuiStart, WithoutTheResourceArchiveNoWindowShowsAndTheStartFails) {
  const std::string folder = gui_test::output_folder() + "/without-ui-zip";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The program and its data files, all but ui.zip.
  for (const auto& entry : std::filesystem::directory_iterator(BIVANE_PROGRAM_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "ui.zip" || name == "bivane" || name == "bivane-gui") continue;
    std::filesystem::copy(entry.path(), folder + "/" + name, std::filesystem::copy_options::recursive);
  }
  const std::string a = write_file("bare-a.txt", "x\n");
  const std::string b = write_file("bare-b.txt", "y\n");
  const gui_test::ChildRun run = run_probe(folder + "/gui_start_probe", {"--mode", "diff2", a, b});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out.find("frame shown"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("cannot open the resource archive"), std::string::npos) << run.err;
}

TEST_F(GuiStart, TheHelpWindowsSizeIsSavedInTheSettingsAndRestoredByTheNextRun) {
  const std::string home = gui_test::output_folder() + "/help-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config");
  const std::string a = write_file("help-a.txt", "x\n");
  const std::string b = write_file("help-b.txt", "y\n");
  const gui_test::ChildRun first = run_probe(kProbe, {"--mode", "diff2", a, b}, false, home, "700x520");
  ASSERT_TRUE(first.exited) << first.err;
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_NE(first.out.find("help frame "), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("help frame 700x520"), std::string::npos) << first.out;  // not the size yet
  const gui_test::ChildRun next = run_probe(kProbe, {"--mode", "diff2", a, b}, false, home, "keep");
  ASSERT_TRUE(next.exited) << next.err;
  EXPECT_NE(next.out.find("help frame 700x520"), std::string::npos) << next.out;
}

TEST_F(GuiStart, TheTipOfTheDayFollowsItsOption) {
  // A first start shows it and writes the settings; with the option turned
  // off in them the next start does not, and keeps it off.
  const std::string home = gui_test::output_folder() + "/tip-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config");
  const std::string a = write_file("tip-a.txt", "x\n");
  const std::string b = write_file("tip-b.txt", "y\n");
  const gui_test::ChildRun first = run_probe(kProbe, {"--mode", "diff2", a, b}, false, home);
  ASSERT_TRUE(first.exited) << first.err;
  EXPECT_NE(first.out.find("closed dialog: Tip of the Day"), std::string::npos) << first.out;
  const std::string settings = home + "/.config/bivane/bivaneconfig.9.xml";
  const auto read = [&] {
    std::ifstream in(settings, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string text = read();
  const size_t options = text.find("<app_options ");
  ASSERT_NE(options, std::string::npos) << text;
  ASSERT_EQ(text.find("show_tip="), std::string::npos) << "the default is left out";
  text.insert(options + 13, "show_tip=\"no\" ");
  std::ofstream(settings, std::ios::binary) << text;
  const gui_test::ChildRun next = run_probe(kProbe, {"--mode", "diff2", a, b}, false, home);
  ASSERT_TRUE(next.exited) << next.err;
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("frame shown: 1 documents"), std::string::npos) << next.out;
  EXPECT_EQ(next.out.find("Tip of the Day"), std::string::npos) << next.out;
  EXPECT_NE(read().find("show_tip=\"no\""), std::string::npos);
}

TEST_F(GuiStart, TheTemporaryEventLoopExistsOnlyWhereNoneIsActive) {
  wxEventLoopBase* const before = wxEventLoopBase::GetActive();
  if (before) GTEST_SKIP() << "the harness runs inside an active loop";
  {
    TemporaryEventLoop loop;
    EXPECT_TRUE(loop.made());
    EXPECT_NE(wxEventLoopBase::GetActive(), nullptr);
    TemporaryEventLoop nested;  // one is active now: nothing made
    EXPECT_FALSE(nested.made());
    bool made_off_main = true;
    std::thread([&] { made_off_main = TemporaryEventLoop().made(); }).join();
    EXPECT_FALSE(made_off_main);
  }
  EXPECT_EQ(wxEventLoopBase::GetActive(), nullptr);
}

TEST_F(GuiStart, TheStartInstallsTheClipboardTextHooks) {
  // Without them a copied text or an imported patch would find no
  // clipboard: the write fails with the hooks' missing-writer code.
  const std::string a = write_file("clip-a.txt", "one\n");
  ::setenv("BIVANE_PROBE_CLIPBOARD", "patch \xc3\xa9 text", 1);
  const gui_test::ChildRun run = run_probe(kProbe, {"--mode", "diff2", a, a, "--script-text", "1;"});
  ::unsetenv("BIVANE_PROBE_CLIPBOARD");
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_NE(run.out.find("clipboard: patch \xc3\xa9 text\n"), std::string::npos) << run.out;
}
