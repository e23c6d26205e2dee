/*
 * Builds an interpreter with a small set of error classes and turns values and pending exceptions
 * into text or numbers that tests can compare. The constructors share one native function, which
 * stores the class number on the new object as class_id. Both toString and pending_class read that
 * member back, so its name has to match in all three places.
 */
#include "script_test_util.h"

namespace {

// Serves all three constructor rows, with member_id telling them apart. Given 229 and the message
// x, the object later converts to 229: x.
int32_t error_construct(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                        QelVariant& result, int32_t member_id, bool) {
  QelInterpretRuntime& runtime = *stack.runtime();
  auto* error = new QelInterpretObject(runtime);
  QelIGCVariant prototype(stack);
  // The prototype is derived from what the global Error holds at the time of the call, for
  // TypeError and ReferenceError too.
  stack.instance()->get_global(prototype, QEL_STR(u"Error"));
  error->set_prototype_field(prototype.object());
  code = 0;
  error->define_member(code, runtime.key(QelRuntimeKey::message), stack.get_argument(0, argument_count),
                       QEL_DONT_ENUM);
  error->define_member(code, runtime.key(QelRuntimeKey::stack_dump), stack.get_argument(1, argument_count),
                       QEL_DONT_ENUM);
  QelVariant id;
  id.set_int32(member_id);
  error->define_member(code, SQelMemberName::from_name(QEL_STR(u"class_id")), id, QEL_DONT_ENUM);
  result.set_object(error);
  return code;
}

int32_t error_to_string(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                        QelVariant& result, int32_t, bool) {
  code = 0;
  int32_t id = 0;
  QelDescStr message;
  // A failed read of either member returns its code before result is touched.
  self->get_member_as_int32(code, SQelMemberName::from_name(QEL_STR(u"class_id")), stack, id);
  if (!code) self->get_member_as_string(code, stack.runtime()->key(QelRuntimeKey::message), stack, message);
  if (code) return code;
  QelDescStr text(u"", 0);
  if (!text.append_int64(id, 10)) return code = QEL_ERR_NO_MEMORY;
  text += QEL_STR(u": ");
  text += message;
  return result.string_result(text);
}

const SQelScriptMemberEntry kErrorMembers[] = {
    {QEL_STR(u"toString"), 1, 0, &error_to_string, nullptr, 0},
};
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"Error"), QelDescStr(), wxCLASSINFO(QelInterpretObject), kErrorMembers, 1},
};
const SQelScriptMemberEntry kConstructors[] = {
    {QEL_STR(u"Error"), 224, 224, nullptr, &error_construct, 1, QEL_STR(u"Error")},
    {QEL_STR(u"TypeError"), 229, 229, nullptr, &error_construct, 1, QEL_STR(u"Error")},
    {QEL_STR(u"ReferenceError"), 227, 227, nullptr, &error_construct, 1, QEL_STR(u"Error")},
};

}  // namespace

QelInterpreterInstance* set_up_test_interpreter() {
  QelInterpreterInstance* instance = get_thread_interpreter();
  if (!instance) return nullptr;
  auto* global = new QelInterpretObject(instance->runtime());
  instance->set_global_object(global);
  int32_t code = 0;
  // The same object is the instance's global, a scope and the target of the registration below, so
  // it is created first.
  instance->scope_chain().push(code, global, true);
  // The counts 3 and 1 are written by hand and have to match the tables, as does the 3 below.
  SQelScriptRegistration registration{kConstructors, 3, kClasses, 1};
  if (instance->register_classes(registration, global) != 0) return nullptr;
  instance->set_constructor_rows(kConstructors, 3);
  return instance;
}

std::string text_of(QelInterpreterInstance& instance, const QelVariant& value) {
  int32_t code = 0;
  QelDescStr text;
  instance.runtime().to_string(code, instance.stack(), value, text);
  // A failed conversion comes back as text holding the code, so a test comparison shows the
  // number.
  if (code) return "<code " + std::to_string(code) + ">";
  return utf8(text);
}

std::string pending_message(QelInterpreterInstance& instance) {
  QelScriptableObject* error = instance.stack().pending_exception().object();
  if (!error) return "<no error object>";
  QelIGCVariant message(instance.stack());
  int32_t code = 0;
  error->get_member_value(code, instance.runtime().key(QelRuntimeKey::message), instance.stack(), message);
  return text_of(instance, message);
}

int32_t pending_class(QelInterpreterInstance& instance) {
  QelScriptableObject* error = instance.stack().pending_exception().object();
  // Here -1 means no error object; objects from error_construct carry the number stored there,
  // such as 227.
  if (!error) return -1;
  int32_t id = -1, code = 0;
  error->get_member_as_int32(code, SQelMemberName::from_name(QEL_STR(u"class_id")), instance.stack(), id);
  return id;
}
