/*
 * Builds a modal message dialog from style bits and turns the way it ended into a result. The
 * constructor lays out icon, text, check box and buttons; the button handlers end the modal run
 * with the pressed button's identifier. VqMessageBox and vq_ask_question each make a dialog on the
 * stack, wait in ShowModal and convert that identifier, one to a message box code and the other to
 * an answer. The caller's do-not-ask flag is written through a pointer, so it must outlive the
 * dialog.
 */
#include "gui/app/gui_message_dialog.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/app_message_box.h"
#include "documents/doc_app.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "gui/widgets/gui_helpers.h"
#include "vfs/vfs_registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(VqMessageDialog, wxDialog);

wxBEGIN_EVENT_TABLE(VqMessageDialog, wxDialog)
  EVT_BUTTON(wxID_YES, VqMessageDialog::on_yes_no)
  EVT_BUTTON(wxID_NO, VqMessageDialog::on_yes_no)
  EVT_BUTTON(wxID_CANCEL, VqMessageDialog::on_cancel)
  EVT_BUTTON(wxID_HELP, VqMessageDialog::on_help)
  EVT_BUTTON(wxID_COPY, VqMessageDialog::on_copy)
  EVT_CLOSE(VqMessageDialog::on_close)
wxEND_EVENT_TABLE()

namespace {

// A null label becomes an empty string, so an answer set may leave out labels.
wxString translated(const char* label) { return label ? wxGetTranslation(wxString::FromUTF8(label)) : wxString(); }

// The icon is one value within the masked bits, so it is compared as a whole. The error icon has
// no case of its own and comes from the default.
wxArtID icon_art(long style) {
  switch (style & QX_MB_ICON_MASK) {
    case QX_MB_ICON_WARNING: return wxART_WARNING;
    case QX_MB_ICON_QUESTION: return wxART_QUESTION;
    case QX_MB_ICON_INFORMATION: return wxART_INFORMATION;
    default: return wxART_ERROR;
  }
}

// A button the style did not create is not found, and the cast of null gives null, so the
// constructor can call this for each label without checking the style.
void label_button(wxWindow* dialog, int id, const wxString& label) {
  if (auto* button = dynamic_cast<wxButton*>(dialog->FindWindow(id))) button->SetLabel(qx_mnemonic_label(label));
}

}  // namespace

VqMessageDialog::VqMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                 const wxString& positive, const wxString& negative, const wxString& cancel,
                                 bool* do_not_ask_again, long style, const wxPoint& position, int help_id)
    : wxMessageDialogBase(parent, message, caption, style),
      m_text(message),
      m_do_not_ask_again(do_not_ask_again),
      m_help_id(help_id) {
  // The base constructor only stores its arguments; the window has to be created here before any
  // child control can be made.
  wxDialog::Create(m_parent, wxID_ANY, caption, position, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (style & QX_MB_CENTRE));

  // On a small screen the icon stands above the text instead of beside it.
  const bool small_screen = wxSystemSettings::GetScreenType() <= wxSYS_SCREEN_PDA;
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(small_screen ? wxVERTICAL : wxHORIZONTAL);
  if (style & QX_MB_ICON_MASK) {
    const wxBitmap icon = wxArtProvider::GetBitmap(icon_art(style), wxART_MESSAGE_BOX);
    row->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL | (small_screen ? wxALIGN_CENTRE_HORIZONTAL : 0),
             10);
  }
  auto* texts = new wxBoxSizer(wxVERTICAL);
  auto* text = new wxStaticText(this, wxID_ANY, message);
  const int screen_width = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
  m_wrap_width = qx_message_wrap_width(screen_width);
  // Wrapping comes before the sizer is fitted, so the dialog is measured with the broken lines and
  // not with one long line.
  text->Wrap(m_wrap_width);
  texts->Add(text, 0, wxALL, 5);
  // The flag is cleared at once and set again only by on_yes_no, so a cancelled dialog leaves it
  // false even if the box was ticked.
  if (m_do_not_ask_again) {
    *m_do_not_ask_again = false;
    texts->Add(new wxCheckBox(this, QX_DO_NOT_ASK_AGAIN_ID, _("Do not ask again")), 0, wxALL, 5);
  }
  row->Add(texts, 1, wxEXPAND | wxALL, 5);
  top->Add(row, 1, wxEXPAND);
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  wxSizer* standard = CreateStdDialogButtonSizer(qx_message_standard_buttons(style));
  // The copy button stands at the left; the equal stretch spacers on both sides centre the
  // standard buttons in the space that remains.
  if (style & QX_MB_COPY_BUTTON) {
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* copy = new wxBitmapButton(this, wxID_COPY, wxArtProvider::GetBitmap(wxART_COPY, wxART_BUTTON),
                                    wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    copy->SetToolTip(_("Copy this message to the clipboard"));
    buttons->Add(copy, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    buttons->AddStretchSpacer();
    if (standard) buttons->Add(standard, 0, wxALL, 5);
    buttons->AddStretchSpacer();
    top->Add(buttons, 0, wxEXPAND | wxALL, 5);
  } else if (standard) {
    top->Add(standard, 0, wxEXPAND | wxALL, 10);
  }
  // The positive label goes to both Yes and OK, since the style decides which of them exists.
  label_button(this, wxID_YES, positive);
  label_button(this, wxID_OK, positive);
  label_button(this, wxID_NO, negative);
  label_button(this, wxID_CANCEL, cancel);
  // This has to follow the creation of the buttons, which picks a default of its own.
  if (style & QX_MB_NO_DEFAULT)
    if (auto* no = dynamic_cast<wxButton*>(FindWindow(wxID_NO))) no->SetDefault();

  // Escape presses Cancel, or nothing when Cancel is not offered (the
  // toolkit would otherwise press the affirmative button).
  if (qx_message_ignores_cancel(style)) SetEscapeId(wxID_NONE);

  SetSizerAndFit(top);
  const wxSize fitted = GetSize();
  // The width is worked out from the fitted size and only the width is changed. Centring comes
  // last because it depends on the final size.
  const int width = qx_message_dialog_width(fitted.x, fitted.y);
  if (width != fitted.x) SetSize(width, fitted.y);
  Centre(wxBOTH);
}

// The box is read before EndModal, so the caller's flag is already set when ShowModal returns.
void VqMessageDialog::on_yes_no(wxCommandEvent& event) {
  if (m_do_not_ask_again)
    if (auto* box = dynamic_cast<wxCheckBox*>(FindWindow(QX_DO_NOT_ASK_AGAIN_ID)))
      *m_do_not_ask_again = box->GetValue();
  EndModal(event.GetId());
}

// When the style does not allow cancelling, the event is dropped and the dialog stays open.
void VqMessageDialog::on_cancel(wxCommandEvent& event) {
  if (qx_message_ignores_cancel(GetMessageDialogStyle())) return;
  EndModal(event.GetId());
}

// Closing goes through on_cancel and so obeys the same rule. ShowModal then returns wxID_CANCEL
// even if the dialog shows no Cancel button.
void VqMessageDialog::on_close(wxCloseEvent&) {
  wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
  cancel.SetEventObject(this);
  on_cancel(cancel);
}

// The dialog stays open while help is shown; without an application object the button does
// nothing.
void VqMessageDialog::on_help(wxCommandEvent&) {
  if (QxApp* app = get_file_system_application()) (void)app->display_help_section(m_help_id);
}

// Copies the message as it was passed in, without the line breaks that wrapping put into the
// label.
void VqMessageDialog::on_copy(wxCommandEvent&) { (void)copy_text_to_clipboard(QelDescStr(m_text)); }

int VqMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent, int x, int y) {
  // The style is completed first, because the positive label is chosen from the completed style.
  style = qx_message_box_style(static_cast<int32_t>(style));
  VqMessageDialog dialog(parent, message, caption, translated(qx_message_box_positive_label(style)),
                         translated("_No"), translated("_Cancel"), nullptr, style, wxPoint(x, y), -1);
  return qx_message_box_code(dialog.ShowModal());
}

// The label indexes follow the answers: 1 is the positive label, 0 the negative and 2 the cancel
// label, hence the order 1, 0, 2 in the constructor call.
QelError vq_ask_question(const QelDescStr& message, const QelDescStr& caption, const VqAnswerSet& answers,
                         int32_t default_answer, int32_t& answer, int32_t help_id, bool* do_not_ask_again,
                         int32_t icon_style, wxWindow* parent, int x, int y) {
  int32_t style = 0;
  const QelError styled = qx_question_dialog_style(answers, default_answer, help_id, icon_style, x, y, style);
  // An answer set that cannot be shown returns here, before a dialog exists and before the
  // do-not-ask flag is touched.
  if (qel_is_error(styled.code())) return styled;
  VqMessageDialog dialog(parent, message.to_wx_string(), caption.to_wx_string(), translated(answers.labels[1]),
                         translated(answers.labels[0]), translated(answers.labels[2]), do_not_ask_again, style,
                         wxPoint(x, y), help_id);
  return qx_question_answer(dialog.ShowModal(), answer);
}

QelError VqDialogQuestionAsker::ask_question(const QelDescStr& message, const VqAnswerSet* answer_set,
                                             int32_t default_answer, bool* remember, int32_t& answer,
                                             int32_t help_id) {
  // vq_ask_question takes the set by reference, so null has to be turned into an error before it
  // is dereferenced.
  if (!answer_set) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"a question without answer set"));
  return vq_ask_question(message, QelDescStr(), *answer_set, default_answer, answer, help_id, remember,
                         QX_MB_ICON_QUESTION, m_parent, -1, -1);
}
