// The crash report of the windowless build (app_batch), which links no
// debug report: the GUI program beside it makes every report, as the report
// child it is when BIVANE_CRASH_CHILD names a record (an empty one: a report
// without a context file). This process waits for it; the child's log line
// goes to the standard error both share.
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "app/app_crash_report.h"
#include "app/app_gui_program.h"
#include "platform/process.h"

namespace {

// Runs the GUI program as the report child of the record; whether it made
// the report (0).
bool run_report_child(const std::string& record, bool preview, const wxString& application_name) {
  const std::vector<std::string> environment =
      qx_crash_child_environment(record, preview, std::string(application_name.utf8_str()));
  const std::vector<std::string> argv{qx_gui_program_path()};
  int32_t exit_code = -1;
  std::string error;
  if (!platform::run_and_wait(argv, &environment, exit_code, error)) {
    if (wxLog::IsLevelEnabled(wxLOG_Error, wxLOG_COMPONENT))
      wxLogError("cannot make the crash report: %s", wxString::FromUTF8(error));
    return false;
  }
  return exit_code == 0;
}

}  // namespace

bool qx_report_crash_record(const std::string& record, const wxString& application_name) {
  return run_report_child(record, false, application_name);
}

void qx_report_fatal_exception(bool preview) {
  const wxString application = wxAppConsole::GetInstance() ? wxAppConsole::GetInstance()->GetAppName() : wxString("bivane");
  (void)run_report_child(std::string(), preview, application);
}
