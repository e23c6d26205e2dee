#pragma once
// The two programs: bivane, the one users run, has no window and links no
// GUI library; bivane-gui, built beside it, is the same application over
// the GUI toolkit. A run of bivane that may need a window (a display, and a
// command line that may open one) or that is a crash's report child goes
// on in bivane-gui: the first thing bivane's main does, before any file is
// opened or written, is to execute it in its own place with the same
// arguments and environment. Every other run stays in bivane.
#include <string>

struct SQxParsedCommandLine;

// The GUI program's name, in the folder of the running program.
inline constexpr char kQxGuiProgramName[] = "bivane-gui";

// Whether the run may need a window: a display is there and the command
// line is not one that can never open a window
// (qx_command_line_is_windowless).
bool qx_run_may_need_window(int argc, char** argv);
bool qx_run_may_need_window(const SQxParsedCommandLine& line);

// Whether the windowless program hands this run to the GUI program: one
// that may need a window, or a crash's report child (BIVANE_CRASH_CHILD
// set), whose report is the GUI build's.
bool qx_run_belongs_to_gui_program(int argc, char** argv);
bool qx_run_belongs_to_gui_program(const SQxParsedCommandLine& line);

// The GUI program beside the running one (its folder from /proc/self/exe);
// just the name when that folder cannot be read.
std::string qx_gui_program_path();

// Replaces the process by the GUI program with these arguments (argv[0]
// kept) and the same environment. Returns only when that fails, after the
// reason on standard error: the exit code to end with, 255.
int qx_continue_in_gui_program(char** argv);
