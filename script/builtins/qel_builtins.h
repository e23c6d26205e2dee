#pragma once
// The built-in objects of the script language: the tables that every
// interpreter instance installs (16 class descriptors, 16 constructor rows,
// the Math constants and the 11 global functions), filled by one install
// function per built-in object, and the helpers their routines share.
#include <cstdint>
#include <string>

#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"

// The class descriptors in installation order (the order of
// QelRuntimeClass) and the constructor rows in theirs (the same order
// without Math, closed by an empty row).
struct QelBuiltinTables {
  static constexpr uint32_t class_count = static_cast<uint32_t>(QelRuntimeClass::count);
  static constexpr uint32_t row_count = 16;

  QelScriptClassDescriptor classes[class_count];
  SQelScriptMemberEntry rows[row_count];
  const SQelScriptConstant* math_constants = nullptr;
  uint32_t math_constant_count = 0;
  const SQelScriptMemberEntry* globals = nullptr;
  uint32_t global_count = 0;

  QelScriptClassDescriptor& class_of(QelRuntimeClass which) { return classes[static_cast<uint32_t>(which)]; }
  // The row of a constructor class (not Math).
  SQelScriptMemberEntry& row_of(QelRuntimeClass which) {
    const uint32_t index = static_cast<uint32_t>(which);
    return rows[index > static_cast<uint32_t>(QelRuntimeClass::math) ? index - 1 : index];
  }
};

// The tables, filled once by the install functions below.
const QelBuiltinTables& qel_builtin_tables();

// One install function per built-in object: each puts its class
// descriptor, its constructor row and whatever else it owns in the tables.
void qel_install_global_functions(QelBuiltinTables& tables);  // qel_builtin_global.cpp
void qel_install_object(QelBuiltinTables& tables);            // qel_builtin_object.cpp
void qel_install_function(QelBuiltinTables& tables);          // qel_builtin_function.cpp
void qel_install_array(QelBuiltinTables& tables);             // qel_builtin_array.cpp
void qel_install_errors(QelBuiltinTables& tables);            // qel_builtin_error.cpp
void qel_install_number(QelBuiltinTables& tables);            // qel_builtin_number.cpp
void qel_install_boolean(QelBuiltinTables& tables);           // qel_builtin_boolean.cpp
void qel_install_math(QelBuiltinTables& tables);              // qel_builtin_math.cpp
void qel_install_string(QelBuiltinTables& tables);            // qel_builtin_string.cpp
void qel_install_regexp(QelBuiltinTables& tables);            // qel_builtin_regexp.cpp
void qel_install_date(QelBuiltinTables& tables);              // qel_builtin_date.cpp

// --- helpers of the routines ---

// The UTF-16 code units of a text.
std::u16string qel_units(const QelDescStr& text);
// A text of UTF-16 code units.
QelDescStr qel_text(const std::u16string& units);

// The prototype registered under a built-in class name (null when none).
QelScriptableObject* qel_builtin_prototype(QelInterpretStack& stack, QelRuntimeClass which);

// Argument k of the routine's n arguments converted; each stores the first
// failure in code and leaves it set.
void qel_argument_number(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, double& out);
void qel_argument_int32(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, int32_t& out);
void qel_argument_string(int32_t& code, QelInterpretStack& stack, int32_t k, int32_t n, QelDescStr& out);
// True when argument k exists and is not undefined.
bool qel_argument_given(QelInterpretStack& stack, int32_t k, int32_t n);

// Keeps the first failure code: sets code from a step's code when code is
// still 0.
inline void qel_keep_first(int32_t& code, int32_t step) noexcept {
  if (!code) code = step;
}
