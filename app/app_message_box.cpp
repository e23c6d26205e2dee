/*
 * Turns the arguments of a question or message box into style bits, and the button that closed it
 * into a code or an answer. The functions keep no state: a caller builds the style first, sizes
 * the dialog with the width rules, and translates the button identifier at the end.
 */
#include "app/app_message_box.h"

#include <wx/defs.h>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

QelError qx_question_dialog_style(const VqAnswerSet& answers, int32_t default_answer, int32_t help_id,
                                  int32_t icon_style, int x, int y, int32_t& style) {
  style = 0;
  int32_t buttons = 0;
  switch (answers.type) {
    case 0: buttons = QX_MB_YES | QX_MB_NO | QX_MB_CANCEL; break;
    case 1: buttons = QX_MB_OK | QX_MB_CANCEL; break;
    case 2: buttons = QX_MB_YES | QX_MB_NO; break;
    default:
      return QelError(QEL_ERR_NOT_IMPLEMENTED, QEL_STR(u"SVqUserSettings::ask_question with TSAK_Ok"));
  }
  // Masking drops any button bits in icon_style, so the answer set alone decides the buttons.
  style = (icon_style & QX_MB_ICON_MASK) | buttons;
  if (x == -1 && y == -1) style |= QX_MB_CENTRE;
  if (default_answer == 0) style |= QX_MB_NO_DEFAULT;
  if (help_id > 0) style |= QX_MB_HELP;
  return QelError(QEL_OK);
}

int32_t qx_message_box_style(int32_t style) {
  // The no-icon bit 0x40000 lies within the mask, so a style that asks for no icon does not get
  // the information one.
  if (!(style & QX_MB_ICON_MASK)) style |= QX_MB_ICON_INFORMATION;
  if (!(style & QX_MB_BUTTON_MASK)) style |= QX_MB_OK;
  return style;
}

const char* qx_message_box_positive_label(int32_t style) { return style & QX_MB_OK ? "_OK" : "_Yes"; }

int32_t qx_message_box_code(int button_id) {
  switch (button_id) {
    case wxID_OK: return QX_MB_CODE_OK;
    case wxID_YES: return QX_MB_CODE_YES;
    case wxID_NO: return QX_MB_CODE_NO;
    default: return QX_MB_CODE_CANCEL;
  }
}

QelError qx_question_answer(int button_id, int32_t& answer) {
  if (button_id == wxID_OK || button_id == wxID_YES) {
    answer = VQ_ANSWER_POSITIVE;
  } else if (button_id == wxID_NO) {
    answer = VQ_ANSWER_NEGATIVE;
  } else {
    // The answer is left unchanged here; callers must check the error before reading it.
    return QelError(QEL_ERR_CANCELED);
  }
  return QelError(QEL_OK);
}

int qx_message_wrap_width(int screen_width) { return 4 * screen_width / 5 - 48; }

int qx_message_dialog_width(int fitted_width, int height) {
  // Keeps the dialog at least one and a half times as wide as high: at height 300 a fitted width
  // of 400 becomes 450.
  const int least = 3 * height / 2;
  return fitted_width < least ? least : fitted_width;
}

bool qx_message_ignores_cancel(int32_t style) {
  return (style & QX_MB_YES) && (style & QX_MB_NO) && !(style & QX_MB_CANCEL);
}

wxString qx_mnemonic_label(const wxString& label) {
  wxString out(label);
  out.Replace("_", "&");
  return out;
}
