// Boolean and Boolean.prototype.
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"
#include "script/qel_script_errors.h"

namespace {

// Converts script values to booleans, either as a plain primitive or wrapped in an object, and
// answers the prototype's members from the wrapped value. The installer enters the constructor row
// and the member table under one class key, and boolean_construct uses the same key to find the
// prototype of each new object.
enum : int32_t { id_to_string = 0x63, id_to_source = 0x64, id_value_of = 0xD4 };

int32_t boolean_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool construct) {
  code = 0;
  bool value = false;
  // With no argument the value stays false, so Boolean() and new Boolean() both start from false.
  if (n > 0) stack.runtime()->to_boolean(code, stack, stack.get_argument(0, n), value);
  if (code) return code;
  if (!construct) return result.boolean_result(value);
  auto* object = new QelJavaScriptBoolean(*stack.runtime(), value);
  object->set_prototype_field(qel_builtin_prototype(stack, QelRuntimeClass::boolean));
  result.set_object(object);
  return 0;
}

int32_t boolean_method(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack&, QelVariant& result,
                       int32_t id, bool) {
  code = 0;
  // The cast is unchecked: self must be a QelJavaScriptBoolean, the class that every row below
  // names.
  const bool value = static_cast<QelJavaScriptBoolean*>(self)->value();
  // The other two ids share the text below, so toSource also gives plain "true" or "false".
  if (id == id_value_of) return result.boolean_result(value);
  return result.string_result(value ? QEL_STR(u"true") : QEL_STR(u"false"));
}

const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &boolean_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptBoolean)},
    {QEL_STR(u"toSource"), id_to_source, 0, &boolean_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptBoolean)},
    {QEL_STR(u"valueOf"), id_value_of, 0, &boolean_method, nullptr, 0, {}, wxCLASSINFO(QelJavaScriptBoolean)},
};

}  // namespace

void qel_install_boolean(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::boolean) = {QEL_STR(u"Boolean"), QEL_STR(u"Object"),
                                               wxCLASSINFO(QelJavaScriptBoolean), kPrototypeMembers,
                                               std::size(kPrototypeMembers)};
  tables.row_of(QelRuntimeClass::boolean) = {QEL_STR(u"Boolean"), 220, 0, &boolean_construct, &boolean_construct, 1,
                                             QEL_STR(u"Boolean")};
}
