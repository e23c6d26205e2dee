// The crash report's start-up and crash, as the program does them, for the
// tests that run it with a temporary home: "start" installs the handler and
// reports the records a crash left, then ends; "crash" does the same, then
// raises SIGSEGV as the script method Application.provoque_crash() does.
#include <cstring>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/app_crash_report.h"

int main(int argc, char** argv) {
  if (const int status = qx_run_crash_child(); status >= 0) return status;
  const bool crash = argc < 2 || std::strcmp(argv[1], "crash") == 0;
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  wxApp::SetInitializerFunction(nullptr);
  wxInitializer initializer;
  if (!initializer.IsOk()) return 2;
  // The program's name without a window.
  wxAppConsole::GetInstance()->SetAppName("bivane");
  const bool installed = qx_install_crash_report();
  wxLog::FlushActive();
  if (!crash) return installed ? 0 : 3;
  if (!installed) return 3;
  qx_provoke_crash();
}
