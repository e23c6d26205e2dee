#pragma once
// The crash report, in two halves.
//
// The crashing process: `qx_install_crash_handler` (start-up) installs a
// handler of SIGSEGV, SIGBUS, SIGFPE and SIGILL on an alternate stack.
// The handler is async-signal-safe only (no allocation, no lock, no wx):
// it sets the crash flag, writes a record ("crash-record-<pid>" in the
// local settings folder: signal, fault address, second, backtrace), forks
// and executes /proc/self/exe again with BIVANE_CRASH_CHILD naming the
// record, the preview flag and the application name, waits for that
// child, and dies of its signal (default action, raised again). Every
// path, vector and text it uses is built beforehand.
//
// The report child: `qx_run_crash_child`, the first thing `main` does,
// sees BIVANE_CRASH_CHILD and runs `fnHandleFatalExceptionReport` with the
// record as the report's context file, within 30 seconds (alarm): the zip
// of the toolkit's debug report copied, never over an existing file, to
// "<desktop>/<application name>-crash-report-<N>.zip", N drawn by rand()
// after srand(recorded second), so two crashes of one second aim at one
// name. The record is deleted after its report. A record left behind (no
// child could be started) becomes a report at the next start-up.
//
// Sanitizer builds keep their own handlers unless BIVANE_CRASH_REPORT=1.
//
// The report itself is the toolkit's debug report (qa), which only the GUI
// build links (app_crash_report_gui.cpp, app/app_debug_report.h). The
// windowless build (app_batch) has every report made by the GUI program's
// report child (app_crash_report_console.cpp): its main hands a report
// child over to the GUI program, and a record left behind or a fatal
// exception is reported by a child of the GUI program it waits for.
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

class wxDebugReport;

// The name of the environment variable of the report child, and the
// separator of its fields (record, preview flag, application name).
inline constexpr char kCrashChildVariable[] = "BIVANE_CRASH_CHILD";
inline constexpr char kCrashChildSeparator = '\x1f';

// Installs the handler (unless a sanitizer build without
// BIVANE_CRASH_REPORT=1): the record goes into `record_folder` (made when
// missing); the child gets the preview flag and the application name.
// False when it was not installed.
bool qx_install_crash_handler(const wxString& record_folder, bool preview, const wxString& application_name);
// The start-up's part (OnInit 2): unless a debugger is attached, the
// handler installed with the record in the local settings folder, then
// the records a crash left there reported. Whether it was installed.
bool qx_install_crash_report();
// Updates what the report child gets (the GUI start names the application).
void qx_set_crash_report_details(bool preview, const wxString& application_name);
bool qx_crash_handler_installed();
// The BIVANE_CRASH_CHILD entry the handler would hand its report child now
// ("BIVANE_CRASH_CHILD=" and the fields); empty while none is installed.
std::string qx_crash_child_variable();
// The process-wide crash flag, set by the handler and by OnFatalException.
bool qx_crashed();
void qx_set_crashed();

// In the report child (BIVANE_CRASH_CHILD set): makes the report and
// answers the status to end with (0); otherwise -1 and nothing happens.
// An empty record makes a report without a context file. GUI build only.
int qx_run_crash_child();
// The environment of a report child: this process's, with BIVANE_CRASH_CHILD
// naming the record, the preview flag and the application name.
std::vector<std::string> qx_crash_child_environment(const std::string& record, bool preview,
                                                    const std::string& application_name);
// Reports one record a crash left (the report renames it "<record>.taken"
// and deletes it once reported); false when another took it first or no
// report could be made.
bool qx_report_crash_record(const std::string& record, const wxString& application_name);
// The report of a fatal exception the toolkit caught: without a context
// file, with the preview when asked.
void qx_report_fatal_exception(bool preview);

// Reports, then deletes, every "crash-record-*" of the folder whose process
// is gone (an exec that failed, a child that died). The number reported.
int qx_report_left_crash_records(const wxString& record_folder);

// Steps 1-8: the report with the context, the preview when asked (through
// the hook the GUI registers; none here: no dialog), the zip, the copy to
// the desktop and the log line. `context_file`, when not empty, is added to
// the report; `seed_second` seeds the draw (-1: the current time). GUI
// build only.
void fnHandleFatalExceptionReport(bool preview, const wxString& context_file = wxString(),
                                  int64_t seed_second = -1);
// The GUI's preview of a report: true to go on. None: no preview. GUI build
// only.
using QxCrashPreview = bool (*)(wxDebugReport& report);
void qx_set_crash_preview(QxCrashPreview preview);

// The desktop folder of the user (the XDG desktop directory), else home.
wxString qx_desktop_folder();

// Raises SIGSEGV (the crash report's test hook).
[[noreturn]] void qx_provoke_crash();
