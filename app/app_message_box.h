#pragma once
// The arithmetic of the program's message dialog, headless: the styles the
// question dialog and the message box build from their arguments, the code
// a closing button gives, and the dialog's wrap and widening rules. The
// window (gui/app/gui_message_dialog.h) applies them.
//
// Style bits are the toolkit's message-box styles: buttons 0x2 Yes, 0x4 OK,
// 0x8 No, 0x10 Cancel, 0x80 No is the default, 0x1000 Help; icons 0x100
// warning, 0x200 error, 0x400 question, 0x800 information, with the no-icon
// bit 0x40000 and the authentication bit 0x80000; 0x1 centre; and the
// program's own 0x100000, the copy button.
#include <cstdint>

#include <wx/string.h>

#include "foundation/core/qel_error.h"

struct VqAnswerSet;

inline constexpr int32_t QX_MB_CENTRE = 0x1;
inline constexpr int32_t QX_MB_YES = 0x2;
inline constexpr int32_t QX_MB_OK = 0x4;
inline constexpr int32_t QX_MB_NO = 0x8;
inline constexpr int32_t QX_MB_CANCEL = 0x10;
inline constexpr int32_t QX_MB_NO_DEFAULT = 0x80;
inline constexpr int32_t QX_MB_HELP = 0x1000;
inline constexpr int32_t QX_MB_ICON_WARNING = 0x100;
inline constexpr int32_t QX_MB_ICON_ERROR = 0x200;
inline constexpr int32_t QX_MB_ICON_QUESTION = 0x400;
inline constexpr int32_t QX_MB_ICON_INFORMATION = 0x800;
inline constexpr int32_t QX_MB_ICON_MASK = 0xc0f00;
inline constexpr int32_t QX_MB_BUTTON_MASK = 0x1E;
inline constexpr int32_t QX_MB_STANDARD_BUTTONS = 0x10FE;  // what the button sizer reads
inline constexpr int32_t QX_MB_COPY_BUTTON = 0x100000;

// The message-box codes of the closing button.
inline constexpr int32_t QX_MB_CODE_YES = 2;
inline constexpr int32_t QX_MB_CODE_OK = 4;
inline constexpr int32_t QX_MB_CODE_NO = 8;
inline constexpr int32_t QX_MB_CODE_CANCEL = 16;

// The identifier of the "Do not ask again" check box.
inline constexpr int QX_DO_NOT_ASK_AGAIN_ID = 6000;

// The question dialog's style: the icon bits of icon_style, centre when x
// and y are both -1, No the default when the default answer is 0, the
// buttons of the answer set's type (0 Yes/No/Cancel 0x1A, 1 OK/Cancel 0x14,
// 2 Yes/No 0xA) and Help for a help identifier above 0. Type 3 (OK only)
// cannot be asked: QEL_ERR_NOT_IMPLEMENTED "SVqUserSettings::ask_question
// with TSAK_Ok" with style left 0; so is any other type.
[[nodiscard]] QelError qx_question_dialog_style(const VqAnswerSet& answers, int32_t default_answer, int32_t help_id,
                                                int32_t icon_style, int x, int y, int32_t& style);

// The message box's style: the information icon when no icon bit is set,
// OK when none of the buttons 0x1E is.
int32_t qx_message_box_style(int32_t style);
// The label of the message box's positive button: "_OK" with OK, else "_Yes".
const char* qx_message_box_positive_label(int32_t style);

// The toolkit's button identifier that closed the dialog as a message-box
// code: 4 OK, 2 Yes, 8 No, 16 anything else.
int32_t qx_message_box_code(int button_id);
// The answer of a question dialog closed with that button: 1 OK or Yes, 0
// No, else QEL_ERR_CANCELED.
[[nodiscard]] QelError qx_question_answer(int button_id, int32_t& answer);

// The message's wrap width on a screen that wide: 4 * width / 5 - 48.
int qx_message_wrap_width(int screen_width);
// The dialog's width once fitted: at least 3 * height / 2.
int qx_message_dialog_width(int fitted_width, int height);
// The dialog's button sizer: the style's standard buttons (0x10FE).
inline int32_t qx_message_standard_buttons(int32_t style) { return style & QX_MB_STANDARD_BUTTONS; }
// Whether the cancel event is dropped: Yes and No without Cancel.
bool qx_message_ignores_cancel(int32_t style);
// A label with every "_" replaced by the toolkit's mnemonic "&".
wxString qx_mnemonic_label(const wxString& label);
