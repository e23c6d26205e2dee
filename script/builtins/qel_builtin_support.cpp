/*
 * Converts script values to UTF-16 strings and numbers for native routines, builds arrays for
 * them, and reports failure as a false return with the code set. Each reader clears the code and
 * runs the conversion; the text readers pass their result through qel_utf16, so callers can view
 * the units in place with qel_unit_view. The failures raised here, out of memory and cancellation,
 * clear the thread's error description first, so that no older text stays beside the new code.
 */
#include "script/builtins/qel_builtin_support.h"

#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"

QelDescStr qel_utf16(const QelDescStr& text) {
  if (text.get_encoding() == QelEncoding::utf16) return text;
  if (text.is_empty()) return QelDescStr(u"", 0);
  return text.get_converted(QelEncoding::utf16, 0);
}

QelDescStr qel_u16(std::u16string_view units) {
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()));
}

int32_t qel_out_of_memory(int32_t& code) {
  QelError::clear_thread_description();
  code = QEL_ERR_NO_MEMORY;
  return code;
}

// Reached on steps 4096, 8192 and so on of one breaker. With no instance or no user interface
// there is nobody to ask, and the loop goes on.
bool QelNativeLoopBreaker::ask(int32_t& code) {
  QelInterpreterInstance* instance = m_stack.instance();
  VqUserInterface* ui = instance ? instance->get_user_interface() : nullptr;
  if (!ui || ui->keep_going()) return true;
  QelError::clear_thread_description();
  code = QEL_ERR_CANCELED;
  return false;
}

bool qel_this_string(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack, QelDescStr& out) {
  code = 0;
  // A String object gives its value directly, so default_value is not called and this path sets no
  // failure.
  if (auto* wrapper = qel_object_cast<QelJavaScriptString>(self)) {
    out = qel_utf16(wrapper->value());
    return true;
  }
  QelIGCVariant value(stack);
  if (self) {
    self->default_value(code, stack, QEL_HINT_STRING, value);
    if (code) return false;
  } else {
    // A null self is converted as a reset variant, the same value install_core_globals stores
    // under `undefined`.
    value.reset();
  }
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return false;
  out = qel_utf16(text);
  return true;
}

bool qel_read_string(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, QelDescStr& out) {
  // Needed because qel_argument_string writes the code only while it is 0: a stale failure would
  // outlive a good conversion and return false. out is assigned only on success.
  code = 0;
  QelDescStr text;
  qel_argument_string(code, stack, k, n, text);
  if (code) return false;
  out = qel_utf16(text);
  return true;
}

bool qel_read_number(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, double& out) {
  code = 0;
  qel_argument_number(code, stack, k, n, out);
  return code == 0;
}

bool qel_read_int32(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, int32_t& out) {
  code = 0;
  qel_argument_int32(code, stack, k, n, out);
  return code == 0;
}

bool qel_new_array(int32_t& code, QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  // The nothrow form makes a failed allocation a null pointer, which becomes a script error code
  // here instead of a C++ exception.
  auto* array = new (std::nothrow) QelJavaScriptArray(*stack.runtime(), stack);
  if (!array) {
    qel_out_of_memory(code);
    return false;
  }
  out.set_object(array);
  return true;
}

bool qel_array_put(int32_t& code, QelInterpretStack& stack, QelScriptableObject* array, uint32_t index,
                   const QelVariant& value) {
  code = 0;
  array->put_own_member(code, SQelMemberName::from_index(static_cast<int32_t>(index)), stack, value);
  return code == 0;
}

bool qel_array_put_string(int32_t& code, QelInterpretStack& stack, QelScriptableObject* array, uint32_t index,
                          const QelDescStr& text) {
  QelIGCVariant value(stack);
  value.assign_string(text);
  return qel_array_put(code, stack, array, index, value);
}
