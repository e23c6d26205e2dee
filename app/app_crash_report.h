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
#include <csignal>
#include <cstdint>

#include <wx/debugrpt.h>
#include <wx/string.h>

// The report class of the program.
class VqDebugReport : public wxDebugReportCompress {
 public:
  VqDebugReport() = default;
};

// The name of the environment variable of the report child.
inline constexpr char kCrashChildVariable[] = "BIVANE_CRASH_CHILD";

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
// The process-wide crash flag, set by the handler and by OnFatalException.
bool qx_crashed();
void qx_set_crashed();

// In the report child (BIVANE_CRASH_CHILD set): makes the report and
// answers the status to end with (0); otherwise -1 and nothing happens.
int qx_run_crash_child();

// Reports, then deletes, every "crash-record-*" of the folder whose process
// is gone (an exec that failed, a child that died). The number reported.
int qx_report_left_crash_records(const wxString& record_folder);

// Steps 1-8: the report with the context, the preview when asked (through
// the hook the GUI registers; none here: no dialog), the zip, the copy to
// the desktop and the log line. `context_file`, when not empty, is added to
// the report; `seed_second` seeds the draw (-1: the current time).
void fnHandleFatalExceptionReport(bool preview, const wxString& context_file = wxString(),
                                  int64_t seed_second = -1);
// The GUI's preview of a report: true to go on. None: no preview.
using QxCrashPreview = bool (*)(wxDebugReport& report);
void qx_set_crash_preview(QxCrashPreview preview);

// The desktop folder of the user (the XDG desktop directory), else home.
wxString qx_desktop_folder();

// Raises SIGSEGV (the crash report's test hook).
[[noreturn]] void qx_provoke_crash();
