/*
 * Asks for a line number and moves the viewer there. The constructor loads the dialog from the
 * resources, fills the label and ties the number field to m_line_text through a validator; OK
 * reads the text back, limits it and moves the viewer. A constructor that fails stops early and
 * leaves an error in status(), so callers have to check that before showing the dialog.
 */
#include "gui/text/gui_goto_line_dialog.h"

#include <wx/accel.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>
#include <wx/xrc/xmlres.h>

#include "documents/doc_app.h"
#include "gui/coordinators/gui_frames.h"
#include "gui/coordinators/gui_viewer.h"

wxBEGIN_EVENT_TABLE(QxGoToLineDialog, wxDialog)
  EVT_BUTTON(wxID_OK, QxGoToLineDialog::on_ok)
  EVT_BUTTON(wxID_HELP, QxGoToLineDialog::on_help_button)
  EVT_HELP(wxID_ANY, QxGoToLineDialog::on_help)
  EVT_MENU(wxID_CLOSE, QxGoToLineDialog::on_close)
wxEND_EVENT_TABLE()

namespace {

// The numeric filter of the field whose check is silent: a text that is no
// number keeps the dialog open without a message box.
class QuietNumericValidator final : public wxTextValidator {
 public:
  explicit QuietNumericValidator(wxString* value) : wxTextValidator(wxFILTER_NUMERIC, value) {}
  // SetValidator keeps a clone of what it is given. Without this override the clone would be a
  // plain wxTextValidator, and its check would show a message box.
  wxObject* Clone() const override { return new QuietNumericValidator(*this); }
  bool Validate(wxWindow*) override {
    auto* field = dynamic_cast<wxTextCtrl*>(GetWindow());
    return !field || IsValid(field->GetValue()).empty();
  }
};

QelError widget_missing(const char16_t* name) {
  return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"widget $0 not found"), QelDescStr(name));
}

}  // namespace

QxGoToLineDialog::QxGoToLineDialog(QxFrame* frame, QxApp* help, QxDiffViewer* viewer)
    : m_viewer(viewer), m_help(help) {
  // 1.
  m_highest = viewer ? viewer->get_line_count() : 0;
  // 2.
  wxWindow* parent = frame ? frame->page_window() : nullptr;
  bool loaded = false;
  {
    // The scope ends right after the load, so only messages of the load are silenced.
    wxLogNull quiet;  // the status says it
    loaded = wxXmlResource::Get()->LoadDialog(this, parent, "fnGotoLineDialog");
  }
  if (!loaded) {
    m_status = widget_missing(u"fnGotoLineDialog");
    return;
  }
  // Escape is turned into the wxID_CLOSE command, which ends the dialog as cancelled.
  wxAcceleratorEntry escape(wxACCEL_NORMAL, WXK_ESCAPE, wxID_CLOSE);
  SetAcceleratorTable(wxAcceleratorTable(1, &escape));
  // 3.
  auto* label = dynamic_cast<wxStaticText*>(FindWindow(XRCID("ID_TEXT_LINE")));
  if (!label) {
    m_status = widget_missing(u"ID_TEXT_LINE");
    return;
  }
  wxString text = label->GetLabel();
  text.Replace("$0", wxString::Format("%lld", static_cast<long long>(m_highest)));
  label->SetLabel(text);
  // 4.
  auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(XRCID("ID_LINE_NUMBER")));
  if (!field) {
    m_status = widget_missing(u"ID_LINE_NUMBER");
    return;
  }
  field->SetValidator(QuietNumericValidator(&m_line_text));
  // 5.
  m_line_text = wxString::Format("%lld", static_cast<long long>((viewer ? viewer->get_current_line() : 0) + 1));
  TransferDataToWindow();
  Fit();
}

// The text is checked twice, because an empty field or a number too large for 64 bits can pass a
// character filter but not ToLongLong. With 120 lines, an entry of 500 becomes 120 and moves to
// index 119, since the viewer counts from 0.
void QxGoToLineDialog::on_ok(wxCommandEvent&) {
  // 1.
  if (!Validate() || !TransferDataFromWindow()) return;
  long long number = 0;
  if (!m_line_text.ToLongLong(&number, 10)) return;
  // 2.
  if (number > m_highest) number = m_highest;
  // 3.
  if (m_viewer) m_viewer->go_to_line(number - 1, true);
  // 4.
  EndModal(wxID_OK);
}

// Shared by the Help button and the help event; without a help service both do nothing.
void QxGoToLineDialog::show_help() {
  if (m_help) (void)m_help->display_help_section(kHelpContext);
}

void QxGoToLineDialog::on_help_button(wxCommandEvent&) { show_help(); }

void QxGoToLineDialog::on_help(wxHelpEvent&) { show_help(); }

void QxGoToLineDialog::on_close(wxCommandEvent&) { EndModal(wxID_CANCEL); }
