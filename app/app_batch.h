#pragma once
// The batch run as a function: a run of the program's command line, its
// request (app/app_batch_request.h), over the application's services
// without a window or an event loop (run_batch), and its result: the exit
// code the program would end with, what it wrote, the errors it reported.
// The program's windowless runs are this run inside the toolkit's start.
//
// Also the export switches of the command line (-X, the patch styles
// --normal, -c, -C, -u, -U, then -E, -x, --scope, -T and -S) read into the
// export options of an option set, and the output mode of a run that
// follows from them. Every refusal is QEL_ERR_INVALID_PARAMETER (1023) with
// its text.
//
// Output modes: 0 save the merge result, 3 patch, 4 XML report, 5 HTML
// report, 9 none (interactive).
#include <cstdint>
#include <vector>

#include "app/app_batch_request.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "options/records/options_export_options.h"

class QxBivaneAppServices;
class SQxBivaneAllDocumentsOptions;

// What a batch run ends with.
struct SQxBatchResult {
  // The process's exit status the program ends with: 0 clean, 1 a conflict
  // remains, 255 an error (-1) or a start that ends (--version, a window
  // that cannot be opened).
  int exit_code = 0;
  // Where the run wrote: the merge's result or the export's target, as
  // their display texts ("-" is standard output's URL).
  std::vector<QelDescStr> outputs;
  // Every error the run reported, with its text, in order.
  std::vector<QelSavedError> errors;
};

// The run of the request over the services, as the program runs it
// windowless: the start-up steps (the Application object, the syntax
// paths), the command line applied in its order, the pre-document script,
// the batch run, then the batch ending. A run that would open a window
// reports that it cannot. The services are those of one run: made for it,
// shut down by their owner after it (QxBivaneAppServices::shut_down).
SQxBatchResult run_batch(const SQxBatchRequest& request, QxBivaneAppServices& services);

// kQxDefaultTextReportStylesheet (documents/doc_export_options.h) is the
// stylesheet of a batch comparison's report when no export switch says
// otherwise.

// What the export switches leave besides the option set's export options:
// the output mode (in: the mode so far; out: the mode of the run), the
// format of sub-reports (9 when none is asked), whether --scope was given,
// and the default stylesheet (cleared when a format or "none" is given).
struct SQxExportSwitches {
  int32_t output_mode = QxOutputFormat::none;
  int32_t sub_report_format = QxOutputFormat::none;
  bool scope_given = false;
  QelDescStr default_stylesheet;
};

// Reads the switches in their order into the option set's export options
// (found or created per format). The first refusal ends the reading.
[[nodiscard]] QelError parse_export_options(const SQxBatchRequest& request, SQxBivaneAllDocumentsOptions& options,
                                            SQxExportSwitches& switches);
