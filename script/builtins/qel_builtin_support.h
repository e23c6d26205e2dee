#pragma once
// Helpers the built-in objects share: UTF-16 texts, the this-string of the
// generic string methods, argument conversions and new script arrays.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/core/qel_desc_str.h"
#include "script/qel_stack.h"

// The text in UTF-16 (65563), shared when it is already.
QelDescStr qel_utf16(const QelDescStr& text);
// A new UTF-16 string holding the units.
QelDescStr qel_u16(std::u16string_view units);
// The units of a UTF-16 string, in place.
inline std::u16string_view qel_unit_view(const QelDescStr& utf16_text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(utf16_text.get_data()),
                             static_cast<size_t>(utf16_text.byte_length() / 2));
}

// The string of `this` for the generic string methods: a String object's
// value, anything else through its default value with the string hint.
// False with the code set when a conversion fails.
[[nodiscard]] bool qel_this_string(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack,
                                   QelDescStr& out);
// The argument conversions of the built-ins (qel_builtins.h) as tests:
// false with the code set when the conversion fails; texts in UTF-16.
[[nodiscard]] bool qel_read_string(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, QelDescStr& out);
[[nodiscard]] bool qel_read_number(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, double& out);
[[nodiscard]] bool qel_read_int32(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, int32_t& out);

// A new, empty script Array in out (an object value).
[[nodiscard]] bool qel_new_array(int32_t& code, QelInterpretStack& stack, QelVariant& out);
// Puts the value at the index of an array the caller made with
// qel_new_array: its prototypes (Array's and Object's) hold no read-only
// member, so the value goes in without the prototype chain's check.
[[nodiscard]] bool qel_array_put(int32_t& code, QelInterpretStack& stack, QelScriptableObject* array,
                                 uint32_t index, const QelVariant& value);
[[nodiscard]] bool qel_array_put_string(int32_t& code, QelInterpretStack& stack, QelScriptableObject* array,
                                        uint32_t index, const QelDescStr& text);

// Sets the code to QEL_ERR_NO_MEMORY with the thread's description cleared.
int32_t qel_out_of_memory(int32_t& code);

// The breaker of a native loop whose count a script chooses (an array-like
// length reaches 4294967295): every poll_interval-th step asks the host's
// user interface whether to go on, as the instruction loop asks after each
// instruction, and a no stops the routine with QEL_ERR_CANCELED, which
// ends the run as a stopped instruction loop does.
class QelNativeLoopBreaker {
 public:
  static constexpr uint32_t poll_interval = 4096;

  explicit QelNativeLoopBreaker(QelInterpretStack& stack) noexcept : m_stack(stack) {}
  // One step; false (and the code set) when the run is to stop.
  [[nodiscard]] bool step(int32_t& code) {
    if (++m_steps % poll_interval) return true;
    return ask(code);
  }

 private:
  bool ask(int32_t& code);

  QelInterpretStack& m_stack;
  uint32_t m_steps = 0;
};
