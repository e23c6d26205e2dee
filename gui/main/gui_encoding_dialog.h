#pragma once
// The change-encoding dialog of a page's source menu: "&Reopen with
// Encoding..." (input mode, the resource "fnChangeEncoding") and "Set
// &text output options..." (output mode, "fnDirectorySavingEncoding"), over
// the page's main window. Its rules are app/app_encoding_dialog.h's; the
// dialog moves them in and out of its controls:
//   ID_ENCODING                  the encodings (in output mode also their
//                                variants without signature, and the
//                                default entry "Use default loading
//                                encoding"), filtered by ID_CHK_SAFE_ONLY;
//   ID_LINE_ENDINGS(_TEXT), ID_CHK_SAFE_ONLY   output mode only;
//   ID_CHK_IGNORE_SIGNATURES     input; ID_CHK_KEEP_COHERENT_SIGNED output;
//   ID_CHK_ALLOW_LOST_CHARACTERS both; ID_CHK_APPLY_TO_ALL comparisons.
// OK reads the controls into result(); in output mode it first asks the
// page's document to write its result in that encoding without keeping it,
// and a failure shows "cannot convert document to $0" and keeps the dialog
// open. The caller applies result() after ShowModal answers wxID_OK. Help
// opens section 51645254. A control missing from the resource leaves
// status() 1003 "widget $0 not found"; the handlers go on with the rest.
#include <wx/dialog.h>

#include <cstdint>

#include "app/app_encoding_dialog.h"
#include "foundation/core/qel_error.h"

class QxApp;
class QxBivaneTextFrame;
class wxHelpEvent;

class QxChangeEncodingDialog : public wxDialog {
 public:
  QxChangeEncodingDialog(bool input, bool apply_to_all_available, int32_t slot, QxApp* application,
                         QxBivaneTextFrame* page, const SEncodingProperties& loading,
                         const SEncodingProperties& saving);

  // The first fault met: the resource or a control missing.
  const QelError& status() const noexcept { return m_status; }
  const QxChangeEncodingModel& model() const noexcept { return m_model; }
  // After OK.
  const SEncodingProperties& result() const noexcept { return m_result; }
  bool apply_to_all() const noexcept { return m_apply_to_all; }

 private:
  void fill(const SEncodingProperties& record);
  SQxEncodingChoices read_controls();
  void on_ok(wxCommandEvent& event);
  void on_safe_only(wxCommandEvent& event);
  void on_help_button(wxCommandEvent& event);
  void on_help(wxHelpEvent& event);
  void on_close(wxCommandEvent& event);
  // The control of the name, or null with status() set.
  wxWindow* control(const char* name);
  bool safe_only();

  QxChangeEncodingModel m_model;
  SEncodingProperties m_result;
  bool m_apply_to_all = false;
  QxBivaneTextFrame* m_page;
  QxApp* m_application;
  QelError m_status{QEL_OK};

  wxDECLARE_EVENT_TABLE();
};

// Items 13 and 17 of a slot's source menu: the dialog over the page with the
// slot's loading and saving records (apply to all offered in comparisons);
// after OK the document takes the result for the slot, or every source
// (slot 5), with the page's coordinator as its user interface. A failure is
// shown through the application's error report.
void qx_change_source_encoding(QxBivaneTextFrame& page, int32_t slot, bool input);
