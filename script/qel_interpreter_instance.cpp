/*
 * Sets up and tears down one script interpreter over a runtime, fills it with native classes,
 * functions and constants, and turns native errors into script error objects. Registration first
 * creates each class prototype and records it by name in an internal registry object, then links
 * bases and defines members, whose rows find prototypes through that same registry. Errors travel
 * as int32_t codes, where 0 means success. Each thread has at most one runtime in its slot,
 * created with its interpreter on first request and destroyed by a thread cleanup hook.
 */
#include "script/qel_interpreter_instance.h"

#include <atomic>
#include <cassert>
#include <new>

#include "foundation/concurrency/qel_thread.h"
#include "script/qel_script_errors.h"

namespace {

// Drops the thread's error description before storing the code, so that text left by an earlier
// error does not accompany the new one.
void set_code(int32_t& code, int32_t value) {
  QelError::clear_thread_description();
  code = value;
}

}  // namespace

QelInterpreterInstance::QelInterpreterInstance(QelInterpretRuntime& runtime) : m_runtime(&runtime) {
  // The one step that can throw comes first: a failed construction leaves
  // no root or instance pointer behind in the runtime.
  QelInterpretObject* registry = new QelInterpretObject(runtime);
  // Only the first instance on a runtime becomes its current one; a further instance is still
  // added as a root but does not displace it.
  if (!runtime.instance()) runtime.set_instance(this);
  runtime.set_root(this, true);
  m_scope_chain.set_instance(this);
  m_stack.set_instance(this);
  // This null is what get_global answers for an empty name, so a class without a base name gets a
  // null prototype rather than being taken for one with an unknown base.
  m_no_base.set_null();
  m_class_registry.link(*this);
  m_class_registry.set_object(registry);
}

// The runtime must outlive the instance: it is still used here to remove the root and, when it
// points to this instance, to reset its instance pointer.
QelInterpreterInstance::~QelInterpreterInstance() {
  m_scope_chain.clear();
  m_scope_chain.set_instance(nullptr);
  m_class_registry.clear();
  m_class_registry.unlink();
  m_global.clear();
  m_runtime->set_root(this, false);
  if (m_runtime->instance() == this) m_runtime->set_instance(nullptr);
}

void QelInterpreterInstance::set_global_object(QelScriptableObject* object) {
  m_runtime->store_object(m_global, object);
}

// The cast relies on the constructor having put a QelInterpretObject there; the destructor clears
// it.
QelInterpretObject* QelInterpreterInstance::class_registry() const noexcept {
  return static_cast<QelInterpretObject*>(m_class_registry.object());
}

void QelInterpreterInstance::get_global(QelVariant& out, const QelDescStr& name, bool intern) {
  if (name.is_empty()) {
    out = m_no_base;
    return;
  }
  get_global(out, intern ? SQelMemberName::from_text(name) : SQelMemberName::from_name(name));
}

// Looks in the class registry, not in the script's global object. An empty key yields null, while
// a missing registry or a failed lookup yields a cleared value; create_class_prototypes tells the
// two apart.
void QelInterpreterInstance::get_global(QelVariant& out, const SQelMemberName& key) {
  if (key.is_empty()) {
    out = m_no_base;
    return;
  }
  QelInterpretObject* registry = class_registry();
  int32_t code = 0;
  if (registry) registry->get_own_member(code, key, m_stack, out);
  if (!registry || code) out.clear();
}

void QelInterpreterInstance::record_prototype(const SQelMemberName& name, QelScriptableObject* prototype) {
  QelInterpretObject* registry = class_registry();
  if (!registry) return;
  QelIGCVariant value(m_stack);
  value.set_object(prototype);
  int32_t code = 0;
  registry->put_member(code, name, m_stack, value);
}

// Classes come before globals because a global row may name a class whose prototype must already
// be recorded. Globals are still defined when the classes fail, and the first failure is the one
// returned. Without a target they go to the global object, which must then be a
// QelInterpretObject.
int32_t QelInterpreterInstance::register_classes(const SQelScriptRegistration& registration,
                                                 QelInterpretObject* target) {
  int32_t first = create_class_prototypes(registration.classes, registration.class_count);
  if (!target) target = qel_object_cast<QelInterpretObject>(get_global_object());
  int32_t second = 0;
  if (registration.global_count) {
    if (target)
      second = define_members(registration.globals, registration.global_count, target, nullptr);
    else
      set_code(second, QEL_SCRIPT_UNREACHABLE_STATE);
  }
  return first ? first : second;
}

// Works in two passes so that order within the array does not matter: if entry 0 names entry 1 as
// its base, the first pass has already recorded entry 1 when the second looks it up. Member rows
// can likewise refer to any class of the batch.
int32_t QelInterpreterInstance::create_class_prototypes(const QelScriptClassDescriptor* classes, uint32_t count) {
  std::vector<QelInterpretObject*> prototypes;
  for (uint32_t i = 0; i < count; ++i) {
    const QelScriptClassDescriptor& descriptor = classes[i];
    wxObject* created = descriptor.prototype_class ? descriptor.prototype_class->CreateObject() : nullptr;
    QelInterpretObject* prototype = qel_object_cast<QelInterpretObject>(created);
    if (!prototype) {
      delete created;
      int32_t code = 0;
      set_code(code, QEL_ERR_NO_MEMORY);
      return code;
    }
    prototype->attach_to_runtime(*m_runtime, true);
    record_prototype(SQelMemberName::from_name(descriptor.class_name), prototype);
    prototypes.push_back(prototype);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const QelScriptClassDescriptor& descriptor = classes[i];
    QelIGCVariant base(m_stack);
    get_global(base, descriptor.base_class_name, true);
    // A base that no registration provides leaves the prototype alone.
    if (base.is_null() || base.is_object()) {
      int32_t ignored = 0;
      prototypes[i]->set_prototype(ignored, m_stack, base);
    }
    int32_t code = define_members(descriptor.members, descriptor.member_count, prototypes[i],
                                  &descriptor.class_name);
    if (code) return code;
  }
  return 0;
}

// Creates the function object for one row and defines it on the target under the row's name. A row
// with a class name also gets a fixed prototype member, and if it can construct, the prototype's
// constructor member points back to the function.
int32_t QelInterpreterInstance::define_row(const SQelScriptMemberEntry& row, QelInterpretObject* target,
                                           QelScriptOwner owner, QelInterpretNativeFunction*& function) {
  function = nullptr;
  QelIGCVariant class_prototype(m_stack);
  if (!row.class_name.is_empty()) get_global(class_prototype, row.class_name, true);
  if (row.function_class) {
    wxObject* created = row.function_class->CreateObject();
    function = qel_object_cast<QelInterpretNativeFunction>(created);
    if (!function) delete created;
  } else {
    function = new (std::nothrow) QelInterpretNativeFunction();
  }
  int32_t code = 0;
  if (!function) {
    set_code(code, QEL_ERR_NO_MEMORY);
    return code;
  }
  function->initialise(m_stack, row.this_class, row.call, row.length, row.construct, row.call_id,
                       row.construct_id, owner, &row);
  QelIGCVariant function_value(m_stack);
  function_value.set_object(function);
  if (!row.class_name.is_empty()) {
    // Scripts can neither replace, delete nor enumerate this link. The constructor member below is
    // only hidden from enumeration.
    function->define_member(code, m_runtime->key(QelRuntimeKey::prototype), class_prototype,
                            QEL_DONT_ENUM | QEL_DONT_DELETE | QEL_READ_ONLY);
    if (code) return code;
    if (row.construct && class_prototype.object()) {
      QelScriptableObject* prototype = class_prototype.object();
      if (QelInterpretObject* ordinary = qel_object_cast<QelInterpretObject>(prototype))
        ordinary->define_member(code, m_runtime->key(QelRuntimeKey::constructor), function_value, QEL_DONT_ENUM);
      else
        prototype->put_member(code, m_runtime->key(QelRuntimeKey::constructor), m_stack, function_value);
      if (code) return code;
    }
  }
  target->define_member(code, SQelMemberName::from_text(row.name), function_value, QEL_DONT_ENUM);
  return code;
}

// Carries on after a failure and returns the first code. With three rows of which the second
// fails, the third is still defined on the target but gets no nested members or constants.
int32_t QelInterpreterInstance::define_members(const SQelScriptMemberEntry* rows, uint32_t count,
                                               QelInterpretObject* target, QelScriptOwner owner) {
  int32_t result = 0;
  for (uint32_t i = 0; rows && target && i < count; ++i) {
    const SQelScriptMemberEntry& row = rows[i];
    if (row.name.is_empty()) continue;
    QelInterpretNativeFunction* function = nullptr;
    int32_t code = define_row(row, target, owner, function);
    if (code) {
      if (!result) result = code;
      continue;
    }
    if (result || !function) continue;
    if (row.nested_count) {
      // Nested rows become members of the function object itself, with this row's name as their
      // owner.
      code = define_members(row.nested, row.nested_count, function, &row.name);
      if (code && !result) result = code;
    }
    if (row.constant_count) {
      code = define_constants(row.constants, row.constant_count, function, true);
      if (code && !result) result = code;
    }
  }
  return result;
}

int32_t QelInterpreterInstance::define_constants(const SQelScriptConstant* constants, uint32_t count,
                                                 QelInterpretObject* target, bool read_only) {
  int32_t result = 0;
  for (uint32_t i = 0; constants && target && i < count; ++i) {
    QelVariant value;
    value.assign_double(constants[i].value);
    int32_t code = 0;
    target->define_member(code, SQelMemberName::from_text(constants[i].name), value,
                          static_cast<uint8_t>(QEL_DONT_ENUM | QEL_DONT_DELETE | (read_only ? QEL_READ_ONLY : 0)));
    if (code && !result) result = code;
  }
  return result;
}

// Finds the constructor row by error class and calls it natively with two stack arguments, the
// message and then the stack dump. Whatever was pushed is popped again on every path, so the stack
// keeps its depth.
void QelInterpreterInstance::make_error_object(int32_t& code, int32_t error_class, const QelDescStr& message,
                                               QelVariant& result) {
  const SQelScriptMemberEntry* row = find_member_entry(error_class, m_constructor_rows, m_constructor_count);
  if (!row || !row->construct) {
    set_code(code, QEL_SCRIPT_UNREACHABLE_STATE);
    return;
  }
  QelDescStr dump;
  // Taken before the arguments are pushed.
  stack_dump_text(dump);
  int32_t c = 0;
  m_stack.push_string(c, message.is_empty() ? QelDescStr(u"", 0) : message);
  if (c) {
    code = c;
    return;
  }
  m_stack.push_string(c, dump);
  if (c) {
    m_stack.pop(1);
    code = c;
    return;
  }
  int32_t routine_code = 0;
  int32_t answer = row->construct(routine_code, get_global_object(), 2, m_stack, result, error_class, true);
  m_stack.pop(2);
  // The routine's return value takes precedence over the code it reports through its first
  // parameter.
  code = answer ? answer : routine_code;
}

void QelInterpreterInstance::raise_native_error(int32_t& code, const QelSavedError& error, QelVariant& result) {
  // An error thrown with a bare code has a description without text: the
  // script's message is then the code's message, not an empty first line
  // followed by the error class.
  QelDescStr message;
  const QelError::Description* description = error.description();
  if (description && description->text.is_empty()) message = QelError::get_code_message(error.code());
  // Reached with an empty message when there is no description, when the description has text, or
  // when the code has no message of its own.
  if (message.is_empty()) message = error.get_message();
  make_error_object(code, error.code() == QEL_ERR_TYPE ? QEL_SCRIPT_TYPE_ERROR : QEL_SCRIPT_ERROR, message, result);
}

void QelInterpreterInstance::stack_dump_text(QelDescStr& out) {
  std::vector<QelDescStr> pieces;
  m_stack.dump_script_stack_frames(pieces);
  QelDescStr text(u"", 0);
  for (const QelDescStr& piece : pieces) text += piece;
  out = text;
}

// The global object is held in a member of this class, so it is marked here in addition to what
// the base class marks.
void QelInterpreterInstance::mark_roots(QelInterpretRuntime& runtime) {
  QelInterpretGarbageCollectorRoot::mark_roots(runtime);
  runtime.mark_object(m_global.referenced_object());
}

// --- the thread's interpreter -------------------------------------------------------------

QelInterpreterInstance* find_thread_interpreter() {
  QelInterpretRuntime** slot = get_thread_runtime_slot();
  return slot && *slot ? (*slot)->instance() : nullptr;
}

// Returns null when the thread has no slot or memory runs out. The slot is filled only after both
// objects exist, so a failed attempt leaves it null and the next call tries again.
QelInterpreterInstance* get_thread_interpreter() {
  QelInterpretRuntime** slot = get_thread_runtime_slot();
  if (!slot) return nullptr;
  if (*slot) return (*slot)->instance();
  static std::atomic<bool> hook_registered{false};
  // The flag is shared by all threads, and the exchange lets exactly one of them register the
  // hook.
  if (!hook_registered.exchange(true)) {
    // The hook table holds 16 hooks; the tree registers two.
    [[maybe_unused]] const bool registered = qel_register_thread_cleanup(&qel_destroy_thread_interpreter);
    assert(registered);
  }
  QelInterpretRuntime* runtime = nullptr;
  try {
    runtime = new QelInterpretRuntime;
    // The pointer need not be kept: the constructor registers the instance with the new runtime,
    // from where it is returned below and later deleted.
    new QelInterpreterInstance(*runtime);
  } catch (const std::bad_alloc&) {
    // Null if the runtime's own allocation failed, otherwise a runtime whose instance could not be
    // built.
    delete runtime;
    *slot = nullptr;
    return nullptr;
  }
  *slot = runtime;
  return runtime->instance();
}

void qel_destroy_thread_interpreter() {
  QelInterpretRuntime** slot = get_thread_runtime_slot();
  if (!slot || !*slot) return;
  QelInterpretRuntime* runtime = *slot;
  // The instance goes first because its destructor still calls into the runtime.
  delete runtime->instance();
  delete runtime;
  *slot = nullptr;
}
