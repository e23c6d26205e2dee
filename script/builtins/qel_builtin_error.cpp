// Error, its six subclasses and Error.prototype.
#include "script/builtins/qel_builtin_error.h"

#include "script/builtins/qel_builtins.h"
#include "script/qel_script_errors.h"

// Implements script error objects and the tables that announce them to the runtime. One handler
// builds an object of any of the seven kinds, using its numeric id to pick the matching C++ class
// and prototype, and stores name, message and stack dump as ordinary script members. The text
// methods read those members back when called, so they keep no state in C++ fields. The order of
// the ids, kErrorClasses and the names in qel_install_errors must agree, since one index serves
// them together.
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptError, QelInterpretObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptEvalError, QelJavaScriptError);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptRangeError, QelJavaScriptError);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptReferenceError, QelJavaScriptError);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptSyntaxError, QelJavaScriptError);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptTypeError, QelJavaScriptError);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptURIError, QelJavaScriptError);

// The subclasses inherit this unchanged, so the kind of an error is told by its name member or its
// wxClassInfo, not by this string.
QelDescStr QelJavaScriptError::get_class_name() const { return QEL_STR(u"Error"); }

namespace {

// Ties a runtime class slot, used for the prototype and the name, to the wxClassInfo that creates
// the C++ object.
struct ErrorClass {
  QelRuntimeClass slot;
  wxClassInfo* info;
};

// By class code minus 224.
const ErrorClass kErrorClasses[] = {
    {QelRuntimeClass::error, wxCLASSINFO(QelJavaScriptError)},
    {QelRuntimeClass::eval_error, wxCLASSINFO(QelJavaScriptEvalError)},
    {QelRuntimeClass::range_error, wxCLASSINFO(QelJavaScriptRangeError)},
    {QelRuntimeClass::reference_error, wxCLASSINFO(QelJavaScriptReferenceError)},
    {QelRuntimeClass::syntax_error, wxCLASSINFO(QelJavaScriptSyntaxError)},
    {QelRuntimeClass::type_error, wxCLASSINFO(QelJavaScriptTypeError)},
    {QelRuntimeClass::uri_error, wxCLASSINFO(QelJavaScriptURIError)},
};

int32_t error_construct(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack,
                        QelVariant& result, int32_t id, bool) {
  code = 0;
  // The id becomes a table index below, so it is checked first. With the table's base of 224, id
  // 226 gives index 2, the range error.
  if (id < QEL_SCRIPT_ERROR || id > QEL_SCRIPT_URI_ERROR) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  const ErrorClass& cls = kErrorClasses[id - QEL_SCRIPT_ERROR];
  QelInterpretRuntime& runtime = *stack.runtime();
  QelIGCVariant message(stack), dump(stack);
  // Both variants get a value before the arguments are looked at, so the members are put even when
  // an argument is left out.
  message.assign_string(QelDescStr(u"", 0));
  dump.assign_string(QelDescStr(u"", 0));
  QelDescStr text;
  if (qel_argument_given(stack, 0, n)) {
    qel_argument_string(code, stack, 0, n, text);
    message.assign_string(text);
  }
  if (qel_argument_given(stack, 1, n)) {
    qel_argument_string(code, stack, 1, n, text);
    dump.assign_string(text);
  }
  // CreateObject works from the class info alone, so one handler can make each kind without a
  // switch.
  auto* error = qel_object_cast<QelInterpretObject>(cls.info->CreateObject());
  error->attach_to_runtime(runtime, true);
  // Until result is set at the end, holder is the variant that refers to the new object while its
  // members are put.
  QelIGCVariant holder(stack);
  holder.set_object(error);
  error->set_prototype_field(qel_builtin_prototype(stack, cls.slot));
  QelVariant name;
  name.assign_string(runtime.class_name(cls.slot));
  // The puts report into step instead of code, so a failure from converting an argument is not
  // overwritten by a later put.
  int32_t step = 0;
  error->put_member(step, runtime.key(QelRuntimeKey::name), stack, name);
  qel_keep_first(code, step);
  error->put_member(step, runtime.key(QelRuntimeKey::message), stack, message);
  qel_keep_first(code, step);
  error->put_member(step, runtime.key(QelRuntimeKey::stack_dump), stack, dump);
  qel_keep_first(code, step);
  result.set_object(error);
  return code;
}

enum : int32_t { id_to_string = 0x63, id_to_source = 0x64 };

int32_t error_method(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                     QelVariant& result, int32_t id, bool) {
  code = 0;
  QelInterpretRuntime& runtime = *stack.runtime();
  QelDescStr parts[3];
  const QelRuntimeKey keys[3] = {QelRuntimeKey::name, QelRuntimeKey::message, QelRuntimeKey::stack_dump};
  for (int i = 0; i < 3; ++i) {
    QelIGCVariant value(stack);
    self->get_member_value(code, runtime.key(keys[i]), stack, value);
    if (code) return code;
    // The last argument is true just for message and stack dump in toSource. The name stays plain
    // there because it becomes the constructor in "new $0(...)".
    runtime.to_string(code, stack, value, parts[i], id == id_to_source && i > 0);
    if (code) return code;
  }
  QelDescStr text;
  // With name "TypeError", message "bad" and dump "d", toString gives "TypeError: bad", a line
  // break and "d".
  if (id == id_to_source)
    QEL_STR(u"new $0($1,$2)").parameterize(text, parts, 3);
  else
    QEL_STR(u"$0: $1\n$2").parameterize(text, parts, 3);
  return result.string_result(text);
}

const SQelScriptMemberEntry kPrototypeMembers[] = {
    {QEL_STR(u"toString"), id_to_string, 0, &error_method, nullptr, 0},
    {QEL_STR(u"toSource"), id_to_source, 0, &error_method, nullptr, 0},
};

}  // namespace

void qel_install_errors(QelBuiltinTables& tables) {
  // Only Error brings prototype members. The six subclasses name "Error" as their parent and have
  // no member table of their own.
  tables.class_of(QelRuntimeClass::error) = {QEL_STR(u"Error"), QEL_STR(u"Object"), wxCLASSINFO(QelJavaScriptError),
                                             kPrototypeMembers, std::size(kPrototypeMembers)};
  for (int32_t id = QEL_SCRIPT_ERROR; id <= QEL_SCRIPT_URI_ERROR; ++id) {
    const ErrorClass& cls = kErrorClasses[id - QEL_SCRIPT_ERROR];
    // The class names of the runtime, in the same order.
    static const QelDescStr kNames[] = {QEL_STR(u"Error"),          QEL_STR(u"EvalError"),   QEL_STR(u"RangeError"),
                                        QEL_STR(u"ReferenceError"), QEL_STR(u"SyntaxError"), QEL_STR(u"TypeError"),
                                        QEL_STR(u"URIError")};
    const QelDescStr& name = kNames[id - QEL_SCRIPT_ERROR];
    // The Error class was entered above with its methods; entering it again here would replace
    // them with an empty table.
    if (id != QEL_SCRIPT_ERROR)
      tables.class_of(cls.slot) = {name, QEL_STR(u"Error"), cls.info, nullptr, 0};
    tables.row_of(cls.slot) = {name, id, id, &error_construct, &error_construct, 1, name};
  }
}
