/*
 * Decides whether a run goes on in the GUI program and, if so, replaces the process with it. The
 * decision needs only the parsed command line, the display and one environment variable, so it can
 * be made before other work starts.
 */
#include "app/app_gui_program.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/app_command_line.h"
#include "app/app_crash_report.h"
#include "platform/os_services.h"
#include "platform/process.h"

namespace {

// The exit code of a run that fails before it starts.
constexpr int kStartFailure = 255;

void write_error(const std::string& text) {
  const char* bytes = text.data();
  size_t left = text.size();
  // A write may take only part of the bytes, so the rest is sent again; an error ends the loop
  // silently.
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, left);
    if (written <= 0) return;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

bool qx_run_may_need_window(const SQxParsedCommandLine& line) {
  return qx_display_available() && !line.is_windowless();
}

bool qx_run_may_need_window(int argc, char** argv) { return qx_run_may_need_window(qx_parse_command_line(argc, argv)); }

bool qx_run_belongs_to_gui_program(const SQxParsedCommandLine& line) {
  // The variable's presence alone counts, and it is tested first so that a crash child qualifies
  // even without a display.
  return std::getenv(kCrashChildVariable) != nullptr || qx_run_may_need_window(line);
}

bool qx_run_belongs_to_gui_program(int argc, char** argv) {
  return qx_run_belongs_to_gui_program(qx_parse_command_line(argc, argv));
}

std::string qx_gui_program_path() {
  std::string self;
  if (platform::executable_path(self) != 0) return kQxGuiProgramName;
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return kQxGuiProgramName;
  return self.substr(0, slash + 1) + kQxGuiProgramName;
}

int qx_continue_in_gui_program(char** argv) {
  const std::string program = qx_gui_program_path();
  // Success does not return, so what follows handles failure only.
  const int failed = platform::replace_process(program, argv);
  write_error("cannot open a window: the GUI program \"" + program + "\" does not start (" + std::strerror(failed) +
              ")\n");
  return kStartFailure;
}
