#pragma once
// The program's message dialog and the message box every window uses in
// place of the toolkit's: an icon by style, the text wrapped to four fifths
// of the screen, an optional "Do not ask again" check box (identifier 6000),
// an optional copy button (style bit 0x100000) and buttons with the
// caller's labels ("_" before the mnemonic). The styles and codes are
// app/app_message_box.h's.
//
// It is a dialog of the program's own over the toolkit's message-dialog
// base, never the desktop's message dialog, which has neither check box nor
// copy button. A question with Yes and No but no Cancel cannot be cancelled:
// Escape and closing are ignored. The OK button has no handler of its own
// (the dialog's default ends the run), so a ticked box is not written then.
#include <wx/msgdlg.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_user_interface.h"

class VqMessageDialog : public wxMessageDialogBase {
 public:
  // do_not_ask_again null: no check box; else it is set false now and
  // receives the box's state when Yes or No ends the dialog. help_id -1:
  // none.
  VqMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, const wxString& positive,
                  const wxString& negative, const wxString& cancel, bool* do_not_ask_again, long style,
                  const wxPoint& position, int help_id);

  // The wrap width the text was given, for tests and callers that lay out
  // beside it.
  int wrap_width() const { return m_wrap_width; }

 private:
  void on_yes_no(wxCommandEvent& event);
  void on_cancel(wxCommandEvent& event);
  // Closing the window is the cancel button's event.
  void on_close(wxCloseEvent& event);
  void on_help(wxCommandEvent& event);
  void on_copy(wxCommandEvent& event);

  wxString m_text;
  bool* m_do_not_ask_again = nullptr;
  int m_help_id = -1;
  int m_wrap_width = 0;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(VqMessageDialog);
  wxDECLARE_EVENT_TABLE();
  VqMessageDialog() = default;
};

// The message box: 4 OK, 2 Yes, 8 No, 16 anything else (Cancel, closing).
// Without an icon bit the information icon, without a button OK.
int VqMessageBox(const wxString& message, const wxString& caption, long style = 0, wxWindow* parent = nullptr,
                 int x = -1, int y = -1);

// The question asked in the message dialog: the answer set's buttons and
// translated labels, the icon bits of icon_style, centred when x and y are
// -1, No the default for a default answer 0, Help for a help identifier
// above 0. Answer 1 for OK or Yes, 0 for No; QEL_ERR_CANCELED otherwise;
// an OK-only set asks nothing (QEL_ERR_NOT_IMPLEMENTED).
[[nodiscard]] QelError vq_ask_question(const QelDescStr& message, const QelDescStr& caption,
                                       const VqAnswerSet& answers, int32_t default_answer, int32_t& answer,
                                       int32_t help_id, bool* do_not_ask_again, int32_t icon_style,
                                       wxWindow* parent, int x, int y);

// A question asker over vq_ask_question (no caption, question icon, the
// parent given), for SVqUserSettings::validate_yesno_question.
class VqDialogQuestionAsker final : public VqQuestionAsker {
 public:
  explicit VqDialogQuestionAsker(wxWindow* parent = nullptr) : m_parent(parent) {}
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;

 private:
  wxWindow* m_parent;
};
