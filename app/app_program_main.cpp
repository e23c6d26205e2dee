#include "app/app_program_main.h"

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/app_application.h"
#include "app/app_command_line.h"
#include "app/app_crash_report.h"
#include "app/app_gui_program.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_command_tables.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/images/img_type.h"
#include "documents/text/doc_text_type.h"

wxIMPLEMENT_APP_NO_MAIN(QxBivaneApp);

void qx_register_document_types() {
  (void)qx_text_document_type();
  (void)qx_image_document_type();
  (void)qx_binary_document_type();
  (void)qx_equality_test_document_type();
  // The folder type, whose options every option set holds.
  (void)qx_folders_document_options_entry();
  (void)qx_folders_document_type();
  // Every type's command look-ups fall back on the common commands.
  qx_add_common_document_commands();
}

int qx_program_main(int argc, char** argv) {
#if wxUSE_GUI
  // The report child of a crash does its report and nothing else.
  if (const int status = qx_run_crash_child(); status >= 0) return status;
#endif
  const SQxParsedCommandLine line = qx_parse_command_line(argc, argv);
#if !wxUSE_GUI
  // A run that may open a window, or a crash's report child, is the GUI
  // program's.
  if (qx_run_belongs_to_gui_program(line)) return qx_continue_in_gui_program(argv);
#endif
  qx_register_document_types();
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  QxBivaneApp::set_windowless(!qx_run_may_need_window(line));
  QxBivaneApp::set_command_line(&line);
  const int status = wxEntry(argc, argv);
  QxBivaneApp::set_command_line(nullptr);
  return status;
}
