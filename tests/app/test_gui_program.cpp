// The two programs: bivane, which links no GUI library, and bivane-gui
// beside it, which bivane executes in its own place, before anything else
// happens, for a run that may need a window. The probe stands in for the GUI
// program in a folder of its own (the copy of bivane there finds it beside
// itself): it tells the arguments and environment it got.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::ProcessRun;
using program_sandbox::read_file;
using program_sandbox::Sandbox;

// The shared libraries a program names as needed (readelf -d).
std::string needed_libraries(const std::string& program) {
  return command_output("readelf -d " + shell_quoted(program) + " | grep NEEDED");
}

// A folder below the sandbox with a copy of bivane and, unless without_gui,
// the probe as its bivane-gui.
std::string programs_folder(const Sandbox& box, const std::string& name, bool without_gui) {
  const std::string folder = box.root + "/" + name;
  std::filesystem::create_directories(folder);
  const auto executable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec;
  std::filesystem::copy_file(BIVANE_PROGRAM_DIR "/bivane", folder + "/bivane");
  std::filesystem::permissions(folder + "/bivane", executable);
  if (!without_gui) {
    std::filesystem::copy_file(BIVANE_EXEC_PROBE, folder + "/bivane-gui");
    std::filesystem::permissions(folder + "/bivane-gui", executable);
  }
  return folder;
}

}  // namespace

TEST(GuiProgram, TheWindowlessProgramLinksNoGuiLibraryAndMergesWithoutADisplay) {
  const std::string batch = needed_libraries(BIVANE_PROGRAM_DIR "/bivane");
  EXPECT_NE(batch.find("libwx_baseu-3.2"), std::string::npos) << batch;
  for (const char* gui : {"libwx_gtk", "libgtk", "libgdk", "libX11", "libcairo", "libpango"})
    EXPECT_EQ(batch.find(gui), std::string::npos) << gui << "\n" << batch;
  const std::string windowed = needed_libraries(BIVANE_PROGRAM_DIR "/bivane-gui");
  EXPECT_NE(windowed.find("libwx_gtk3u_core-3.2"), std::string::npos) << windowed;

  // The sandbox's runs have no display.
  Sandbox box;
  box.put("base.txt", "one\ntwo\nthree\n");
  box.put("left.txt", "ONE\ntwo\nthree\n");
  box.put("right.txt", "one\ntwo\nTHREE\n");
  const ProcessRun merged = box.bivane("-q base.txt left.txt right.txt -o out.txt");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(box.get("out.txt"), "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(merged.out, "");
  EXPECT_EQ(merged.err, "");
}

TEST(GuiProgram, ARunThatMayNeedAWindowContinuesInTheGuiProgramBeforeAnySideEffect) {
  Sandbox box;
  const std::string folder = programs_folder(box, "programs", false);
  const std::string program = folder + "/bivane";
  const std::string probe_out = box.root + "/probe_out";
  box.put("a.txt", "one\n");
  box.put("b c.txt", "two\n");
  struct Case {
    const char* environment;
    std::string arguments;
    bool in_gui_program;
  };
  const Case cases[] = {
      {"DISPLAY=:97", "a.txt 'b c.txt' --log-to log.txt", true},
      {"WAYLAND_DISPLAY=wayland-9", "--log-to log.txt a.txt", true},
      {"DISPLAY=:97", "--log-to log.txt", true},
      // A crash's report child makes its report in the GUI program.
      {"BIVANE_CRASH_CHILD=record", "", true},
      // Runs that can never open a window stay, a display or not.
      {"DISPLAY=:97", "--version", false},
      {"DISPLAY=:97", "-q -u a.txt 'b c.txt'", false},
      {"", "a.txt 'b c.txt'", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(probe_out);
    std::filesystem::remove(box.file("log.txt"));
    const std::string label = std::string(c.environment) + " " + c.arguments;
    const ProcessRun run = box.shell("env BIVANE_PROBE_OUT=" + shell_quoted(probe_out) + " BIVANE_PROBE_MARK=kept " +
                                     c.environment + " " + shell_quoted(program) + " " + c.arguments);
    if (c.in_gui_program) {
      EXPECT_EQ(run.status, 7) << label << "\n" << run.err;
      // The arguments as given (the shell splits them alike), one a line,
      // then the environment's mark.
      const std::string words = command_output("for w in " + c.arguments + "; do printf '%s\\n' \"$w\"; done");
      EXPECT_EQ(read_file(probe_out), program + "\n" + words + "mark=kept\n") << label;
      // Nothing was opened or written before the program was replaced.
      EXPECT_FALSE(exists(box.file("log.txt"))) << label;
      EXPECT_EQ(run.out, "") << label;
      EXPECT_EQ(run.err, "") << label;
    } else {
      EXPECT_FALSE(exists(probe_out)) << label;
      EXPECT_NE(run.status, 7) << label;
    }
  }
}

TEST(GuiProgram, WithoutTheGuiProgramAWindowRunFailsWithTheReason) {
  Sandbox box;
  const std::string folder = programs_folder(box, "alone", true);
  box.put("a.txt", "one\n");
  box.put("b.txt", "two\n");
  const ProcessRun run =
      box.shell("DISPLAY=:97 " + shell_quoted(folder + "/bivane") + " --log-to log.txt a.txt b.txt -o out.txt");
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cannot open a window: the GUI program \"" + folder +
                         "/bivane-gui\" does not start (No such file or directory)\n");
  EXPECT_FALSE(exists(box.file("log.txt")));
  EXPECT_FALSE(exists(box.file("out.txt")));
  // A run without a window needs no GUI program.
  const ProcessRun quiet = box.shell("DISPLAY=:97 " + shell_quoted(folder + "/bivane") + " -q -u a.txt b.txt");
  EXPECT_EQ(quiet.status, 1) << quiet.err;
  EXPECT_NE(quiet.out.find("-one\n+two\n"), std::string::npos) << quiet.out;
}
