// A failed native service raised in the script that called it.
#include "script/qel_raise_failure.h"

#include "foundation/core/qel_error_codes.h"
#include "script/qel_stack.h"

int32_t qel_raise_failure(int32_t& code, QelInterpretStack& stack, const QelError& error) {
  code = 0;
  if (!qel_is_error(error.code())) return code;
  QelSavedError saved(error);
  if (!saved.description() || saved.description()->text.is_empty())
    saved = QelSavedError(QelError(error.code(), QelError::get_code_message(error.code())));
  stack.raise_native_error(code, saved);
  return code;
}
