#pragma once
// The report class of the crash report, the toolkit's debug report (qa):
// the GUI build's only (app/app_crash_report.h).
#include <wx/debugrpt.h>

class VqDebugReport : public wxDebugReportCompress {
 public:
  VqDebugReport() = default;
};
