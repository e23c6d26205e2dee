#include "script/qel_script_console.h"

#include <limits>

#include "script/qel_evaluator.h"
#include "script/qel_script_errors.h"

namespace {

thread_local QelConsoleSink g_sink = nullptr;
thread_local void* g_sink_data = nullptr;

const char16_t* error_class_name(int32_t id) {
  switch (id) {
    case QEL_SCRIPT_EVAL_ERROR: return u"EvalError";
    case QEL_SCRIPT_RANGE_ERROR: return u"RangeError";
    case QEL_SCRIPT_REFERENCE_ERROR: return u"ReferenceError";
    case QEL_SCRIPT_SYNTAX_ERROR: return u"SyntaxError";
    case QEL_SCRIPT_TYPE_ERROR: return u"TypeError";
    case QEL_SCRIPT_URI_ERROR: return u"URIError";
    default: return u"Error";
  }
}

int32_t print_routine(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr line(u"", 0);
  for (int32_t i = 0; i < argument_count; ++i) {
    QelIGCVariant argument(stack, stack.get_argument(i, argument_count));
    QelDescStr text;
    stack.runtime()->to_string(code, stack, argument, text);
    if (code) return code;
    if (i) line.append(QEL_STR(u" "));
    line.append(text);
  }
  if (g_sink) g_sink(g_sink_data, line);
  result.reset();
  return 0;
}

int32_t error_construct(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                        QelVariant& result, int32_t member_id, bool) {
  QelInterpretRuntime& runtime = *stack.runtime();
  auto* error = new QelInterpretObject(runtime);
  QelIGCVariant holder(stack);
  holder.set_object(error);
  QelIGCVariant prototype(stack);
  stack.instance()->get_global(prototype, QEL_STR(u"Error"));
  error->set_prototype_field(prototype.object());
  code = 0;
  QelIGCVariant message(stack, stack.get_argument(0, argument_count));
  if (message.is_undefined()) message.assign_string(QelDescStr(u"", 0));
  error->define_member(code, runtime.key(QelRuntimeKey::message), message, QEL_DONT_ENUM);
  QelVariant name;
  name.assign_string(QelDescStr(error_class_name(member_id)));
  error->define_member(code, runtime.key(QelRuntimeKey::name), name, QEL_DONT_ENUM);
  if (argument_count > 1)
    error->define_member(code, runtime.key(QelRuntimeKey::stack_dump), stack.get_argument(1, argument_count),
                         QEL_DONT_ENUM);
  result.set_object(error);
  return code;
}

int32_t error_to_string(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr name, message;
  if (!self) return result.string_result(QEL_STR(u"Error"));
  self->get_member_as_string(code, stack.runtime()->key(QelRuntimeKey::name), stack, name);
  if (!code) self->get_member_as_string(code, stack.runtime()->key(QelRuntimeKey::message), stack, message);
  if (code) return code;
  QelDescStr text(u"", 0);
  text.append(name);
  if (!message.is_empty()) {
    text.append(QEL_STR(u": "));
    text.append(message);
  }
  return result.string_result(text);
}

const SQelScriptMemberEntry kErrorMembers[] = {
    {QEL_STR(u"toString"), 1, 0, &error_to_string, nullptr, 0},
};
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"Error"), QelDescStr(), wxCLASSINFO(QelInterpretObject), kErrorMembers, 1},
};
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"print"), 1, 0, &print_routine, nullptr, 1},
    {QEL_STR(u"eval"), 2, 0, &qel_script_eval_routine, nullptr, 1},
    {QEL_STR(u"Error"), QEL_SCRIPT_ERROR, QEL_SCRIPT_ERROR, &error_construct, &error_construct, 1, QEL_STR(u"Error")},
    {QEL_STR(u"EvalError"), QEL_SCRIPT_EVAL_ERROR, QEL_SCRIPT_EVAL_ERROR, &error_construct, &error_construct, 1,
     QEL_STR(u"Error")},
    {QEL_STR(u"RangeError"), QEL_SCRIPT_RANGE_ERROR, QEL_SCRIPT_RANGE_ERROR, &error_construct, &error_construct, 1,
     QEL_STR(u"Error")},
    {QEL_STR(u"ReferenceError"), QEL_SCRIPT_REFERENCE_ERROR, QEL_SCRIPT_REFERENCE_ERROR, &error_construct,
     &error_construct, 1, QEL_STR(u"Error")},
    {QEL_STR(u"SyntaxError"), QEL_SCRIPT_SYNTAX_ERROR, QEL_SCRIPT_SYNTAX_ERROR, &error_construct, &error_construct, 1,
     QEL_STR(u"Error")},
    {QEL_STR(u"TypeError"), QEL_SCRIPT_TYPE_ERROR, QEL_SCRIPT_TYPE_ERROR, &error_construct, &error_construct, 1,
     QEL_STR(u"Error")},
    {QEL_STR(u"URIError"), QEL_SCRIPT_URI_ERROR, QEL_SCRIPT_URI_ERROR, &error_construct, &error_construct, 1,
     QEL_STR(u"Error")},
};
constexpr uint32_t kGlobalCount = sizeof(kGlobals) / sizeof(kGlobals[0]);

}  // namespace

QelInterpreterInstance* qel_set_up_console_interpreter(QelConsoleSink sink, void* data) {
  QelInterpreterInstance* instance = get_thread_interpreter();
  if (!instance) return nullptr;
  g_sink = sink;
  g_sink_data = data;
  auto* global = new QelInterpretObject(instance->runtime());
  instance->set_global_object(global);
  int32_t code = 0;
  instance->scope_chain().clear();
  instance->scope_chain().push(code, global, true);
  if (code) return nullptr;
  SQelScriptRegistration registration{kGlobals, kGlobalCount, kClasses, 1};
  if (instance->register_classes(registration, global) != 0) return nullptr;
  instance->set_constructor_rows(kGlobals, kGlobalCount);
  QelVariant value;
  value.assign_double(std::numeric_limits<double>::quiet_NaN());
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"NaN")), value, QEL_DONT_ENUM | QEL_DONT_DELETE);
  value.assign_double(std::numeric_limits<double>::infinity());
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"Infinity")), value, QEL_DONT_ENUM | QEL_DONT_DELETE);
  value.reset();
  global->define_member(code, SQelMemberName::from_name(QEL_STR(u"undefined")), value, QEL_DONT_ENUM | QEL_DONT_DELETE);
  return code ? nullptr : instance;
}
