/*
 * Validates dialog input without a window, returning the outcome as an error that carries the
 * field's name for $0.
 */
#include "app/app_field_checks.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

QelError qx_check_choice(bool required, int selection, const wxString& name) {
  if (!required || selection != -1) return QelError(QEL_OK);
  return QelError(QEL_ERR_FAILED, qel_translate(u"you must select a value for '$0'"), QelDescStr(name));
}

QelError qx_check_text_length(const wxString& text, uint32_t minimum, uint32_t maximum, const wxString& name) {
  // Tested first, since as a real minimum this value would refuse practically any text; the
  // maximum is then ignored too.
  if (minimum == QX_NO_LENGTH_CHECK) return QelError(QEL_OK);
  wxString trimmed(text);
  trimmed.Trim(true).Trim(false);
  // Only the trimmed copy is measured: "  ab " counts as 2.
  const auto length = static_cast<uint32_t>(trimmed.length());
  if (length >= minimum && length <= maximum) return QelError(QEL_OK);
  return QelError(QEL_ERR_FAILED, qel_translate(u"'$0' is invalid"), QelDescStr(name));
}

const wxString& qx_file_name_excluded_characters() {
  static const wxString characters("/\\:*?\"<>|&");
  return characters;
}
