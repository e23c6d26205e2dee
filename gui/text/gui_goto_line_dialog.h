#pragma once
// The go-to-line dialog of text pages (the command ID_EDIT_GOTO_LINE): the
// resource "fnGotoLineDialog" over the page window, its label ID_TEXT_LINE
// telling the highest line ("$0"), the numeric field ID_LINE_NUMBER
// starting at the viewer's current line + 1 (lines are shown from 1). OK
// moves the viewer to the line entered (above the highest: the highest;
// the editor clamps 0 and below to the first line); a text that is not a
// decimal number keeps the dialog open. Help opens topic 51645243.
#include <wx/dialog.h>
#include <wx/string.h>

#include <cstdint>

#include "foundation/core/qel_error.h"

class QxApp;
class QxDiffViewer;
class QxFrame;

class QxGoToLineDialog : public wxDialog {
 public:
  static constexpr int32_t kHelpContext = 51645243;

  // The frame gives the parent (its page window), help the help service
  // (null: none), the viewer the lines. The resource or a control missing
  // leaves status() an error: 1003 "widget $0 not found" with the name.
  QxGoToLineDialog(QxFrame* frame, QxApp* help, QxDiffViewer* viewer);

  const QelError& status() const noexcept { return m_status; }
  int64_t highest_line() const noexcept { return m_highest; }
  const wxString& line_text() const noexcept { return m_line_text; }

 private:
  void on_ok(wxCommandEvent& event);
  void on_help_button(wxCommandEvent& event);
  void on_help(wxHelpEvent& event);
  void on_close(wxCommandEvent& event);
  void show_help();

  wxString m_line_text;
  QxDiffViewer* m_viewer;
  QxApp* m_help;
  int64_t m_highest = 0;
  QelError m_status{QEL_OK};

  wxDECLARE_EVENT_TABLE();
};
