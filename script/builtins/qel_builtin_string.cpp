// String and String.prototype.
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpret_object.h"

namespace {

// To be completed with String's members: for now the conversion and the
// wrapper object.
int32_t string_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool construct) {
  code = 0;
  QelDescStr text(u"", 0);
  if (n > 0) qel_argument_string(code, stack, 0, n, text);
  if (code) return code;
  if (!construct) return result.string_result(text);
  auto* object = new QelJavaScriptString(*stack.runtime(), text);
  object->set_prototype_field(qel_builtin_prototype(stack, QelRuntimeClass::string));
  result.set_object(object);
  return 0;
}

}  // namespace

void qel_install_string(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::string) = {QEL_STR(u"String"), QEL_STR(u"Object"),
                                              wxCLASSINFO(QelJavaScriptString), nullptr, 0};
  tables.row_of(QelRuntimeClass::string) = {QEL_STR(u"String"), 219, 0, &string_construct, &string_construct, 1,
                                            QEL_STR(u"String")};
}
