#pragma once
// The checks of the dialogs' field validators, headless: a choice that must
// have a selection, a text whose trimmed length must lie in a range, and
// the characters a file-name field refuses. The validators
// (gui/app/gui_validators.h) show the error's message in the message box.
#include <cstdint>

#include <wx/string.h>

#include "foundation/core/qel_error.h"

// A minimum length that switches the length check off.
inline constexpr uint32_t QX_NO_LENGTH_CHECK = 0xFFFFFFFFu;

// 0, or QEL_ERR_FAILED "you must select a value for '$0'" (translated) with
// the field's name when a required choice has no selection (-1).
[[nodiscard]] QelError qx_check_choice(bool required, int selection, const wxString& name);
// 0, or QEL_ERR_FAILED "'$0' is invalid" with the field's name when the
// text, stripped of white space at both ends, is shorter than the minimum
// or longer than the maximum (no check for QX_NO_LENGTH_CHECK).
[[nodiscard]] QelError qx_check_text_length(const wxString& text, uint32_t minimum, uint32_t maximum,
                                            const wxString& name);
// The characters a file name may not hold, and the ampersand: / \ : * ? " < > | &.
const wxString& qx_file_name_excluded_characters();
