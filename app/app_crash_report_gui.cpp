// The crash report's report, the toolkit's debug report (qa): made in the
// report child, for the records a crash left and for a fatal exception. The
// windowless build (app_batch) leaves this file out for
// app_crash_report_console.cpp, which has the GUI program make them.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/app_crash_report.h"
#include "app/app_debug_report.h"

namespace {

constexpr char kTakenSuffix[] = ".taken";
constexpr unsigned kChildSeconds = 30;

QxCrashPreview g_preview_hook = nullptr;

// The recorded second of a record, -1 when it has none.
int64_t recorded_second(const std::string& path) {
  std::ifstream record(path);
  std::string line;
  while (std::getline(record, line))
    if (line.rfind("second ", 0) == 0) return std::atoll(line.c_str() + 7);
  return -1;
}

}  // namespace

void qx_set_crash_preview(QxCrashPreview preview) { g_preview_hook = preview; }

void fnHandleFatalExceptionReport(bool preview, const wxString& context_file, int64_t seed_second) {
  // 1, 2. The report with the context (no dump on this system).
  VqDebugReport report;
  (void)report.AddExceptionContext();
  if (!context_file.empty()) report.AddFile(context_file, "crash record");
  // 3. The preview, when the GUI gives one.
  if (preview && g_preview_hook && !g_preview_hook(report)) return;
  // 4. The archive.
  if (!report.Process()) return;
  // 5. Where the copy goes.
  ::srand(static_cast<unsigned>(seed_second >= 0 ? seed_second : ::time(nullptr)));
  const int number = ::rand() % 32768;
  const wxString application = wxAppConsole::GetInstance() ? wxAppConsole::GetInstance()->GetAppName() : wxString("bivane");
  const wxString destination =
      qx_desktop_folder() + "/" + application + "-crash-report-" + wxString::Format("%d", number) + ".zip";
  // 6. Never over an existing file.
  const wxString archive = report.GetCompressedFileName();
  (void)wxCopyFile(archive, destination, false);
  // 7. The log line.
  if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
    wxLogMessage("Report generated in \"%s\".", destination);
  // 8. The report's folder goes with the report, its archive here.
  if (!archive.empty()) (void)wxRemoveFile(archive);
}

int qx_run_crash_child() {
  const char* value = std::getenv(kCrashChildVariable);
  if (!value) return -1;
  const std::string fields(value);
  ::unsetenv(kCrashChildVariable);
  ::alarm(kChildSeconds);
  const size_t first = fields.find(kCrashChildSeparator);
  const size_t second = first == std::string::npos ? std::string::npos : fields.find(kCrashChildSeparator, first + 1);
  if (second == std::string::npos) std::_Exit(1);
  const std::string record = fields.substr(0, first);
  const bool preview = fields.compare(first + 1, second - first - 1, "1") == 0;
  const std::string name = fields.substr(second + 1);
  // The record is the child's from now on: a later start does not report
  // it again.
  // An empty record: a report without a context file.
  const std::string taken = record.empty() ? record : record + kTakenSuffix;
  if (!record.empty() && ::rename(record.c_str(), taken.c_str()) != 0) std::_Exit(1);
  {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // A plain console application, not the program's.
    wxApp::SetInitializerFunction(nullptr);
    wxInitializer initializer;
    if (initializer.IsOk()) {
      if (wxAppConsole::GetInstance() && !name.empty()) wxAppConsole::GetInstance()->SetAppName(wxString::FromUTF8(name));
      fnHandleFatalExceptionReport(preview, wxString::FromUTF8(taken), taken.empty() ? -1 : recorded_second(taken));
      wxLog::FlushActive();
    }
  }
  if (!taken.empty()) ::unlink(taken.c_str());
  // Nothing more of this process is wanted: no exit handlers.
  std::_Exit(0);
}


bool qx_report_crash_record(const std::string& record, const wxString& /*application_name*/) {
  // The report names the application itself.
  const std::string taken = record + kTakenSuffix;
  if (::rename(record.c_str(), taken.c_str()) != 0) return false;
  fnHandleFatalExceptionReport(false, wxString::FromUTF8(taken), recorded_second(taken));
  ::unlink(taken.c_str());
  return true;
}

void qx_report_fatal_exception(bool preview) { fnHandleFatalExceptionReport(preview); }
