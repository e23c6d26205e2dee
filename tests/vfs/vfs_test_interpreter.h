#pragma once
// A console script interpreter on the test's thread, with the objects of
// script expressions and their members as text.
#include <string>

#include <gtest/gtest.h>

#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/host/qel_structured_object.h"
#include "script/qel_script_console.h"
#include "vfs_test_util.h"

namespace vfs_test {

// The calling thread's console interpreter, destroyed at the end of the
// scope.
class Interpreter {
 public:
  Interpreter() : m_instance(qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr)) {}
  ~Interpreter() { qel_destroy_thread_interpreter(); }
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
  QelInterpreterInstance& instance() { return *m_instance; }
  QelInterpretStack& stack() { return m_instance->stack(); }
  // The object a script expression gives.
  QelScriptableObject* object_of(const char16_t* expression) {
    QelVariant this_value;
    this_value.set_object(m_instance->get_global_object());
    m_result.reset();
    const QelScriptFailure failure =
        run_script_text(QelDescStr(expression), m_instance->scope_chain(), *m_instance, this_value, nullptr, &m_result);
    EXPECT_EQ(failure.code, 0) << utf8(failure.message);
    return m_result.object();
  }
  // The member as its script text, "<undefined>" when it reads undefined.
  std::string member(QelScriptableObject& object, const char16_t* name) {
    QelIGCVariant value(stack());
    int32_t code = 0;
    object.get_member_value(code, SQelMemberName::from_text(QelDescStr(name)), stack(), value);
    if (value.is_undefined()) return "<undefined>";
    QelDescStr text;
    stack().runtime()->to_string(code, stack(), value, text);
    return (value.is_string() ? "'" : "") + utf8(text) + (value.is_string() ? "'" : "");
  }

 private:
  QelInterpreterInstance* m_instance;
  QelVariant m_result;
};

// The script's value as text (its value in *value when given), or
// "throws <message>".
inline std::string run_script(QelInterpreterInstance& instance, const std::string& script, QelVariant* value = nullptr) {
  QelVariant this_value;
  this_value.set_object(instance.get_global_object());
  QelVariant result;
  const wxString wide = wxString::FromUTF8(script.data(), script.size());
  std::u16string text;
  for (wxUniChar c : wide) text.push_back(static_cast<char16_t>(c.GetValue()));
  const QelScriptFailure failure = run_script_text(QelDescStr(text.c_str(), static_cast<int64_t>(text.size())),
                                                   instance.scope_chain(), instance, this_value, nullptr, &result);
  if (failure.code) return "throws " + utf8(failure.message);
  if (value) *value = result;
  int32_t code = 0;
  QelDescStr out;
  instance.stack().runtime()->to_string(code, instance.stack(), result, out);
  return utf8(out);
}

// A record seen through its member table as a global of the scripts;
// false when the global cannot be defined.
inline bool define_record_global(Interpreter& interpreter, const char16_t* name, void* record,
                                 const SQelTypeDescription* table) {
  QelVariant value;
  value.set_object(new QelInterpreter::StructuredObject(interpreter.stack(), record, table));
  int32_t code = 0;
  static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
      ->define_member(code, SQelMemberName::from_text(QelDescStr(name)), value, 0);
  return code == 0;
}

}  // namespace vfs_test
