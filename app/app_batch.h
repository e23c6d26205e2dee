#pragma once
// The export switches of the command line (-X, the patch styles --normal,
// -c, -C, -u, -U, then -E, -x, --scope, -T and -S) read into the export
// options of an option set, and the output mode of a run that follows from
// them. Every refusal is QEL_ERR_INVALID_PARAMETER (1023) with its text.
//
// Output modes: 0 save the merge result, 3 patch, 4 XML report, 5 HTML
// report, 9 none (interactive).
#include <cstdint>

#include <wx/cmdline.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

class SQxBivaneAllDocumentsOptions;

// The stylesheet a batch comparison of two or three files is made into
// HTML with when no export switch says otherwise.
inline constexpr char16_t kQxDefaultTextReportStylesheet[] = u"$(app_path)/$(language)/text-report.xsl";

// What the export switches leave besides the option set's export options:
// the output mode (in: the mode so far; out: the mode of the run), the
// format of sub-reports (9 when none is asked), whether --scope was given,
// and the default stylesheet (cleared when a format or "none" is given).
struct SQxExportSwitches {
  int32_t output_mode = 9;
  int32_t sub_report_format = 9;
  bool scope_given = false;
  QelDescStr default_stylesheet;
};

// Reads the switches in their order into the option set's export options
// (found or created per format). The first refusal ends the reading.
[[nodiscard]] QelError parse_export_options(const wxCmdLineParser& parser, SQxBivaneAllDocumentsOptions& options,
                                            SQxExportSwitches& switches);
