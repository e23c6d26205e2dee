#include "script/qel_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_errors.h"
#include "script/qel_script_scanner.h"

wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptFunction, QelInterpretObject);

namespace {

// A new ordinary object, held by holder, with the instance's Object prototype.
QelInterpretObject* new_plain_object(QelInterpretStack& stack, QelIGCVariant& holder) {
  QelInterpretRuntime& runtime = *stack.runtime();
  auto* object = new QelInterpretObject(runtime);
  holder.set_object(object);
  if (QelInterpreterInstance* instance = stack.instance()) {
    QelIGCVariant object_prototype(stack);
    instance->get_global(object_prototype, runtime.class_key(QelRuntimeClass::object));
    object->set_prototype_field(object_prototype.object());
  }
  return object;
}

}  // namespace

// --- script functions ---------------------------------------------------------------------------

QelJavaScriptFunction::QelJavaScriptFunction(QelInterpretRuntime& runtime, QelInterpretText* script, int32_t index,
                                             const QelDescStr& name)
    : QelInterpretObject(runtime), m_script(script), m_index(index), m_name(name) {
  if (m_script) m_script->add_reference();
}

QelJavaScriptFunction::~QelJavaScriptFunction() {
  if (m_script) m_script->release();
}

QelDescStr QelJavaScriptFunction::get_class_name() const { return QEL_STR(u"Function"); }

void QelJavaScriptFunction::call(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                 QelInterpretStack& stack, QelVariant& result, bool construct) {
  code = call_script_function(*this, self, argument_count, stack, result, construct);
}

void QelJavaScriptFunction::mark_references(QelInterpretRuntime& runtime) {
  QelInterpretObject::mark_references(runtime);
  for (size_t i = 0; i < m_scope_chain.size(); ++i) runtime.mark_object(m_scope_chain.at(i));
}

void QelJavaScriptFunction::has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                         QelVariant& out) {
  qel_function_has_instance(code, *this, stack, value, out);
}

int32_t QelJavaScriptFunction::declared_length() const noexcept {
  const QelInterpretText::SFunctionDesc* desc =
      m_script && m_index >= 0 ? m_script->function_desc(m_index) : nullptr;
  return desc ? desc->parameter_count : 0;
}

void QelJavaScriptFunction::attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) {
  QelInterpretObject::attach_to_runtime(runtime, collector_owned);
  if (!m_script) {
    m_script = new QelInterpretText(&runtime);
    m_script->add_reference();
  }
}

bool QelJavaScriptFunction::settle_prototype(int32_t& code, QelInterpretStack& stack, const SQelMemberName* key) {
  if (!m_prototype_pending) return true;
  QelInterpretRuntime& runtime = *stack.runtime();
  if (key && *key != runtime.key(QelRuntimeKey::prototype)) return true;
  m_prototype_pending = 0;
  QelIGCVariant holder(stack);
  holder.set_object(this);
  QelIGCVariant value(stack);
  QelInterpretObject* prototype = new_plain_object(stack, value);
  define_member(code, runtime.key(QelRuntimeKey::prototype), value, QEL_DONT_DELETE);
  if (!code) prototype->define_member(code, runtime.key(QelRuntimeKey::constructor), holder, QEL_DONT_ENUM);
  return code == 0;
}

void QelJavaScriptFunction::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                           const QelVariant& value) {
  code = 0;
  if (!settle_prototype(code, stack, &key)) return;
  QelInterpretObject::put_own_member(code, key, stack, value);
}

void QelJavaScriptFunction::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                  bool include_hidden) {
  int32_t code = 0;
  settle_prototype(code, stack, nullptr);
  if (include_hidden) list.push_back(stack.runtime()->key(QelRuntimeKey::length));
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QelJavaScriptFunction::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                           QelVariant& out) {
  if (key == stack.runtime()->key(QelRuntimeKey::length)) {
    code = 0;
    out.assign_double(declared_length());
    return;
  }
  code = 0;
  if (!settle_prototype(code, stack, &key)) return;
  QelInterpretObject::get_own_member(code, key, stack, out);
}

bool QelJavaScriptFunction::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                      bool* enumerable, bool* writable) {
  if (key == stack.runtime()->key(QelRuntimeKey::length)) {
    if (enumerable) *enumerable = false;
    if (writable) *writable = false;
    return true;
  }
  int32_t code = 0;
  settle_prototype(code, stack, &key);
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

bool QelJavaScriptFunction::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == stack.runtime()->key(QelRuntimeKey::length)) return false;
  int32_t code = 0;
  settle_prototype(code, stack, &key);
  return QelInterpretObject::can_put(key, stack);
}

bool QelJavaScriptFunction::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == stack.runtime()->key(QelRuntimeKey::length)) return false;
  if (m_prototype_pending && key == stack.runtime()->key(QelRuntimeKey::prototype)) return false;  // DontDelete
  return QelInterpretObject::delete_member(key, stack);
}

bool is_script_function(const QelVariant& value) {
  QelJavaScriptFunction* function = nullptr;
  return value.get_object_of_class(function);
}

bool is_callable_value(const QelVariant& value) { return is_script_function(value) || is_native_function(value); }

void make_script_function(int32_t& code, QelInterpreterInstance& instance, QelInterpretText* script, int32_t index,
                          const QelDescStr& name, QelInterpretScopeChain& chain, QelVariant& out) {
  QelInterpretRuntime& runtime = instance.runtime();
  QelInterpretStack& stack = instance.stack();
  auto* function = new QelJavaScriptFunction(runtime, script, index, name);
  QelIGCVariant holder(stack);
  holder.set_object(function);
  function->scope_chain().assign(code, chain);
  if (code) return;
  QelIGCVariant function_prototype(stack);
  instance.get_global(function_prototype, runtime.class_key(QelRuntimeClass::function));
  function->set_prototype_field(function_prototype.object());
  function->defer_prototype();
  out.set_object(function);
}

int32_t qel_script_eval_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&,
                                int32_t, bool) {
  // Only a call reached some other way (call, apply, a native caller) gets
  // here; it fails with a fresh EvalError, never with whatever exception an
  // earlier throw left pending.
  stack.raise_error(code, QEL_SCRIPT_EVAL_ERROR, QelDescStr(u"eval() cannot be called indirectly"));
  return code;
}

// --- the evaluation context ------------------------------------------------------------------------

namespace {

// The activation object of a call. The names the function declares (its
// parameters, variables and inner function declarations, up to
// slot_capacity of them) live in slots inside the object, in declaration
// order, instead of member-map nodes: a call makes no node for them, and a
// lookup compares at most slot_capacity interned keys. A slot is the only
// home of its key (a deleted one, which only names that eval code declared
// can be, stays a hole that a later put fills again); other names (more
// declarations, "arguments", what eval code adds) go to the member map as
// in any object. The activation is still an object on the scope chain, so
// that closures, eval, with and references capture and reach it exactly as
// before.
//
// Its "arguments" object is made when first used when the function was
// given no more arguments than parameters and declares nothing named
// "arguments" (pending): until then the member reads as it would have been
// made at the call (an alias of each parameter given, "length" and
// "callee"); most functions never use it.
class QelInterpretActivation final : public QelInterpretObject {
 public:
  // function: the callee while its arguments object is pending, else null.
  QelInterpretActivation(QelInterpretRuntime& runtime, QelJavaScriptFunction* function, int32_t argument_count)
      : QelInterpretObject(runtime), m_function(function), m_argument_count(argument_count) {
    set_activation(true);
  }

  // Most functions declare no more than four names; more slots would make
  // every activation bigger (56 bytes each) for the few that do.
  static constexpr int32_t slot_capacity = 4;

  // A declaration: a new slot while there is room and the map does not hold
  // the key, the slot of the key when it has one, else the member map.
  void declare(int32_t& code, const SQelMemberName& key, const QelVariant& value, uint8_t attributes) {
    code = 0;
    Slot* slot = slot_of(key);
    if (!slot && m_slot_count < slot_capacity && !m_members.count(key)) {
      slot = &m_slots[m_slot_count++];
      slot->key = key;
      count_new_slot();
    }
    if (!slot) {
      define_member(code, key, value, attributes);
      return;
    }
    slot->member.value = value;
    slot->member.attributes = attributes;
  }

  // The value a read of the member gives when a slot holds the key (not a
  // hole, no alias of another member's value, not "__proto__", which reads
  // as the prototype); null otherwise.
  const QelVariant* slot_value(const SQelMemberName& key, const SQelMemberName& proto) noexcept {
    const Slot* slot = slot_of(key);
    if (!slot || (slot->member.attributes & element_hole) || slot->member.value.is_reference() || key == proto)
      return nullptr;
    return &slot->member.value;
  }
  // What put_own_member does for a slot that holds the key, is writable and
  // is no alias, without its virtual call; false, nothing written, for any
  // other key (and for "__proto__", which the caller leaves out).
  bool put_existing_slot(const SQelMemberName& key, const QelVariant& value) noexcept {
    Slot* slot = slot_of(key);
    if (!slot || (slot->member.attributes & (element_hole | QEL_READ_ONLY)) || slot->member.value.is_reference())
      return false;
    slot->member.value = value;
    return true;
  }
  // Whether the slot at index holds the key (no hole).
  bool slot_holds(uint32_t index, const SQelMemberName& key) const noexcept {
    return index < static_cast<uint32_t>(m_slot_count) && m_slots[index].key == key &&
           !(m_slots[index].member.attributes & element_hole);
  }
  const QelVariant& slot_value_at(uint32_t index) const noexcept { return m_slots[index].member.value; }
  // Whether a slot holds the key (has_member's answer then, whatever follows).
  bool has_slot(const SQelMemberName& key) noexcept {
    const Slot* slot = slot_of(key);
    return slot && !(slot->member.attributes & element_hole);
  }
  // has_member's answer for the name without its virtual calls, 1 or 0,
  // where the slots alone tell it (no prototype, no member outside the
  // slots, the name neither "__proto__" nor a pending "arguments"); -1
  // when has_member must be asked.
  int32_t holds(const SQelMemberName& key, const SQelMemberName& arguments, const SQelMemberName& proto) noexcept {
    if (key == proto || prototype() || !m_members.empty() || !m_elements.empty() || (m_function && key == arguments))
      return -1;
    return has_slot(key) ? 1 : 0;
  }
  // A declaration of a name the activation does not hold yet, for a call
  // that declares its distinct names in order: a slot while there is
  // room, else as declare does.
  void declare_new(int32_t& code, const SQelMemberName& key, const QelVariant& value) {
    if (m_slot_count < slot_capacity && m_members.empty()) {
      Slot& slot = m_slots[m_slot_count++];
      slot.key = key;
      slot.member.value = value;
      slot.member.attributes = QEL_DONT_DELETE;
      count_new_slot();
      code = 0;
      return;
    }
    declare(code, key, value, QEL_DONT_DELETE);
  }

  // Eval code ran with the activation on its scope chain: what it made
  // (a function closing over the chain) may keep the activation, which
  // no later call may take again.
  void keep() noexcept { m_kept = true; }
  // Whether a later call of a function whose own code keeps no activation
  // may take this one again, set up anew: nothing kept it, and it holds
  // nothing beyond its slots (no arguments object, no member eval code
  // added, no prototype a "__proto__" assignment gave it).
  bool reusable() const noexcept {
    return !m_kept && m_members.empty() && m_elements.empty() && !prototype();
  }
  // Back to the state of a new activation of the call.
  void reuse(QelJavaScriptFunction* function, int32_t argument_count) noexcept {
    for (int32_t i = 0; i < m_slot_count; ++i) {
      m_slots[i].member.value.clear();
      m_slots[i].member.attributes = 0;
    }
    m_slot_count = 0;
    m_function = function;
    m_argument_count = argument_count;
  }

  // reuse and the declarations of a call whose names are the slots as they
  // are, in order, each set to the value given (no inner function): the
  // slots' keys stay.
  bool renew(QelJavaScriptFunction* function, int32_t argument_count, const QelVariant* const* values,
             int32_t count) noexcept {
    if (count != m_slot_count) return false;
    for (int32_t i = 0; i < count; ++i) {
      m_slots[i].member.value = *values[i];
      m_slots[i].member.attributes = QEL_DONT_DELETE;
    }
    m_function = function;
    m_argument_count = argument_count;
    return true;
  }

  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    if (Slot* slot = slot_of(key)) {
      code = 0;
      const Member& member = slot->member;
      if (member.attributes & element_hole) {
        code = QEL_SCRIPT_UNKNOWN_MEMBER;
        return;
      }
      if (!member.value.is_reference()) {
        out = member.value;
        return;
      }
      QelReferencePayload alias = member.value.reference();
      if (alias.base)
        alias.base->get_member_value(code, alias.key, stack, out);
      else
        out.reset();
      return;
    }
    if (pending(key, stack)) {
      make_arguments(code, stack);
      if (code) return;
    }
    QelInterpretObject::get_own_member(code, key, stack, out);
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    if (Slot* slot = slot_of(key)) {
      const uint8_t attributes = slot->member.attributes;
      if (attributes & element_hole) return false;
      if (enumerable) *enumerable = !(attributes & QEL_DONT_ENUM);
      if (writable) *writable = !(attributes & QEL_READ_ONLY);
      return true;
    }
    if (pending(key, stack)) {
      int32_t code = 0;
      make_arguments(code, stack);
    }
    return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
  }
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override {
    if (Slot* slot = slot_of(key)) {
      code = 0;
      Member& member = slot->member;
      if (member.attributes & element_hole) {
        member.attributes = 0;
        count_slot_volume();
      } else if (member.attributes & QEL_READ_ONLY) {
        return;
      } else if (member.value.is_reference() && member.value.reference().base) {
        QelReferencePayload alias = member.value.reference();
        alias.base->put_member(code, alias.key, stack, value);
        return;
      }
      member.value = value;
      return;
    }
    if (pending(key, stack)) {
      make_arguments(code, stack);
      if (code) return;
    }
    QelInterpretObject::put_own_member(code, key, stack, value);
  }
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override {
    if (Slot* slot = slot_of(key)) {
      Member& member = slot->member;
      if (member.attributes & element_hole) return true;
      if (member.attributes & QEL_DONT_DELETE) return false;
      member.value.clear();
      member.attributes = element_hole;
      return true;
    }
    if (pending(key, stack)) return false;  // DontDelete
    return QelInterpretObject::delete_member(key, stack);
  }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    if (m_function) {
      int32_t code = 0;
      make_arguments(code, stack);
    }
    for (int32_t i = 0; i < m_slot_count; ++i) {
      const uint8_t attributes = m_slots[i].member.attributes;
      if (!(attributes & element_hole) && (include_hidden || !(attributes & QEL_DONT_ENUM)))
        list.push_back(m_slots[i].key);
    }
    QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
  }
  void mark_references(QelInterpretRuntime& runtime) override {
    runtime.count_live_volume(static_cast<uint64_t>(m_slot_count));
    for (int32_t i = 0; i < m_slot_count; ++i) runtime.mark_object(m_slots[i].member.value.referenced_object());
    QelInterpretObject::mark_references(runtime);
    if (m_function) runtime.mark_object(m_function);
  }

 private:
  struct Slot {
    SQelMemberName key;
    Member member;
  };

  Slot* slot_of(const SQelMemberName& key) noexcept {
    for (int32_t i = 0; i < m_slot_count; ++i)
      if (m_slots[i].key == key) return &m_slots[i];
    return nullptr;
  }
  void count_slot_volume() noexcept {
    if (m_runtime) m_runtime->count_volume(1);
  }
  // A slot taken by a declaration counts as a member made the first time
  // only: a call that takes the activation again allocates nothing.
  void count_new_slot() noexcept {
    if (m_slot_count <= m_slots_counted) return;
    m_slots_counted = m_slot_count;
    count_slot_volume();
  }
  bool pending(const SQelMemberName& key, QelInterpretStack& stack) const {
    return m_function && key == stack.runtime()->key(QelRuntimeKey::arguments);
  }
  // The object the call would have made: prototype the instance's "Object"
  // prototype, "length" and "callee" (DontEnum), index i a reference to
  // the i-th parameter's member for each argument given.
  void make_arguments(int32_t& code, QelInterpretStack& stack) {
    QelJavaScriptFunction* function = m_function;
    m_function = nullptr;
    QelInterpretRuntime& runtime = *stack.runtime();
    QelIGCVariant args_value(stack);
    QelInterpretObject* args = new_plain_object(stack, args_value);
    define_member(code, runtime.key(QelRuntimeKey::arguments), args_value, QEL_DONT_DELETE);
    QelVariant length;
    length.assign_double(m_argument_count);
    if (!code) args->define_member(code, runtime.key(QelRuntimeKey::length), length, QEL_DONT_ENUM);
    QelIGCVariant callee(stack);
    callee.set_object(function);
    if (!code) args->define_member(code, runtime.key(QelRuntimeKey::callee), callee, QEL_DONT_ENUM);
    QelInterpretText* script = function->script();
    const QelInterpretText::SFunctionDesc* desc = script ? script->function_desc(function->function_index()) : nullptr;
    if (code || !desc) return;
    const auto& declarations = script->declarations();
    const auto& strings = script->strings();
    int32_t index = desc->first_declaration, parameter = 0;
    for (size_t steps = 0; parameter < m_argument_count && index >= 0 &&
                           static_cast<size_t>(index) < declarations.size() && steps <= declarations.size();
         ++steps) {
      const QelInterpretText::SDeclaration& d = declarations[static_cast<size_t>(index)];
      index = d.next;
      if (d.kind != 0 || d.name < 0 || static_cast<size_t>(d.name) >= strings.size()) continue;
      QelVariant alias;
      alias.set_reference(this, script->name_key(static_cast<size_t>(d.name)));
      args->define_member(code, SQelMemberName::from_index(parameter), alias, 0);
      if (code) return;
      ++parameter;
    }
  }

  Slot m_slots[slot_capacity];
  int32_t m_slot_count = 0;
  QelJavaScriptFunction* m_function;  // null once the arguments object is made (or made at the call)
  int32_t m_argument_count;
  int32_t m_slots_counted = 0;  // the slots counted as made
  bool m_kept = false;
};

QelDescStr wide(const char16_t* text) { return QelDescStr(text); }

class QelInterpretContext;
// The innermost evaluation running on this thread (evaluations nest through
// native calls on the machine stack).
thread_local QelInterpretContext* t_innermost_context = nullptr;

class QelInterpretContext {
 public:
  explicit QelInterpretContext(QelInterpreterInstance& instance)
      : m_instance(instance),
        m_stack(instance.stack()),
        m_runtime(instance.runtime()),
        m_ui(instance.get_user_interface()),
        m_completion(instance.stack()),
        m_base_frames(instance.stack().frame_count()),
        m_base_operands(instance.stack().operand_count()),
        m_outer(t_innermost_context) {
    t_innermost_context = this;
    if (m_ui) m_ui->begin_work(2);
    m_completion.reset();
  }
  ~QelInterpretContext() {
    finish();
    t_innermost_context = m_outer;
    // A failure on its way out: the enclosing evaluation on this stack
    // reports the dump taken here instead of taking its own.
    if (m_captured && m_outer && &m_outer->m_stack == &m_stack) {
      m_outer->m_inner_dump = std::move(m_stack_dump);
      m_outer->m_has_inner_dump = true;
    } else if (m_has_inner_dump && m_outer && &m_outer->m_stack == &m_stack) {
      // An inner evaluation failed between two runs of this one (a sort's
      // conversion of its comparator's answer): it was no inner failure of
      // this context's, but it is on its way out through the enclosing one.
      m_outer->m_inner_dump = std::move(m_inner_dump);
      m_outer->m_has_inner_dump = true;
    }
    if (m_ui) m_ui->end_work();
  }
  QelInterpretContext(const QelInterpretContext&) = delete;
  QelInterpretContext& operator=(const QelInterpretContext&) = delete;

  // Pops the states this context pushed, then the operands above the height
  // it started at: whatever way the evaluation ended, the stack is left as
  // it was found (the arguments a native caller pushed stay). The frames go
  // first: a script frame's return takes its callee and arguments and
  // pushes a value, which must not reach below that height.
  void finish() {
    SQelInterpretES* current = nullptr;
    while (m_stack.frame_count() > m_base_frames) {
      QelVariant none;
      m_stack.pop_frame(current, none);
    }
    if (m_stack.operand_count() > m_base_operands) m_stack.pop(m_stack.operand_count() - m_base_operands);
    m_current = nullptr;
  }
  // The loop; completed is false when the user interface stopped it.
  int32_t run(bool& completed);
  // Starts another evaluation in this context after the last one finished
  // without a failure: the stack's heights now are the ones finish returns to.
  void rebase() noexcept {
    m_base_frames = m_stack.frame_count();
    m_base_operands = m_stack.operand_count();
    m_error = 0;
    m_stop_requested = false;
    m_completion.reset();
  }

  // A new state running a script function (2007 beyond the frame limit).
  // A function whose own code keeps no activation (its call shape closed)
  // runs in the activation the last such call at the same frame depth
  // left, when nothing kept that one, set up as a new one.
  // hold_script: as for push_call_frame.
  void enter_function(int32_t& code, QelJavaScriptFunction& function, int32_t argument_count,
                      const QelVariant& this_value, bool construct, bool from_native, bool hold_script = true);
  // The next call in a repeated call's frame, put back on top set up, its
  // activation renewed: it runs from the function's start.
  void resume_call(SQelInterpretES& frame, int32_t start) noexcept {
    frame.position = start;
    frame.line = 0;
    m_current = &frame;
    m_completion.reset();
    m_completion.kind = QelESVariant::kind_normal;
  }
  // A new script function object closing over the scope chain.
  void make_function(int32_t& code, QelInterpretText* script, int32_t index, const QelDescStr& name,
                     QelInterpretScopeChain& chain, QelVariant& out);
  // Declarations of a function's chain (main code: -1) into the target.
  // (A call passes its new activation as both target and activation.)
  void instantiate(int32_t& code, QelInterpretText* script, int32_t function, QelScriptableObject* target,
                   QelInterpretScopeChain& chain, bool eval, QelInterpretActivation* activation = nullptr);
  // The object constructed by new for a script function.
  void new_object_for(int32_t& code, QelJavaScriptFunction& function, QelVariant& out);

  QelESVariant& completion() noexcept { return m_completion; }
  void set_current(SQelInterpretES* state) noexcept { m_current = state; }
  int32_t error() const noexcept { return m_error; }
  int32_t error_line() const noexcept { return m_error_line; }
  const QelDescStr& error_name() const noexcept { return m_error_name; }
  const QelDescStr& exception_text() const noexcept { return m_exception_text; }
  const QelDescStr& stack_dump() const noexcept { return m_stack_dump; }
  void fill(QelScriptFailure& failure) const {
    failure.code = m_error;
    failure.line = m_error_line;
    failure.name = m_error_name;
    failure.message = m_exception_text;
    failure.stack_dump = m_stack_dump;
  }

 private:
  void set_error(int32_t code) {
    if (m_error == 0) m_error = code;
  }
  // The frame of a call of a script function, its scope chain not set yet;
  // null (code set) when there is no room for it.
  // hold_script: the frame counts a reference on the script while it runs
  // (a caller that holds the function for all its calls needs none).
  SQelInterpretES* push_call_frame(int32_t& code, QelJavaScriptFunction& function,
                                   const QelInterpretText::SFunctionDesc& desc, int32_t argument_count,
                                   const QelVariant& this_value, bool construct, bool from_native,
                                   bool hold_script = true);
  // One instruction. It and the name step below are inlined into the loop
  // whatever the compiler's growth limits say: a call more per instruction
  // costs a few percent on every program.
  [[gnu::always_inline]] inline void execute(SQelInterpretES& state, bool& jumped);
  // A name instruction followed by resolve, run as the two would run
  // without pushing the name's text; false when it was not done (the
  // plain path pushes the name then).
  [[gnu::always_inline]] inline bool resolve_name_directly(int32_t& code, SQelInterpretES& state,
                                                           const QelDescStr& name, uint32_t name_index,
                                                           int32_t resolve_position);
  // A name instruction followed by the member operator ".", run as the two
  // would run with the name's interned key instead of its pushed text;
  // false when it was not done (the plain path pushes the name then).
  bool member_directly(int32_t& code, SQelInterpretES& state, const QelDescStr& name, uint32_t name_index,
                       int32_t dot_position);
  // The work the loop does between two instructions for a frame without
  // blocks or handlers of its own; false when the second one must go
  // through the plain path (a frame with blocks or handlers, or a user
  // interface that stops the run after the first). Inline: it runs
  // between most instructions.
  [[gnu::always_inline]] inline bool between_fused_instructions(SQelInterpretES& state);
  void apply_operator(int32_t& code, SQelInterpretES& state, int32_t op, const uint32_t* operands, uint32_t count);
  // What get_value gives for a value that is no reference, a call's
  // declared name in its slot or an own member of a plain object or of an
  // array other than its length (read from its node or element, without
  // the virtual member calls); null for anything else.
  [[gnu::always_inline]] const QelVariant* held_value(const QelVariant& value) {
    if (!value.is_reference()) return &value;
    QelScriptableObject* base = value.reference().base;
    if (!base) return nullptr;
    const std::type_info* type = &typeid(*base);
    const SQelMemberName& key = value.reference().key;
    if (type == &typeid(QelInterpretActivation))
      return static_cast<QelInterpretActivation*>(base)->slot_value(key, m_runtime.key(QelRuntimeKey::proto));
    if (type == &typeid(QelInterpretObject) || (type == &typeid(QelJavaScriptArray) && is_element_key(key))) {
      const QelInterpretObject::Member* member = static_cast<QelInterpretObject*>(base)->find_own(key);
      if (member && !member->value.is_reference() && key != m_runtime.key(QelRuntimeKey::proto))
        return &member->value;
    }
    return nullptr;
  }
  // What get_value gives for a member reference whose base and the objects
  // on its prototype chain up to the first that holds the member are plain
  // objects or arrays (the key no array's length) and that member holds a
  // value, no alias: a method that an object inherits, most often; null
  // for anything else.
  const QelVariant* inherited_value(const QelVariant& reference) {
    if (!reference.is_reference()) return nullptr;
    const SQelMemberName& key = reference.reference().key;
    if (key == m_runtime.key(QelRuntimeKey::proto)) return nullptr;
    QelScriptableObject* object = reference.reference().base;
    for (int32_t depth = 0; object && depth < 64; ++depth) {
      const std::type_info* type = &typeid(*object);
      if (type != &typeid(QelInterpretObject) && !(type == &typeid(QelJavaScriptArray) && is_element_key(key)))
        return nullptr;
      auto* plain = static_cast<QelInterpretObject*>(object);
      if (const QelInterpretObject::Member* member = plain->find_own(key))
        return member->value.is_reference() ? nullptr : &member->value;
      object = plain->prototype();
    }
    return nullptr;
  }
  // Keeps an expression statement's value as the completion, read as the
  // statement ends: the member read runs, so a host object's read may
  // fail (a document that is gone) or count, while a value, a slot or a
  // plain object's own member is taken without a call. A name no scope
  // holds stays a reference, read only when the result is converted.
  [[gnu::always_inline]] void keep_statement_value(int32_t& code, const QelVariant& value) {
    if (value.is_reference() && value.reference().base)
      keep_member_value(code, value);
    else
      m_completion.assign(value);
  }
  [[gnu::noinline, gnu::cold]] void keep_member_value(int32_t& code, const QelVariant& reference);
  // Reads a member reference before its value is dropped unused (a for
  // loop's first and third clauses): a host object's read runs, once. A
  // name no scope holds is dropped unread, as a statement keeps it.
  [[gnu::always_inline]] void drop_statement_value(int32_t& code, const QelVariant& value) {
    if (value.is_reference() && value.reference().base) read_dropped_member(code, value);
  }
  [[gnu::noinline, gnu::cold]] void read_dropped_member(int32_t& code, const QelVariant& reference);
  // get_value, through held_value where it answers.
  void read_value(int32_t& code, QelVariant& value) {
    if (!value.is_reference()) {
      code = 0;
      return;
    }
    if (const QelVariant* held = held_value(value)) {
      code = 0;
      value = *held;
      return;
    }
    m_runtime.get_value(code, m_stack, value);
  }
  // An arithmetic or relational operator whose two operands read as
  // numbers without running code: the result goes in place of the left
  // operand and the right one is popped, with no rooted copies (nothing
  // can collect in between). False when the operands are anything else.
  bool numbers_directly(int32_t op);
  // The operator "[" on a base that reads as an object and a whole index
  // from 0 to 2^31-1, both read without running code: the reference to
  // the element in the base's place, the index popped, no rooted copies.
  // False when the operands are anything else.
  bool index_directly();
  // An array's own members other than its length are members of its
  // member map or element store, read and written as a plain object's.
  bool is_element_key(const SQelMemberName& key) const noexcept {
    return key.is_index() || key != m_runtime.key(QelRuntimeKey::length);
  }
  // An assignment ("=", or a compound arithmetic one on two numbers) of a
  // value that reads without running code to a member store_directly can
  // write: written, its value in place of the reference and the right
  // operand popped, with no rooted copies. False, nothing changed, else.
  bool assign_directly(int32_t op);
  // ++ and -- alike on a number store_directly can write.
  bool step_directly(int32_t op);
  // Writes an existing, writable own member of a plain object, or a
  // declared name's slot, as put_member would; false for anything else.
  bool store_directly(QelScriptableObject* base, const SQelMemberName& key, const QelVariant& value);
  // The entry of a call whose arguments are more than its parameters or
  // that declares "arguments": the arguments object made at once.
  void enter_with_arguments(int32_t& code, SQelInterpretES& state, QelJavaScriptFunction& function,
                            const QelInterpretText::SFunctionDesc& desc, int32_t argument_count);
  // The chain's lookup of a name, passing over the activations that
  // plainly lack it without their virtual calls.
  void lookup_name(int32_t& code, QelInterpretScopeChain& chain, const SQelMemberName& key, QelVariant& out);
  void call(int32_t& code, SQelInterpretES& state, int32_t argument_count, bool construct);
  void eval(int32_t& code, SQelInterpretES& state, int32_t argument_count, bool construct);
  void assign(int32_t& code, const QelVariant& reference, const QelVariant& value);
  void binary(int32_t& code, int32_t op, const QelVariant& a, const QelVariant& b, QelVariant& out);
  bool equal(int32_t& code, const QelVariant& a, const QelVariant& b);
  void handle_jump(SQelInterpretES& state, int32_t target);
  bool handlers_left() const;
  void capture_failure(SQelInterpretES* state);
  void drop_inner_dump() {
    m_inner_dump = QelDescStr();
    m_has_inner_dump = false;
  }
  // Returns from the current frame; true when the loop ends.
  bool return_from_frame();

  QelInterpreterInstance& m_instance;
  QelInterpretStack& m_stack;
  QelInterpretRuntime& m_runtime;
  VqUserInterface* m_ui;
  QelESVariant m_completion;
  SQelInterpretES* m_current = nullptr;
  int32_t m_base_frames;
  int32_t m_base_operands;
  // The evaluation this one runs inside (a native call between them), and
  // the dump a failed inner evaluation handed on.
  QelInterpretContext* m_outer;
  QelDescStr m_inner_dump;
  bool m_has_inner_dump = false;
  int32_t m_error = 0;
  int32_t m_error_line = 0;
  QelDescStr m_error_name;
  QelDescStr m_exception_text;
  QelDescStr m_stack_dump;
  bool m_captured = false;
  // The user interface said no inside an instruction: the loop stops after it.
  bool m_stop_requested = false;
};

bool is_number_tag(const QelVariant& v) {
  return v.tag() == QelVariant::tag_number || v.tag() == QelVariant::tag_integer;
}
double number_of(const QelVariant& v) {
  return v.tag() == QelVariant::tag_integer ? static_cast<double>(v.integer()) : v.number();
}

std::u16string units_of(const QelDescStr& text) {
  QelDescStr w = text.is_empty() ? QelDescStr(u"", 0) : text.to_wide();
  return std::u16string(w.wc_str(), static_cast<size_t>(w.length()));
}

// The UTF-16 units of a text: a view of its own bytes when it is UTF-16
// already, otherwise of a converted copy kept in storage.
std::u16string_view units_view(const QelDescStr& text, std::u16string& storage) {
  if (text.is_empty()) return std::u16string_view();
  if (text.get_encoding() == QelEncoding::utf16)
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.get_data()), text.byte_length() / 2);
  storage = units_of(text);
  return storage;
}

bool same_units(const QelDescStr& a, const QelDescStr& b) {
  std::u16string ca, cb;
  return units_view(a, ca) == units_view(b, cb);
}

void QelInterpretContext::capture_failure(SQelInterpretES* state) {
  if (m_captured) return;
  m_captured = true;
  if (state) {
    m_error_line = state->line;
    m_error_name = state->display_name();
  }
  // The dump is taken once, where the failure arose: the inner evaluation
  // that saw it first dumped the whole stack then, the frames it popped
  // since included.
  if (m_has_inner_dump) {
    m_stack_dump = std::move(m_inner_dump);
    drop_inner_dump();
    return;
  }
  std::vector<QelDescStr> pieces;
  try {
    m_stack.dump_script_stack_frames(pieces);
    QelDescStr text(u"", 0);
    // A dump that cannot grow keeps the frames before.
    for (const QelDescStr& piece : pieces)
      if (!text.append(piece)) break;
    m_stack_dump = text;
  } catch (const std::bad_alloc&) {
  }
}

bool QelInterpretContext::handlers_left() const {
  if (m_base_frames >= m_stack.frame_count()) return false;
  const SQelInterpretES* entry = m_stack.frame_at(m_base_frames);
  return m_stack.handler_count() > entry->saved_handlers;
}

bool QelInterpretContext::return_from_frame() {
  SQelInterpretES* state = m_stack.current_frame();
  if (!state || m_stack.frame_count() <= m_base_frames) return true;
  if (state->construct) {
    QelIGCVariant value(m_stack, m_completion);
    int32_t c = 0;
    m_runtime.get_value(c, m_stack, value);
    if (c || !value.is_object())
      m_completion.assign(state->this_value);
    else
      m_completion.assign(value);
  }
  if (state->parked) {
    m_stack.park_frame();
    m_current = nullptr;
    return true;
  }
  const bool from_native = state->from_native != 0;
  QelVariant value;
  if (!from_native) value = m_completion;
  m_stack.pop_frame(m_current, value);
  if (from_native) {
    m_current = nullptr;
    return true;
  }
  return m_current == nullptr;
}

void QelInterpretContext::handle_jump(SQelInterpretES& state, int32_t target) {
  // A jump that leaves try blocks runs their finally blocks first.
  for (;;) {
    if (m_stack.handler_count() <= state.saved_handlers) break;
    SQelInterpretExceptionHS& handler = *m_stack.top_handler();
    if (target >= handler.try_start && target < handler.end_position) break;
    const int32_t p = state.position;
    const bool covers = p >= handler.try_start && p < handler.finally_start;
    if (covers && handler.has_finally()) {
      handler.completion.assign(m_completion);
      handler.completion.kind = QelESVariant::kind_jump;
      handler.completion.target = target;
      if (m_stack.operand_count() > handler.saved_operands)
        m_stack.pop(m_stack.operand_count() - handler.saved_operands);
      state.position = handler.finally_start;
      m_completion.kind = QelESVariant::kind_normal;
      m_completion.target = -1;
      return;
    }
    int32_t c = 0;
    m_stack.pop_handler(c);
  }
  state.position = target;
  m_completion.kind = QelESVariant::kind_normal;
  m_completion.target = -1;
}

int32_t QelInterpretContext::run(bool& completed) {
  completed = false;
  m_current = m_stack.current_frame();
  if (!m_current || m_stack.frame_count() <= m_base_frames) return QEL_SCRIPT_UNREACHABLE_STATE;
  bool ended = false;
  while (!ended) {
    SQelInterpretES* state = m_current;
    bool stepped = false;
    if (m_error == 0 && m_completion.kind == QelESVariant::kind_normal) {
      if (state->position < state->end_position) {
        bool jumped = false;
        execute(*state, jumped);
        // An inner failure the instruction got past is no longer on its way.
        if (m_has_inner_dump && m_error == 0) drop_inner_dump();
        stepped = true;
        state = m_current;
      } else {
        if (!state->keep_completion) m_completion.reset();
        ended = return_from_frame();
        state = m_current;
      }
    }
    if (m_error == QEL_SCRIPT_EXCEPTION) m_completion.kind = QelESVariant::kind_throw;
    if (m_error != 0 && m_error != QEL_SCRIPT_EXCEPTION) {
      capture_failure(state);
      break;
    }
    // Pending completions: throws, returns and jumps through handlers.
    while (!ended && state && m_completion.kind != QelESVariant::kind_normal) {
      // A return from a frame that holds no handlers of its own has nothing
      // to unwind: its pop takes its operands.
      if (m_completion.kind == QelESVariant::kind_return && m_stack.handler_count() <= state->saved_handlers) {
        m_completion.kind = QelESVariant::kind_normal;
        ended = return_from_frame();
        state = m_current;
        continue;
      }
      if (m_completion.kind == QelESVariant::kind_jump) {
        handle_jump(*state, m_completion.target);
        break;
      }
      if (m_completion.kind == QelESVariant::kind_throw && !handlers_left()) capture_failure(state);
      QelIGCVariant saved_value(m_stack, m_completion);
      const int32_t kind = m_completion.kind;
      const bool here = m_stack.unwind_to_handler(m_completion);
      if (kind == QelESVariant::kind_throw) {
        if (here) {
          m_error = 0;
          m_captured = false;
          m_stack_dump = QelDescStr();
          drop_inner_dump();
          break;
        }
        // The frame returns; the search goes on in the caller.
        const bool from_native = state->from_native != 0;
        QelVariant none;
        m_stack.pop_frame(m_current, none);
        if (from_native || !m_current || m_stack.frame_count() <= m_base_frames) {
          m_current = nullptr;
          ended = true;
          break;
        }
        // The caller's pushed placeholder goes: the exception continues.
        state = m_current;
        continue;
      }
      if (m_completion.kind == QelESVariant::kind_normal) break;  // a finally block runs first
      if (m_completion.kind == QelESVariant::kind_return) {
        m_completion.kind = QelESVariant::kind_normal;
        ended = return_from_frame();
        state = m_current;
        (void)saved_value;
      }
    }
    if (ended || !m_current) break;
    state = m_current;
    m_stack.unwind_to_address(state->position);
    if (m_error == 0 && stepped && (m_stop_requested || (m_ui && !m_ui->keep_going()))) return 0;
    // Between instructions everything live is rooted: a collection may run
    // (a native routine's calls of a short function, a sort's comparator,
    // allocate towards it as a loop does).
    if (m_runtime.collection_due()) m_runtime.collect_garbage();
  }
  if (m_error == QEL_SCRIPT_EXCEPTION) {
    QelIGCVariant exception(m_stack, m_stack.pending_exception());
    int32_t c = 0;
    QelDescStr text;
    m_runtime.to_string(c, m_stack, exception, text);
    if (c == 0) m_exception_text = text;
  }
  completed = true;
  return m_error;
}

void QelInterpretContext::new_object_for(int32_t& code, QelJavaScriptFunction& function, QelVariant& out) {
  auto* object = new QelInterpretObject(m_runtime);
  QelIGCVariant prototype(m_stack);
  function.get_member_value(code, m_runtime.key(QelRuntimeKey::prototype), m_stack, prototype);
  if (code) return;
  if (prototype.is_object()) {
    object->set_prototype_field(prototype.object());
  } else {
    QelIGCVariant fallback(m_stack);
    m_instance.get_global(fallback, m_runtime.class_key(QelRuntimeClass::object));
    object->set_prototype_field(fallback.object());
  }
  out.set_object(object);
}

void QelInterpretContext::make_function(int32_t& code, QelInterpretText* script, int32_t index, const QelDescStr& name,
                                        QelInterpretScopeChain& chain, QelVariant& out) {
  make_script_function(code, m_instance, script, index, name, chain, out);
}

void QelInterpretContext::instantiate(int32_t& code, QelInterpretText* script, int32_t function,
                                      QelScriptableObject* target, QelInterpretScopeChain& chain, bool eval,
                                      QelInterpretActivation* activation) {
  const QelInterpretText::SFunctionDesc* desc = script->function_desc(function);
  if (!desc || !target) return;
  const auto& declarations = script->declarations();
  const auto& strings = script->strings();
  QelInterpretObject* ordinary = activation;
  if (!ordinary) {
    ordinary = qel_object_cast<QelInterpretObject>(target);
    activation = ordinary && ordinary->is_activation() ? dynamic_cast<QelInterpretActivation*>(ordinary) : nullptr;
  }
  int32_t index = desc->first_declaration;
  for (size_t steps = 0; index >= 0 && static_cast<size_t>(index) < declarations.size() && steps <= declarations.size();
       ++steps) {
    const QelInterpretText::SDeclaration& d = declarations[static_cast<size_t>(index)];
    index = d.next;
    if (d.kind == 0 || d.name < 0 || static_cast<size_t>(d.name) >= strings.size()) continue;
    const SQelMemberName key = script->name_key(static_cast<size_t>(d.name));
    const uint8_t attributes = eval ? 0 : QEL_DONT_DELETE;
    if (d.kind == 2) {
      QelIGCVariant value(m_stack);
      make_function(code, script, d.function, strings[static_cast<size_t>(d.name)], chain, value);
      if (code) return;
      if (activation)
        activation->declare(code, key, value, attributes);
      else if (ordinary)
        ordinary->define_member(code, key, value, attributes);
      else
        target->put_member(code, key, m_stack, value);
    } else if (!target->has_member(key, m_stack, true)) {
      QelVariant undefined;
      undefined.reset();
      if (activation)
        activation->declare(code, key, undefined, attributes);
      else if (ordinary)
        ordinary->define_member(code, key, undefined, attributes);
      else
        target->put_member(code, key, m_stack, undefined);
    }
    if (code) return;
  }
}

SQelInterpretES* QelInterpretContext::push_call_frame(int32_t& code, QelJavaScriptFunction& function,
                                                     const QelInterpretText::SFunctionDesc& desc, int32_t n,
                                                     const QelVariant& this_value, bool construct, bool from_native,
                                                     bool hold_script) {
  if (!m_stack.check_operands(n, code)) return nullptr;
  SQelInterpretES* state = nullptr;
  m_stack.push_frame(code, state);
  if (code) return nullptr;
  state->this_value.assign(this_value);
  state->script = function.script();
  if (hold_script) state->set_script_reference(function.script());
  state->position = desc.start;
  state->end_position = desc.end;
  state->argument_count = n;
  state->function_name = &function.name();
  state->callee = &function;
  state->construct = construct ? 1 : 0;
  state->from_native = from_native ? 1 : 0;
  state->line = 0;
  m_current = state;
  return state;
}

void QelInterpretContext::enter_function(int32_t& code, QelJavaScriptFunction& function, int32_t n,
                                         const QelVariant& this_value, bool construct, bool from_native,
                                         bool hold_script) {
  QelInterpretText* script = function.script();
  const int32_t index = function.function_index();
  const QelInterpretText::SFunctionDesc* desc = script ? script->function_desc(index) : nullptr;
  if (!desc) {
    code = QEL_SCRIPT_UNREACHABLE_STATE;
    return;
  }
  // A script put together without plan_calls has its shape worked out at
  // each call.
  const QelInterpretText::SCallShape* shape = script->call_shape(index);
  std::optional<QelInterpretText::SCallShape> own_shape;
  if (!shape) {
    try {
      script->shape_call(index, own_shape.emplace());
    } catch (const std::bad_alloc&) {
      code = QEL_ERR_NO_MEMORY;
      return;
    }
    shape = &*own_shape;
  }
  // The arguments stay the top operands while the frame is set up (nothing
  // below pushes or pops any): argument i is the operand at depth n - 1 - i.
  SQelInterpretES* state = push_call_frame(code, function, *desc, n, this_value, construct, from_native, hold_script);
  if (code) return;
  // The arguments object waits for its first use unless arguments beyond
  // the parameters must be kept or a declaration takes the name.
  if (shape->declares_arguments || n > shape->parameter_count) {
    enter_with_arguments(code, *state, function, *desc, n);
    return;
  }
  QelInterpretActivation* activation = nullptr;
  QelScriptableObject* spare = state->spare_activation.object();
  if (shape->closed && spare && static_cast<QelInterpretActivation*>(spare)->runtime() == &m_runtime &&
      static_cast<QelInterpretActivation*>(spare)->reusable()) {
    activation = static_cast<QelInterpretActivation*>(spare);
    activation->reuse(&function, n);
  } else {
    // (No collection runs before the frame's chain holds it.)
    activation = new QelInterpretActivation(m_runtime, &function, n);
    if (shape->closed) state->spare_activation.set_object(activation);
  }
  state->scope_chain.assign_call(code, function.scope_chain(), activation);
  if (code) return;
  for (const QelInterpretText::SCallShape::SName& name : shape->names) {
    if (name.function >= 0) {
      QelIGCVariant value(m_stack);
      make_function(code, script, name.function, name.key.name(), state->scope_chain, value);
      if (!code) activation->declare_new(code, name.key, value);
    } else if (name.parameter >= 0 && name.parameter < n) {
      activation->declare_new(code, name.key, m_stack.operand(n - 1 - name.parameter));
    } else {
      QelVariant undefined;
      undefined.reset();
      activation->declare_new(code, name.key, undefined);
    }
    if (code) return;
  }
  m_completion.reset();
  m_completion.kind = QelESVariant::kind_normal;
}

void QelInterpretContext::enter_with_arguments(int32_t& code, SQelInterpretES& frame, QelJavaScriptFunction& function,
                                               const QelInterpretText::SFunctionDesc& descriptor, int32_t n) {
  SQelInterpretES* state = &frame;
  const QelInterpretText::SFunctionDesc* desc = &descriptor;
  QelInterpretText* script = function.script();
  const auto& declarations = script->declarations();
  const auto& strings = script->strings();
  const SQelMemberName& arguments_key = m_runtime.key(QelRuntimeKey::arguments);
  auto* activation = new QelInterpretActivation(m_runtime, nullptr, n);
  QelIGCVariant activation_value(m_stack);
  activation_value.set_object(activation);
  auto* args = new QelInterpretObject(m_runtime);
  QelIGCVariant args_value(m_stack);
  args_value.set_object(args);
  QelIGCVariant object_prototype(m_stack);
  m_instance.get_global(object_prototype, m_runtime.class_key(QelRuntimeClass::object));
  args->set_prototype_field(object_prototype.object());
  state->scope_chain.assign(code, function.scope_chain());
  if (code) return;
  state->scope_chain.push(code, activation, false);
  if (code) return;
  activation->define_member(code, arguments_key, args_value, QEL_DONT_DELETE);
  QelVariant length;
  length.assign_double(n);
  args->define_member(code, m_runtime.key(QelRuntimeKey::length), length, QEL_DONT_ENUM);
  QelIGCVariant callee(m_stack);
  callee.set_object(&function);
  args->define_member(code, m_runtime.key(QelRuntimeKey::callee), callee, QEL_DONT_ENUM);
  if (code) return;

  int32_t index = desc->first_declaration, parameter = 0;
  for (size_t steps = 0; index >= 0 && static_cast<size_t>(index) < declarations.size() && steps <= declarations.size();
       ++steps) {
    const QelInterpretText::SDeclaration& d = declarations[static_cast<size_t>(index)];
    index = d.next;
    if (d.kind != 0 || d.name < 0 || static_cast<size_t>(d.name) >= strings.size()) continue;
    const SQelMemberName key = script->name_key(static_cast<size_t>(d.name));
    QelVariant value;
    if (parameter < n)
      value = m_stack.operand(n - 1 - parameter);
    else
      value.reset();
    activation->declare(code, key, value, QEL_DONT_DELETE);
    if (parameter < n) {
      QelVariant alias;
      alias.set_reference(activation, key);
      args->define_member(code, SQelMemberName::from_index(parameter), alias, 0);
    }
    if (code) return;
    ++parameter;
  }
  for (int32_t i = parameter; i < n; ++i) {
    args->define_member(code, SQelMemberName::from_index(i), m_stack.operand(n - 1 - i), 0);
    if (code) return;
  }
  instantiate(code, script, function.function_index(), activation, state->scope_chain, false, activation);
  m_completion.reset();
  m_completion.kind = QelESVariant::kind_normal;
}

void QelInterpretContext::assign(int32_t& code, const QelVariant& reference, const QelVariant& value) {
  if (!reference.is_reference()) {
    m_stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, wide(u"Assignment target must be a member or variable"));
    return;
  }
  QelScriptableObject* base = reference.reference().base;
  if (!base) base = m_instance.get_global_object();
  if (!base) {
    code = QEL_SCRIPT_UNREACHABLE_STATE;
    return;
  }
  // A plain object's own member (a global name, most often) or a declared
  // name's slot is written in place, found once.
  if (store_directly(base, reference.reference().key, value)) {
    code = 0;
    return;
  }
  base->put_member(code, reference.reference().key, m_stack, value);
}

double arithmetic(int32_t op, double x, double y);

bool QelInterpretContext::store_directly(QelScriptableObject* base, const SQelMemberName& key,
                                         const QelVariant& value) {
  if (!base || key == m_runtime.key(QelRuntimeKey::proto)) return false;
  const std::type_info* type = &typeid(*base);
  if (type == &typeid(QelInterpretObject) || (type == &typeid(QelJavaScriptArray) && is_element_key(key)))
    return static_cast<QelInterpretObject*>(base)->put_existing_own(key, value);
  if (type == &typeid(QelInterpretActivation))
    return static_cast<QelInterpretActivation*>(base)->put_existing_slot(key, value);
  return false;
}

bool QelInterpretContext::assign_directly(int32_t op) {
  using namespace QelToken;
  QelVariant& target = m_stack.operand(1);
  if (!target.is_reference() || !target.reference().base) return false;
  const QelVariant* value = held_value(m_stack.operand(0));
  if (!value) return false;
  QelVariant result;
  if (op == assign_op) {
    result = *value;
  } else {
    const int32_t base_op = QelToken::compound_base(op);
    if (base_op != add && base_op != subtract && base_op != mul && base_op != divide && base_op != mod) return false;
    const QelVariant* current = held_value(target);
    if (!current || !is_number_tag(*current) || !is_number_tag(*value)) return false;
    result.assign_double(arithmetic(base_op, number_of(*current), number_of(*value)));
  }
  if (!store_directly(target.reference().base, target.reference().key, result)) return false;
  m_stack.pop(1);
  m_stack.operand(0) = result;
  return true;
}

bool QelInterpretContext::step_directly(int32_t op) {
  using namespace QelToken;
  QelVariant& target = m_stack.operand(0);
  if (!target.is_reference() || !target.reference().base) return false;
  const QelVariant* current = held_value(target);
  if (!current || !is_number_tag(*current)) return false;
  const double x = number_of(*current);
  const double updated = (op == pre_decrement || op == post_decrement) ? x - 1.0 : x + 1.0;
  QelVariant stored;
  stored.assign_double(updated);
  if (!store_directly(target.reference().base, target.reference().key, stored)) return false;
  target.assign_double(op == pre_decrement || op == pre_increment ? updated : x);
  return true;
}

bool QelInterpretContext::equal(int32_t& code, const QelVariant& a, const QelVariant& b) {
  return qel_loose_equal(code, m_stack, a, b);
}

}  // namespace

bool qel_loose_equal(int32_t& code, QelInterpretStack& stack, const QelVariant& a, const QelVariant& b) {
  QelInterpretRuntime& runtime = *stack.runtime();
  const int32_t ta = a.tag(), tb = b.tag();
  auto nullish = [](int32_t t) { return t == QelVariant::tag_null || t == QelVariant::tag_undefined; };
  if (is_number_tag(a) && is_number_tag(b)) return number_of(a) == number_of(b);
  if (ta == tb) {
    switch (ta) {
      case QelVariant::tag_null:
      case QelVariant::tag_undefined: return true;
      case QelVariant::tag_string: return same_units(a.string(), b.string());
      case QelVariant::tag_boolean: return a.boolean() == b.boolean();
      case QelVariant::tag_object: return a.object() == b.object();
      default: return false;
    }
  }
  if (nullish(ta) && nullish(tb)) return true;
  if (nullish(ta) || nullish(tb)) return false;
  if ((is_number_tag(a) && tb == QelVariant::tag_string) || (ta == QelVariant::tag_string && is_number_tag(b)) ||
      ta == QelVariant::tag_boolean || tb == QelVariant::tag_boolean) {
    if (ta == QelVariant::tag_boolean || ta == QelVariant::tag_string) {
      double x = 0;
      runtime.to_number(code, stack, a, x);
      if (code) return false;
      QelVariant n;
      n.assign_double(x);
      return qel_loose_equal(code, stack, n, b);
    }
    double y = 0;
    runtime.to_number(code, stack, b, y);
    if (code) return false;
    QelVariant n;
    n.assign_double(y);
    return qel_loose_equal(code, stack, a, n);
  }
  if (ta == QelVariant::tag_object || tb == QelVariant::tag_object) {
    QelIGCVariant pa(stack), pb(stack);
    if (ta == QelVariant::tag_object) {
      runtime.to_primitive(code, stack, a, pa, QEL_HINT_NONE);
      pb = b;
    } else {
      pa = a;
      runtime.to_primitive(code, stack, b, pb, QEL_HINT_NONE);
    }
    if (code) return false;
    return qel_loose_equal(code, stack, pa, pb);
  }
  return false;
}

namespace {

// The key of a number that is a whole index from 0 to INT32_MAX, without
// its text (which would be the canonical decimal text of that index);
// false for every other value.
bool index_key_of_number(const QelVariant& value, SQelMemberName& key) {
  if (value.tag() == QelVariant::tag_integer) {
    if (value.integer() < 0) return false;
    key = SQelMemberName::from_index(value.integer());
    return true;
  }
  if (value.tag() != QelVariant::tag_number) return false;
  const double x = value.number();
  if (!(x >= 0 && x <= 2147483647.0) || x != std::trunc(x)) return false;
  key = SQelMemberName::from_index(static_cast<int32_t>(x));
  return true;
}

bool strict_equal(const QelVariant& a, const QelVariant& b) {
  if (is_number_tag(a) && is_number_tag(b)) return number_of(a) == number_of(b);
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case QelVariant::tag_null:
    case QelVariant::tag_undefined: return true;
    case QelVariant::tag_string: return same_units(a.string(), b.string());
    case QelVariant::tag_boolean: return a.boolean() == b.boolean();
    case QelVariant::tag_object: return a.object() == b.object();
    default: return false;
  }
}

// The arithmetic of "*", "/", "-", "%" and the numeric "+" on two numbers.
double arithmetic(int32_t op, double x, double y) {
  using namespace QelToken;
  if (op == add) return x + y;
  if (op == mul) return x * y;
  if (op == divide) return x / y;
  if (op == subtract) return x - y;
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return NAN;
  if (std::isinf(y)) return x;
  // Whole numbers below 2^63 in magnitude: the remainder of the integer
  // division is exact, as fmod's, and takes the dividend's sign (a zero
  // remainder too), without fmod's long reduction of large dividends.
  if (std::fabs(x) < 0x1p63 && std::fabs(y) < 0x1p63) {
    const int64_t a = static_cast<int64_t>(x), b = static_cast<int64_t>(y);
    if (static_cast<double>(a) == x && static_cast<double>(b) == y) {
      const int64_t r = a % b;
      if (r == 0) return std::signbit(x) ? -0.0 : 0.0;
      return static_cast<double>(r);
    }
  }
  return std::fmod(x, y);
}

bool QelInterpretContext::index_directly() {
  const QelVariant* base = held_value(m_stack.operand(1));
  if (!base || !base->is_object()) return false;
  const QelVariant* index = held_value(m_stack.operand(0));
  SQelMemberName key;
  if (!index || !index_key_of_number(*index, key)) return false;
  QelScriptableObject* object = base->object();
  m_stack.pop(1);
  m_stack.operand(0).set_reference(object, key);
  return true;
}

bool QelInterpretContext::numbers_directly(int32_t op) {
  using namespace QelToken;
  const bool relational = op == less || op == greater || op == less_equal || op == greater_equal;
  if (!relational && op != add && op != mod && op != mul && op != divide && op != subtract) return false;
  const QelVariant* a = held_value(m_stack.operand(1));
  const QelVariant* b = a && is_number_tag(*a) ? held_value(m_stack.operand(0)) : nullptr;
  if (!b || !is_number_tag(*b)) return false;
  const double x = number_of(*a), y = number_of(*b);
  m_stack.pop(1);
  QelVariant& out = m_stack.operand(0);
  if (!relational) {
    out.assign_double(arithmetic(op, x, y));
    return true;
  }
  // NaN compares false every way, as the general path's unordered case.
  out.set_boolean(op == less ? x < y : op == greater ? x > y : op == less_equal ? x <= y : x >= y);
  return true;
}

void QelInterpretContext::binary(int32_t& code, int32_t op, const QelVariant& a, const QelVariant& b, QelVariant& out) {
  using namespace QelToken;
  // Two numbers need none of the conversions below (each gives the number).
  if ((op == add || op == mod || op == mul || op == divide || op == subtract) && is_number_tag(a) && is_number_tag(b)) {
    code = 0;
    out.assign_double(arithmetic(op, number_of(a), number_of(b)));
    return;
  }
  switch (op) {
    case add: {
      QelIGCVariant pa(m_stack), pb(m_stack);
      m_runtime.to_primitive(code, m_stack, a, pa, QEL_HINT_NONE);
      if (!code) m_runtime.to_primitive(code, m_stack, b, pb, QEL_HINT_NONE);
      if (code) return;
      if (pa.is_string() || pb.is_string()) {
        QelDescStr sa, sb;
        m_runtime.to_string(code, m_stack, pa, sa);
        if (!code) m_runtime.to_string(code, m_stack, pb, sb);
        if (code) return;
        QelDescStr joined;
        code = m_runtime.concatenate(sa, sb, joined);
        if (!code) out.assign_string(joined);
        return;
      }
      double x = 0, y = 0;
      m_runtime.to_number(code, m_stack, pa, x);
      if (!code) m_runtime.to_number(code, m_stack, pb, y);
      if (!code) out.assign_double(x + y);
      return;
    }
    case mod: case mul: case divide: case subtract: {
      double x = 0, y = 0;
      m_runtime.to_number(code, m_stack, a, x);
      if (!code) m_runtime.to_number(code, m_stack, b, y);
      if (code) return;
      out.assign_double(arithmetic(op, x, y));
      return;
    }
    case bit_xor: case shr: case shl: case bit_and: case bit_or: {
      int32_t x = 0;
      uint32_t y = 0;
      m_runtime.to_int32(code, m_stack, a, x);
      if (!code) m_runtime.to_uint32(code, m_stack, b, y);
      if (code) return;
      double r = 0;
      if (op == bit_xor) r = static_cast<int32_t>(x ^ static_cast<int32_t>(y));
      else if (op == bit_and) r = static_cast<int32_t>(x & static_cast<int32_t>(y));
      else if (op == bit_or) r = static_cast<int32_t>(x | static_cast<int32_t>(y));
      else if (op == shr) r = x >> (y & 31);
      else r = static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31));
      out.assign_double(r);
      return;
    }
    case ushr: {
      uint32_t x = 0, y = 0;
      m_runtime.to_uint32(code, m_stack, a, x);
      if (!code) m_runtime.to_uint32(code, m_stack, b, y);
      if (!code) out.assign_double(static_cast<double>(x >> (y & 31)));
      return;
    }
    case equal_op: case not_equal: {
      bool r = this->equal(code, a, b);
      if (!code) out.set_boolean(op == equal_op ? r : !r);
      return;
    }
    case strict_equal_op: case strict_not_equal: {
      bool r = strict_equal(a, b);
      out.set_boolean(op == strict_equal_op ? r : !r);
      return;
    }
    case greater_equal: case less_equal: case greater: case less: {
      QelIGCVariant pa(m_stack), pb(m_stack);
      m_runtime.to_primitive(code, m_stack, a, pa, QEL_HINT_NUMBER);
      if (!code) m_runtime.to_primitive(code, m_stack, b, pb, QEL_HINT_NUMBER);
      if (code) return;
      int32_t order = 0;
      bool unordered = false;
      if (pa.is_string() && pb.is_string()) {
        std::u16string cx, cy;
        const std::u16string_view x = units_view(pa.string(), cx), y = units_view(pb.string(), cy);
        order = x < y ? -1 : x == y ? 0 : 1;
      } else {
        double x = 0, y = 0;
        m_runtime.to_number(code, m_stack, pa, x);
        if (!code) m_runtime.to_number(code, m_stack, pb, y);
        if (code) return;
        unordered = std::isnan(x) || std::isnan(y);
        order = x < y ? -1 : x == y ? 0 : 1;
      }
      bool r = false;
      if (!unordered) {
        if (op == less) r = order < 0;
        else if (op == greater) r = order > 0;
        else if (op == less_equal) r = order <= 0;
        else r = order >= 0;
      }
      out.set_boolean(r);
      return;
    }
    case in: case instanceof: {
      QelScriptableObject* object = b.object();
      if (!object) {
        m_stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QelDescStr(u"", 0));
        return;
      }
      if (op == in) {
        QelDescStr name;
        m_runtime.to_string(code, m_stack, a, name);
        if (!code) out.set_boolean(object->has_member(SQelMemberName::from_text(name), m_stack, false));
        return;
      }
      QelIGCVariant result(m_stack);
      object->has_instance(code, m_stack, a, result);
      if (!code) out = result;
      return;
    }
    default:
      code = QEL_SCRIPT_BAD_OPERATOR;
      return;
  }
}

void QelInterpretContext::apply_operator(int32_t& code, SQelInterpretES& state, int32_t op, const uint32_t* operands,
                                         uint32_t count) {
  using namespace QelToken;
  const int32_t arity = qel_operator_arity(op);
  if (arity < 1 || arity > 2 || op == logical_and || op == logical_or || op == colon) {
    code = QEL_SCRIPT_BAD_OPERATOR;
    return;
  }
  if (op == open_paren || op == new_) {
    if (count < 2) {
      code = QEL_SCRIPT_STACK_UNDERFLOW;
      return;
    }
    const int32_t n = static_cast<int32_t>(operands[1]);
    if (n < 0 || !m_stack.check_operands(n + 1, code)) {
      if (!code) code = QEL_SCRIPT_STACK_UNDERFLOW;
      return;
    }
    call(code, state, n, op == new_);
    return;
  }
  if (!m_stack.check_operands(arity, code)) return;
  if (arity == 2 && numbers_directly(op)) return;
  if (op == open_bracket && index_directly()) return;
  if (arity == 2 && ((op >= 31 && op <= 41) || op == assign_op) && assign_directly(op)) return;
  if (arity == 1 && (op == pre_decrement || op == pre_increment || op == post_decrement || op == post_increment) &&
      step_directly(op))
    return;
  QelIGCVariant result(m_stack);
  if (arity == 2) {
    QelIGCVariant a(m_stack, m_stack.operand(1)), b(m_stack, m_stack.operand(0));
    switch (op) {
      case comma:
        result = b;
        break;
      case dot:
      case open_bracket: {
        m_runtime.get_value(code, m_stack, a);
        if (!code) m_runtime.get_value(code, m_stack, b);
        if (code) return;
        SQelMemberName key;
        if (op == dot) {
          if (!b.is_string()) {
            code = QEL_SCRIPT_BAD_MEMBER_CODE;
            return;
          }
          key = SQelMemberName::from_name(b.string());
        }
        // The base becomes an object before the key a string: a null base
        // fails before the key's toString runs.
        m_runtime.to_object(code, m_stack, a);
        if (code) return;
        if (op == open_bracket && !index_key_of_number(b, key)) {
          QelDescStr text;
          m_runtime.to_string(code, m_stack, b, text);
          if (code) return;
          key = SQelMemberName::from_text(text);
        }
        result.set_reference(a.object(), key);
        break;
      }
      case assign_op:
        read_value(code, b);
        if (!code) assign(code, a, b);
        if (code) return;
        result = b;
        break;
      default:
        if (op >= 31 && op <= 41) {
          QelIGCVariant current(m_stack, a);
          read_value(code, current);
          if (!code) read_value(code, b);
          if (!code) binary(code, QelToken::compound_base(op), current, b, result);
          if (!code) assign(code, a, result);
          if (code) return;
          break;
        }
        read_value(code, a);
        if (!code) read_value(code, b);
        if (!code) binary(code, op, a, b, result);
        if (code) return;
        break;
    }
    m_stack.pop(2);
    m_stack.push(code, result);
    return;
  }
  QelIGCVariant a(m_stack, m_stack.operand(0));
  switch (op) {
    case pre_decrement: case pre_increment: case post_decrement: case post_increment: {
      if (!a.is_reference()) {
        m_stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, wide(u"Assignment target must be a member or variable"));
        return;
      }
      QelIGCVariant value(m_stack, a);
      m_runtime.get_value(code, m_stack, value);
      double x = 0;
      if (!code) m_runtime.to_number(code, m_stack, value, x);
      if (code) return;
      const double updated = (op == pre_decrement || op == post_decrement) ? x - 1.0 : x + 1.0;
      QelVariant stored;
      stored.assign_double(updated);
      assign(code, a, stored);
      if (code) return;
      result.assign_double(op == pre_decrement || op == pre_increment ? updated : x);
      break;
    }
    case typeof_: {
      if (a.is_reference() && !a.reference().base) {
        result.assign_string(wide(u"undefined"));
        break;
      }
      m_runtime.get_value(code, m_stack, a);
      if (code) return;
      const char16_t* name = u"undefined";
      switch (a.tag()) {
        case QelVariant::tag_number: case QelVariant::tag_integer: name = u"number"; break;
        case QelVariant::tag_object: name = a.object() && is_callable_value(a) ? u"function" : u"object"; break;
        case QelVariant::tag_null: name = u"object"; break;
        case QelVariant::tag_boolean: name = u"boolean"; break;
        case QelVariant::tag_string: name = u"string"; break;
        default: break;
      }
      result.assign_string(wide(name));
      break;
    }
    case delete_:
      if (a.is_reference() && a.reference().base)
        result.set_boolean(a.reference().base->delete_member(a.reference().key, m_stack));
      else
        result.set_boolean(true);
      break;
    case void_:  // the operand is read (a name no scope holds raises), its value dropped
      m_runtime.get_value(code, m_stack, a);
      if (code) return;
      result.reset();
      break;
    case logical_not: {
      m_runtime.get_value(code, m_stack, a);
      bool b = false;
      if (!code) m_runtime.to_boolean(code, m_stack, a, b);
      if (code) return;
      result.set_boolean(!b);
      break;
    }
    case bit_not: {
      m_runtime.get_value(code, m_stack, a);
      int32_t x = 0;
      if (!code) m_runtime.to_int32(code, m_stack, a, x);
      if (code) return;
      result.set_int32(~x);
      break;
    }
    case plus:
    case negate: {
      m_runtime.get_value(code, m_stack, a);
      if (code) return;
      if (op == negate && a.tag() == QelVariant::tag_integer && a.integer() != INT32_MIN && a.integer() != 0) {
        result.set_int32(-a.integer());
        break;
      }
      double x = 0;
      m_runtime.to_number(code, m_stack, a, x);
      if (code) return;
      result.assign_double(op == negate ? -x : x);
      break;
    }
    case literal_string: {
      m_runtime.get_value(code, m_stack, a);
      double x = 0;
      if (!code) m_runtime.to_number(code, m_stack, a, x);
      if (code) return;
      const double index = std::trunc(x);
      const auto& strings = state.script->strings();
      if (!(index >= 0 && index < static_cast<double>(strings.size()))) {
        code = QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER;
        return;
      }
      result.assign_string(strings[static_cast<size_t>(index)]);
      break;
    }
    default:
      code = QEL_SCRIPT_BAD_OPERATOR;
      return;
  }
  m_stack.pop(1);
  m_stack.push(code, result);
}

void QelInterpretContext::call(int32_t& code, SQelInterpretES& state, int32_t n, bool construct) {
  state.position += 1 + 2;  // the resume position: after this instruction
  m_stack.resolve_operands(code, n);
  if (code) return;
  // A script function that the callee reads as without running code (a
  // value, a declared name's slot, a plain object's own member, a global
  // function most often) is entered at once: its this is the reference's
  // base, the global object for an activation or no base.
  // A native function read so (a method an array or a plain object
  // inherits, most often) is called at once as well, held by a rooted
  // copy while it runs, eval left to the general path.
  if (!construct) {
    const QelVariant& callee = m_stack.operand(n);
    const QelVariant* held = held_value(callee);
    if (!held) held = inherited_value(callee);
    QelScriptableObject* object = held && held->is_object() ? held->object() : nullptr;
    const std::type_info* type = object ? &typeid(*object) : nullptr;
    if (type == &typeid(QelJavaScriptFunction) || type == &typeid(QelInterpretNativeFunction)) {
      QelScriptableObject* base = callee.is_reference() ? callee.reference().base : nullptr;
      if (base && &typeid(*base) == &typeid(QelInterpretActivation)) base = nullptr;
      if (!base) base = m_instance.get_global_object();
      if (type == &typeid(QelJavaScriptFunction)) {
        QelVariant this_value;
        m_runtime.store_object(this_value, base);
        enter_function(code, *static_cast<QelJavaScriptFunction*>(object), n, this_value, false, false);
        return;
      }
      auto* native = static_cast<QelInterpretNativeFunction*>(object);
      if (native->call_routine() != &qel_script_eval_routine) {
        QelIGCVariant function(m_stack);
        function.set_object(native);
        QelIGCVariant result(m_stack);
        native->call(code, base, n, m_stack, result, false);
        if (code) return;
        m_stack.pop(n + 1);
        m_stack.push(code, result);
        return;
      }
    }
  }
  QelIGCVariant callee(m_stack, m_stack.operand(n));
  QelIGCVariant this_value(m_stack);
  // The callee's name, for the error message only.
  SQelMemberName callee_key;
  if (callee.is_reference()) {
    callee_key = callee.reference().key;
    if (!construct) m_runtime.this_of_reference(code, m_stack, callee, this_value);
    if (code) return;
    m_runtime.get_value(code, m_stack, callee);
    if (code) return;
  } else if (!construct) {
    // A callee that is no reference (f()(), (function () {})()) gets the
    // global object as its this.
    m_runtime.store_object(this_value, m_instance.get_global_object());
  }
  QelJavaScriptFunction* script_function = nullptr;
  QelInterpretNativeFunction* native = nullptr;
  if (!callee.get_object_of_class(script_function)) callee.get_object_of_class(native);
  if (!script_function && !native) {
    const QelDescStr key_text = callee_key.is_empty() ? QelDescStr() : callee_key.to_text();
    m_stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, wide(u"trying to call non-functional object ($0)"),
                                        key_text.is_empty() ? QelDescStr(u"", 0) : key_text);
    return;
  }
  if (native && native->call_routine() == &qel_script_eval_routine) {
    eval(code, state, n, construct);
    return;
  }
  if (script_function) {
    if (construct) new_object_for(code, *script_function, this_value);
    if (code) return;
    enter_function(code, *script_function, n, this_value, construct, false);
    return;
  }
  if (construct) m_runtime.store_object(this_value, m_instance.get_global_object());
  QelIGCVariant result(m_stack);
  native->call(code, this_value.object(), n, m_stack, result, construct);
  if (code) return;
  m_stack.pop(n + 1);
  m_stack.push(code, result);
}

void QelInterpretContext::eval(int32_t& code, SQelInterpretES& state, int32_t n, bool construct) {
  if (construct) {
    m_stack.raise_error(code, QEL_SCRIPT_EVAL_ERROR, wide(u"eval() cannot be used as constructor"));
    return;
  }
  if (n > 1 || !m_stack.check_operands(n, code)) {
    m_stack.raise_error(code, QEL_SCRIPT_EVAL_ERROR, wide(u"eval() not called with one argument"));
    return;
  }
  QelIGCVariant argument(m_stack);
  if (n == 1)
    argument = m_stack.operand(0);
  else
    argument.reset();
  if (!argument.is_string()) {
    m_stack.pop(n + 1);
    m_stack.push(code, argument);
    return;
  }
  QelInterpretText* script = new QelInterpretText(&m_runtime);
  script->add_reference();
  script->set_source_name(state.script ? state.script->get_source_name() : QelDescStr());
  QelSyntaxErrorInfo info;
  if (!compile_script_text(argument.string(), *script, info, nullptr, true)) {
    script->release();
    QelSavedError saved(format_syntax_error(info));
    m_stack.raise_error(code, QEL_SCRIPT_SYNTAX_ERROR, saved.get_message());
    return;
  }
  // What the eval code makes may keep the activations on its chain.
  for (size_t i = 0; i < state.scope_chain.size(); ++i)
    if (QelScriptableObject* scope = state.scope_chain.at(i); scope && &typeid(*scope) == &typeid(QelInterpretActivation))
      static_cast<QelInterpretActivation*>(scope)->keep();
  QelScriptableObject* target = state.scope_chain.top();
  instantiate(code, script, -1, target, state.scope_chain, true);
  if (code) {
    script->release();
    return;
  }
  SQelInterpretES* caller = &state;
  SQelInterpretES* frame = nullptr;
  m_stack.push_frame(code, frame);
  if (code) {
    script->release();
    return;
  }
  frame->script = script;
  frame->set_script_reference(script);
  script->release();
  frame->position = script->main_descriptor().start;
  frame->end_position = script->instruction_count();
  frame->argument_count = n;
  frame->keep_completion = 1;
  frame->name = wide(u"__eval_text");
  frame->scope_chain.assign(code, caller->scope_chain);
  frame->this_value.assign(caller->this_value);
  frame->line = 1;
  m_current = frame;
  m_completion.reset();
}

inline bool QelInterpretContext::between_fused_instructions(SQelInterpretES& state) {
  // Between the two instructions the loop would unwind (nothing to do for
  // a frame without blocks or handlers of its own, the only kind taken
  // here), ask the user interface and count a collection step.
  if (m_stack.block_count() > state.saved_blocks || m_stack.handler_count() > state.saved_handlers) return false;
  if (m_has_inner_dump) drop_inner_dump();
  if (m_ui && !m_ui->keep_going()) {
    // The run stops after the name, as pushed by the plain path.
    m_stop_requested = true;
    return false;
  }
  if (m_runtime.collection_due()) m_runtime.collect_garbage();
  return true;
}

bool QelInterpretContext::member_directly(int32_t& code, SQelInterpretES& state, const QelDescStr& name,
                                          uint32_t name_index, int32_t dot_position) {
  if (m_stack.operand_count() < 1 || !between_fused_instructions(state)) return false;
  // The operator "." as apply_operator runs it: the base read, made an
  // object, and a reference to its member in the base's place; a base that
  // reads as an object without running code needs no rooted copy.
  if (const QelVariant* held = held_value(m_stack.operand(0)); held && held->is_object()) {
    QelScriptableObject* object = held->object();
    m_stack.operand(0).set_reference(object, state.script->name_key(name_index));
    state.position = dot_position + 2;
    return true;
  }
  QelIGCVariant base(m_stack, m_stack.operand(0));
  m_runtime.get_value(code, m_stack, base);
  if (!code) m_runtime.to_object(code, m_stack, base);
  if (code) {
    // Failed at the operator, the name pushed.
    int32_t c = 0;
    m_stack.push_string(c, name);
    state.position = code == QEL_SCRIPT_EXCEPTION ? dot_position + 2 : dot_position;
    return true;
  }
  m_stack.operand(0).set_reference(base.object(), state.script->name_key(name_index));
  state.position = dot_position + 2;
  return true;
}

bool QelInterpretContext::resolve_name_directly(int32_t& code, SQelInterpretES& state, const QelDescStr& name,
                                                 uint32_t name_index, int32_t resolve_position) {
  if (!between_fused_instructions(state)) return false;
  const SQelMemberName key = state.script->name_key(name_index);
  QelIGCVariant value(m_stack);
  if (key == m_runtime.key(QelRuntimeKey::this_)) {
    value = state.this_value;
  } else if (key == m_runtime.key(QelRuntimeKey::null_)) {
    value.set_null();
  } else {
    // A name the innermost activation holds in a slot is found there, as
    // the chain's lookup would find it first.
    QelScriptableObject* innermost = state.scope_chain.top();
    if (innermost && &typeid(*innermost) == &typeid(QelInterpretActivation) &&
        key != m_runtime.key(QelRuntimeKey::proto) && static_cast<QelInterpretActivation*>(innermost)->has_slot(key))
      value.set_reference(innermost, key);
    else
      lookup_name(code, state.scope_chain, key, value);
    if (code) {
      // Failed at the resolve, the name pushed.
      int32_t c = 0;
      m_stack.push_string(c, name);
      state.position = resolve_position;
      return true;
    }
  }
  state.position = resolve_position + 1;
  // A dereference after it reads the value at once, after the loop's work
  // between the two instructions.
  const auto& words = state.script->instructions();
  const size_t read = static_cast<size_t>(resolve_position) + 1;
  if (read >= words.size() || words[read] != QelOp::word(QelOp::dereference, 0)) {
    m_stack.push(code, value);
    return true;
  }
  if (m_ui && !m_ui->keep_going()) {
    m_stop_requested = true;
    m_stack.push(code, value);
    return true;
  }
  if (m_runtime.collection_due()) m_runtime.collect_garbage();
  state.position = static_cast<int32_t>(read) + 1;
  QelIGCVariant reference(m_stack, value);
  read_value(code, value);
  if (code) {
    // Failed at the dereference, the reference pushed.
    int32_t c = 0;
    m_stack.push(c, reference);
    if (code != QEL_SCRIPT_EXCEPTION) state.position = static_cast<int32_t>(read);
    return true;
  }
  m_stack.push(code, value);
  return true;
}

void QelInterpretContext::lookup_name(int32_t& code, QelInterpretScopeChain& chain, const SQelMemberName& key,
                                      QelVariant& out) {
  size_t below = chain.size();
  for (; below > 0; --below) {
    QelScriptableObject* scope = chain.at(below - 1);
    if (!scope || &typeid(*scope) != &typeid(QelInterpretActivation)) break;
    const int32_t holds = static_cast<QelInterpretActivation*>(scope)->holds(key, m_runtime.key(QelRuntimeKey::arguments),
                                                                             m_runtime.key(QelRuntimeKey::proto));
    if (holds < 0) break;
    if (holds) {
      code = 0;
      out.set_reference(scope, key);
      return;
    }
  }
  chain.lookup(code, key, out, below);
}

void QelInterpretContext::read_dropped_member(int32_t& code, const QelVariant& reference) {
  if (held_value(reference)) return;
  QelIGCVariant value(m_stack, reference);
  m_runtime.get_value(code, m_stack, value);
}

void QelInterpretContext::keep_member_value(int32_t& code, const QelVariant& reference) {
  if (const QelVariant* held = held_value(reference)) {
    m_completion.assign(*held);
    return;
  }
  QelIGCVariant value(m_stack, reference);
  m_runtime.get_value(code, m_stack, value);
  if (!code) m_completion.assign(value);
}

void QelInterpretContext::execute(SQelInterpretES& state, bool& jumped) {
  // A frame's instructions stay as they are while it runs: read once for
  // every instruction this step runs in the frame.
  const auto& code_words = state.script->instructions();
  const size_t word_count = code_words.size();
  const uint32_t* const words = code_words.data();
next_instruction:
  const int32_t position = state.position;
  // (A negative position converts to a size past every stream.)
  if (static_cast<size_t>(position) >= word_count) {
    set_error(QEL_SCRIPT_UNREACHABLE_STATE);
    return;
  }
  const uint32_t word = words[position];
  const uint32_t opcode = QelOp::opcode_of(word), count = QelOp::operand_count_of(word);
  if (static_cast<size_t>(position) + 1 + count > word_count || count < QelOp::minimum_operands(opcode)) {
    set_error(QEL_SCRIPT_UNREACHABLE_STATE);
    return;
  }
  const uint32_t* operands = words + position + 1;
  const int32_t next = position + 1 + static_cast<int32_t>(count);
  const int32_t stream_size = static_cast<int32_t>(word_count);
  auto target_ok = [&](uint32_t target) { return target <= static_cast<uint32_t>(stream_size); };
  int32_t code = 0;
  state.position = next;
  switch (opcode) {
    case QelOp::return_: {
      if (operands[0] == 1) {
        if (!m_stack.check_operands(1, code)) break;
        // A value that reads without running code needs no rooted copy.
        if (const QelVariant* held = held_value(m_stack.operand(0))) {
          m_completion.assign(*held);
          m_stack.pop(1);
          m_completion.kind = QelESVariant::kind_return;
          break;
        }
        QelIGCVariant value(m_stack, m_stack.operand(0));
        m_stack.pop(1);
        m_runtime.get_value(code, m_stack, value);
        if (code) break;
        m_completion.assign(value);
      } else {
        m_completion.reset();
      }
      m_completion.kind = QelESVariant::kind_return;
      break;
    }
    case QelOp::throw_: {
      if (!m_stack.check_operands(1, code)) break;
      QelIGCVariant value(m_stack, m_stack.operand(0));
      m_stack.pop(1);
      m_runtime.get_value(code, m_stack, value);
      if (code) break;
      state.position = position;
      m_stack.throw_value(code, value);
      break;
    }
    case QelOp::operator_:
      state.position = position;
      {
        const int32_t op = static_cast<int32_t>(operands[0]);
        apply_operator(code, state, op, operands, count);
        if (op != QelToken::open_paren && op != QelToken::new_) state.position = next;
        else if (code) state.position = position;
      }
      if (m_current != &state) jumped = true;
      break;
    case QelOp::operator_completion: {
      // The operator, then the completion after it, in one step; a failure
      // of the operator leaves the position at the completion, as the two
      // instructions would.
      const int32_t op = static_cast<int32_t>(operands[0]);
      if (op == QelToken::open_paren || op == QelToken::new_) {
        code = QEL_SCRIPT_BAD_OPERATOR;
        break;
      }
      state.position = position;
      apply_operator(code, state, op, operands, 1);
      state.position = position + 2;
      if (code || !m_stack.check_operands(1, code)) break;
      if (operands[1] == 1) keep_statement_value(code, m_stack.operand(0));
      else drop_statement_value(code, m_stack.operand(0));
      if (code) break;
      m_stack.pop(1);
      state.position = next;
      break;
    }
    case QelOp::resolve: {
      // (A name just before it usually goes through resolve_name_directly.)
      if (!m_stack.check_operands(1, code)) break;
      QelVariant& top = m_stack.operand(0);
      if (!top.is_string()) {
        code = QEL_SCRIPT_UNRESOLVABLE;
        break;
      }
      std::u16string storage;
      const std::u16string_view name = units_view(top.string(), storage);
      QelIGCVariant value(m_stack);
      if (name == u"this") {
        value = state.this_value;
      } else if (name == u"null") {
        value.set_null();
      } else {
        state.scope_chain.lookup(code, SQelMemberName::from_name(top.string()), value);
        if (code) break;
      }
      m_stack.pop(1);
      m_stack.push(code, value);
      break;
    }
    case QelOp::dereference: {
      if (!m_stack.check_operands(1, code)) break;
      QelIGCVariant value(m_stack, m_stack.operand(0));
      m_runtime.get_value(code, m_stack, value);
      if (!code) m_stack.operand(0) = value;
      break;
    }
    case QelOp::completion:
      // Kept as an expression statement's value, or dropped: the left of
      // && and || once read_and_test read it, the results of the literals'
      // assignments, and a for loop's first and third clauses, whose
      // member is read first.
      if (!m_stack.check_operands(1, code)) break;
      if (operands[0] == 1) keep_statement_value(code, m_stack.operand(0));
      else drop_statement_value(code, m_stack.operand(0));
      if (code) break;
      m_stack.pop(1);
      break;
    case QelOp::clear_completion:
      m_completion.reset();
      break;
    case QelOp::boolean: {
      QelVariant value;
      value.set_boolean((operands[0] & 0xFF) != 0);
      m_stack.push(code, value);
      break;
    }
    case QelOp::real: {
      const uint64_t bits = operands[0] | (uint64_t(operands[1]) << 32);
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      m_stack.push_number(code, value);
      break;
    }
    case QelOp::integer:
      m_stack.push_number(code, static_cast<int32_t>(operands[0]));
      break;
    case QelOp::string:
    case QelOp::name: {
      const auto& strings = state.script->strings();
      if (operands[count - 1] >= strings.size()) {
        code = QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER;
        break;
      }
      const QelDescStr& text = strings[operands[count - 1]];
      if (opcode == QelOp::name && static_cast<size_t>(next) < code_words.size() &&
          code_words[static_cast<size_t>(next)] == QelOp::word(QelOp::resolve, 0) &&
          resolve_name_directly(code, state, text, operands[count - 1], next))
        break;
      if (opcode == QelOp::name && static_cast<size_t>(next) + 1 < code_words.size() &&
          code_words[static_cast<size_t>(next)] == QelOp::word(QelOp::operator_, 1) &&
          code_words[static_cast<size_t>(next) + 1] == static_cast<uint32_t>(QelToken::dot) &&
          member_directly(code, state, text, operands[count - 1], next))
        break;
      m_stack.push_string(code, text);
      break;
    }
    case QelOp::local:
    case QelOp::local_value: {
      // A declared name of the function with its slot: when the innermost
      // scope is an activation whose slot holds the name, the chain's lookup
      // finds it there; elsewhere (inside a catch or with block) the name is
      // looked up as name and resolve would.
      const uint32_t name_index = operands[count - 1];
      if (name_index >= state.script->strings().size()) {
        code = QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER;
        break;
      }
      const SQelMemberName key = state.script->name_key(name_index);
      QelScriptableObject* innermost = state.scope_chain.top();
      if (operands[0] == QelInterpretText::member_slot && innermost &&
          &typeid(*innermost) == &typeid(QelInterpretObject)) {
        // A main code's declared name: an own member of a plain innermost
        // scope (the global object) is where the chain's lookup finds it.
        if (const QelInterpretObject::Member* member = static_cast<QelInterpretObject*>(innermost)->find_own(key)) {
          if (opcode == QelOp::local_value && !member->value.is_reference() &&
              key != m_runtime.key(QelRuntimeKey::proto)) {
            m_stack.push(code, member->value);
            break;
          }
          if (opcode == QelOp::local) {
            m_stack.push_reference(code, innermost, key);
            break;
          }
          QelIGCVariant value(m_stack);
          value.set_reference(innermost, key);
          read_value(code, value);
          if (!code) m_stack.push(code, value);
          break;
        }
      }
      QelInterpretActivation* activation =
          innermost && &typeid(*innermost) == &typeid(QelInterpretActivation)
              ? static_cast<QelInterpretActivation*>(innermost)
              : nullptr;
      const bool in_slot = activation && activation->slot_holds(operands[0], key);
      if (in_slot && opcode == QelOp::local_value) {
        const QelVariant& held = activation->slot_value_at(operands[0]);
        if (!held.is_reference() && key != m_runtime.key(QelRuntimeKey::proto)) {
          m_stack.push(code, held);
          break;
        }
      }
      if (in_slot && opcode == QelOp::local) {
        m_stack.push_reference(code, activation, key);
        break;
      }
      QelIGCVariant value(m_stack);
      if (in_slot)
        value.set_reference(activation, key);
      else
        lookup_name(code, state.scope_chain, key, value);
      if (!code && opcode == QelOp::local_value) read_value(code, value);
      if (!code) m_stack.push(code, value);
      break;
    }
    case QelOp::duplicate: {
      const int32_t depth = static_cast<int32_t>(operands[0]);
      if (depth < 0 || !m_stack.check_operands(depth + 1, code)) {
        if (!code) code = QEL_SCRIPT_STACK_UNDERFLOW;
        break;
      }
      QelIGCVariant copy(m_stack, m_stack.operand(depth));
      m_stack.push(code, copy);
      break;
    }
    case QelOp::function: {
      const auto& strings = state.script->strings();
      const uint32_t name_index = operands[count - 1];  // the last operand names the function
      if (name_index >= strings.size() || !state.script->function_desc(static_cast<int32_t>(operands[0])) ||
          static_cast<int32_t>(operands[0]) < 0) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      const QelDescStr& name = strings[name_index];
      QelIGCVariant value(m_stack);
      if (name.is_empty()) {
        make_function(code, state.script, static_cast<int32_t>(operands[0]), name, state.scope_chain, value);
      } else {
        auto* holder = new QelInterpretObject(m_runtime);
        QelIGCVariant holder_value(m_stack);
        holder_value.set_object(holder);
        state.scope_chain.push(code, holder, false);
        if (code) break;
        make_function(code, state.script, static_cast<int32_t>(operands[0]), name, state.scope_chain, value);
        int32_t c = 0;
        state.scope_chain.pop(c);
        if (!code) holder->define_member(code, state.script->name_key(name_index), value, QEL_DONT_DELETE);
      }
      if (!code) m_stack.push(code, value);
      break;
    }
    case QelOp::swap:
      m_stack.swap_operands(code, static_cast<int32_t>(operands[0]), static_cast<int32_t>(operands[1]));
      break;
    case QelOp::try_: {
      for (uint32_t k = 0; k < 4; ++k)
        if (!(k == 0 && operands[k] == 0xFFFFFFFFu) && !target_ok(operands[k])) code = QEL_SCRIPT_UNREACHABLE_STATE;
      if (code) break;
      SQelInterpretExceptionHS record;
      record.catch_start = static_cast<int32_t>(operands[0]);
      record.finally_start = static_cast<int32_t>(operands[1]);
      record.try_start = static_cast<int32_t>(operands[2]);
      record.end_position = static_cast<int32_t>(operands[3]);
      m_stack.push_handler(code, record);
      break;
    }
    case QelOp::leave_try:
    case QelOp::leave_catch: {
      SQelInterpretExceptionHS* handler = m_stack.top_handler();
      if (!handler || m_stack.handler_count() <= state.saved_handlers) {
        code = QEL_SCRIPT_STACK_UNDERFLOW;
        break;
      }
      handler->completion.assign(m_completion);
      handler->completion.kind = QelESVariant::kind_normal;
      handler->completion.target = -1;
      if (handler->has_finally() && target_ok(static_cast<uint32_t>(handler->finally_start)))
        state.position = handler->finally_start;
      else
        m_stack.pop_handler(code);
      break;
    }
    case QelOp::enter_catch: {
      SQelInterpretExceptionHS* handler = m_stack.top_handler();
      const auto& strings = state.script->strings();
      const uint32_t name_index = operands[count - 1];  // the last operand names the variable
      if (!handler || m_stack.handler_count() <= state.saved_handlers || name_index >= strings.size()) {
        code = QEL_SCRIPT_STACK_UNDERFLOW;
        break;
      }
      auto* scope = new QelInterpretObject(m_runtime);
      QelIGCVariant scope_value(m_stack);
      scope_value.set_object(scope);
      state.scope_chain.push(code, scope, false);
      if (code) break;
      QelIGCVariant caught(m_stack, handler->completion);
      scope->put_member(code, state.script->name_key(name_index), m_stack, caught);
      if (!code) m_stack.push_block(code, handler->catch_start, handler->finally_start, true, 0);
      break;
    }
    case QelOp::nop:
    case QelOp::line:
      if (opcode == QelOp::line) state.line = static_cast<int32_t>(operands[0]);
      // The instruction after it runs in the same step, after the loop's
      // work between the two, while the frame has one left.
      if (state.position < state.end_position && between_fused_instructions(state)) goto next_instruction;
      break;
    case QelOp::end_finally: {
      SQelInterpretExceptionHS* handler = m_stack.top_handler();
      if (!handler || m_stack.handler_count() <= state.saved_handlers) {
        code = QEL_SCRIPT_STACK_UNDERFLOW;
        break;
      }
      QelIGCVariant saved(m_stack, handler->completion);
      const int32_t kind = handler->completion.kind, target = handler->completion.target;
      m_stack.pop_handler(code);
      if (kind == QelESVariant::kind_throw) {
        state.position = position;
        m_stack.throw_value(code, saved);
      } else {
        m_completion.assign(saved);
        m_completion.kind = kind;
        m_completion.target = target;
        if (kind == QelESVariant::kind_jump && !target_ok(static_cast<uint32_t>(target)))
          code = QEL_SCRIPT_UNREACHABLE_STATE;
      }
      break;
    }
    case QelOp::with: {
      if (!target_ok(operands[0])) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      if (!m_stack.check_operands(1, code)) break;
      QelIGCVariant value(m_stack, m_stack.operand(0));
      m_runtime.get_value(code, m_stack, value);
      if (!code) m_runtime.to_object(code, m_stack, value);
      if (code) break;
      m_stack.pop(1);
      state.scope_chain.push(code, value.object(), false);
      if (!code) m_stack.push_block(code, next, static_cast<int32_t>(operands[0]), true, 0);
      break;
    }
    case QelOp::region:
      if (!target_ok(operands[0]) || static_cast<int32_t>(operands[1]) < 0) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      m_stack.push_block(code, next, static_cast<int32_t>(operands[0]), false, static_cast<int32_t>(operands[1]));
      break;
    case QelOp::for_in_start: {
      if (!m_stack.check_operands(1, code)) break;
      QelIGCVariant object(m_stack, m_stack.operand(0));
      m_runtime.get_value(code, m_stack, object);
      if (!code) m_runtime.to_object(code, m_stack, object);
      if (code) break;
      auto* iterator = new QelInterpretIterator(m_stack, *object.object(), false, false);
      QelIGCVariant iterator_value(m_stack);
      m_runtime.store_object(iterator_value, iterator);
      m_stack.pop(1);
      m_stack.push(code, object);
      if (!code) m_stack.push(code, iterator_value);
      break;
    }
    case QelOp::for_in_step: {
      QelInterpretIterator* iterator = nullptr;
      if (m_stack.operand_count() < 3 || !m_stack.operand(1).get_object_of_class(iterator) ||
          !m_stack.operand(2).object()) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      QelScriptableObject* object = m_stack.operand(2).object();
      QelIGCVariant name(m_stack);
      name.reset();
      while (iterator->position >= 0 && static_cast<size_t>(iterator->position) < iterator->keys.size()) {
        const SQelMemberName key = iterator->keys[static_cast<size_t>(iterator->position++)];
        if (object->has_member(key, m_stack, false)) {
          name.assign_string(key.to_text());
          break;
        }
      }
      m_stack.push(code, name);
      break;
    }
    case QelOp::jump:
      if (!target_ok(operands[0])) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      handle_jump(state, static_cast<int32_t>(operands[0]));
      jumped = true;
      break;
    case QelOp::read_and_test: {
      // The left operand of && or ||: read once in place (a name no scope
      // holds stays a reference and tests false without an error), kept as
      // the result when the jump is taken, dropped by the completion after
      // it otherwise.
      if (!target_ok(operands[0]) || (operands[1] != QelOp::jump_if_false && operands[1] != QelOp::jump_if_true)) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      if (!m_stack.check_operands(1, code)) break;
      QelVariant& top = m_stack.operand(0);
      bool truth = false;
      if (!(top.is_reference() && !top.reference().base)) {
        if (top.is_reference()) {
          QelIGCVariant value(m_stack, top);
          read_value(code, value);
          if (code) break;
          m_stack.operand(0) = value;
        }
        m_runtime.to_boolean(code, m_stack, m_stack.operand(0), truth);
        if (code) break;
      }
      if (truth == (operands[1] == QelOp::jump_if_true)) {
        state.position = static_cast<int32_t>(operands[0]);
        jumped = true;
      }
      break;
    }
    case QelOp::jump_if_false:
    case QelOp::jump_if_true: {
      if (!target_ok(operands[0])) {
        code = QEL_SCRIPT_UNREACHABLE_STATE;
        break;
      }
      if (!m_stack.check_operands(1, code)) break;
      QelIGCVariant value(m_stack, m_stack.operand(0));
      m_stack.pop(1);
      // A name no scope holds tests false without an error.
      bool truth = false;
      if (!(value.is_reference() && !value.reference().base)) {
        m_runtime.get_value(code, m_stack, value);
        if (!code) m_runtime.to_boolean(code, m_stack, value, truth);
        if (code) break;
      }
      if (truth == (opcode == QelOp::jump_if_true)) {
        state.position = static_cast<int32_t>(operands[0]);
        jumped = true;
      }
      break;
    }
    default:
      code = QEL_SCRIPT_BAD_OPCODE;
      break;
  }
  if (code) {
    if (code != QEL_SCRIPT_EXCEPTION && m_current == &state) state.position = position;
    set_error(code);
    return;
  }
  // An instruction that ended normally in a frame that stays current is
  // followed at once by the next one, after the loop's work between the
  // two, as long as the frame holds no blocks or handlers of its own (the
  // loop would unwind nothing): the loop itself is left for calls,
  // returns, failures and the frame's end.
  // (m_error is still 0 here: only a failure above sets it, and returns.)
  if (!m_stop_requested && m_completion.kind == QelESVariant::kind_normal && m_current == &state &&
      state.position < state.end_position && between_fused_instructions(state))
    goto next_instruction;
}

}  // namespace

// --- entry points --------------------------------------------------------------------------------

QelScriptFailure run_compiled_script(QelInterpretText& script, QelInterpretScopeChain& scope_chain,
                                     QelInterpreterInstance& instance, const QelVariant& this_value,
                                     const QelDescStr* function_name, QelVariant* result, bool keep_completion) {
  QelScriptFailure failure;
  QelInterpretStack& stack = instance.stack();
  QelInterpretContext context(instance);
  int32_t code = 0;
  if (script.is_broken()) {
    failure.code = QEL_SCRIPT_UNREACHABLE_STATE;
    return failure;
  }
  // The main code declares its names in the variable object (the global
  // object), also when a host pushed a scope of its own above it.
  QelScriptableObject* declarations = scope_chain.top();
  if (scope_chain.variable_index() >= 0)
    declarations = scope_chain.at(static_cast<size_t>(scope_chain.variable_index()));
  context.instantiate(code, &script, -1, declarations, scope_chain, false);
  if (!code) {
    if (!function_name) {
      SQelInterpretES* state = nullptr;
      stack.push_frame(code, state);
      if (!code) {
        state->script = &script;
        state->set_script_reference(&script);
        state->position = script.main_descriptor().start;
        state->end_position = script.instruction_count();
        state->from_native = 1;
        state->keep_completion = keep_completion ? 1 : 0;
        state->scope_chain.assign(code, scope_chain);
        state->this_value.assign(this_value);
        state->line = 1;
        context.set_current(state);
      }
    } else {
      QelIGCVariant reference(stack);
      scope_chain.lookup(code, SQelMemberName::from_name(*function_name), reference);
      QelIGCVariant callee(stack, reference);
      if (!code) instance.runtime().get_value(code, stack, callee);
      QelJavaScriptFunction* function = nullptr;
      if (!code && !callee.get_object_of_class(function))
        stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, QelDescStr(u"trying to call non-functional object ($0)"),
                                          function_name->to_wide());
      if (!code) context.enter_function(code, *function, 0, this_value, false, true);
    }
  }
  if (code) {
    failure.code = code;
    if (code == QEL_SCRIPT_EXCEPTION) {
      QelIGCVariant exception(stack, stack.pending_exception());
      int32_t c = 0;
      instance.runtime().to_string(c, stack, exception, failure.message);
    }
    return failure;
  }
  bool completed = false;
  code = context.run(completed);
  context.fill(failure);
  failure.code = completed ? code : QEL_ERR_CANCELED;
  if (result) *result = context.completion();
  context.finish();
  return failure;
}

QelScriptFailure run_script_text(const QelDescStr& text, QelInterpretScopeChain& scope_chain,
                                 QelInterpreterInstance& instance, const QelVariant& this_value,
                                 const QelDescStr* function_name, QelVariant* result, bool keep_completion,
                                 const QelDescStr* source_name) {
  QelInterpretText* script = new QelInterpretText(&instance.runtime());
  script->add_reference();
  // A native exception that passes through the run releases the script too.
  struct Release {
    QelInterpretText* script;
    ~Release() { script->release(); }
  } release{script};
  if (source_name) script->set_source_name(*source_name);
  QelSyntaxErrorInfo info;
  QelScriptFailure failure;
  if (!compile_script_text(text, *script, info, function_name, true)) {
    QelSavedError saved(format_syntax_error(info));
    const QelDescStr message = saved.get_message();
    int32_t code = 0;
    instance.stack().raise_error(code, QEL_SCRIPT_SYNTAX_ERROR, message);
    failure.code = code ? code : QEL_ERR_BAD_FORMAT;
    failure.line = info.line;
    if (code == QEL_SCRIPT_EXCEPTION) {
      QelIGCVariant exception(instance.stack(), instance.stack().pending_exception());
      int32_t c = 0;
      instance.runtime().to_string(c, instance.stack(), exception, failure.message);
      if (c) failure.message = message;
    } else {
      failure.message = message;
    }
    return failure;
  }
  return run_compiled_script(*script, scope_chain, instance, this_value, function_name, result, keep_completion);
}

int32_t call_script_function(QelJavaScriptFunction& function, QelScriptableObject* self, int32_t argument_count,
                             QelInterpretStack& stack, QelVariant& result, bool construct) {
  QelInterpreterInstance* instance = stack.instance();
  if (!instance) return QEL_SCRIPT_UNREACHABLE_STATE;
  QelInterpretContext context(*instance);
  int32_t code = 0;
  stack.resolve_operands(code, argument_count);
  if (code) return code;
  QelIGCVariant this_value(stack);
  if (construct)
    context.new_object_for(code, function, this_value);
  else
    // A native caller that gives no this (a sort's comparator, a replace
    // callback, a timer) calls with the global object, as a script caller
    // of a plain function does.
    instance->runtime().store_object(this_value, self ? self : instance->get_global_object());
  if (code) return code;
  context.enter_function(code, function, argument_count, this_value, construct, true);
  if (code) return code;
  bool completed = false;
  code = context.run(completed);
  if (!completed) return QEL_ERR_CANCELED;
  result = context.completion();
  return code;
}

// --- calls repeated from native code --------------------------------------------------------------

struct QelRepeatedScriptCall::State {
  State(QelJavaScriptFunction& f, QelInterpreterInstance& instance)
      : function(f), stack(instance.stack()), context(instance), this_value(instance.stack()) {
    instance.runtime().store_object(this_value, instance.get_global_object());
  }
  ~State() {
    // A call left by an exception (no memory) left its frames and the
    // operands above the last call's heights: they go first, so that the
    // pair it held is on top again.
    context.finish();
    drop_held_arguments();
    if (frame) stack.release_parked_frame(frame);
  }
  // The last call's two arguments, when they are still the top operands.
  void drop_held_arguments() noexcept {
    if (held_height >= 2 && stack.operand_count() == held_height) stack.pop(2);
    held_height = -1;
  }
  QelJavaScriptFunction& function;
  QelInterpretStack& stack;
  QelInterpretContext context;
  QelIGCVariant this_value;
  // The frame the calls with frame_arguments arguments run in while its
  // activation is shared: parked between them, set up; the argument that
  // sets each of its slots (-1: undefined).
  SQelInterpretES* frame = nullptr;
  int32_t frame_arguments = -1;
  int32_t slot_parameters[QelInterpretActivation::slot_capacity] = {};
  int32_t slot_count = 0;
  // The operand count with the last call's two arguments on top, left
  // there for the next call to replace in place (-1: none held). A call
  // finds them again only when the stack is at that height.
  int32_t held_height = -1;
};

QelRepeatedScriptCall::QelRepeatedScriptCall(QelJavaScriptFunction& function, QelInterpretStack& stack) {
  if (QelInterpreterInstance* instance = stack.instance()) m_state = std::make_unique<State>(function, *instance);
}

QelRepeatedScriptCall::~QelRepeatedScriptCall() = default;

bool QelRepeatedScriptCall::shares_activation(int32_t argument_count) const noexcept {
  if (!m_state) return false;
  const QelInterpretText* script = m_state->function.script();
  if (!script) return false;
  const int32_t index = m_state->function.function_index();
  QelInterpretText::SCallShape own_shape;
  const QelInterpretText::SCallShape* shape = script->call_shape(index);
  if (!shape) {
    try {
      if (!script->shape_call(index, own_shape)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    shape = &own_shape;
  }
  return shape->closed && argument_count <= shape->parameter_count;
}

namespace {

// The activation a parked frame's next call renews: the one it ran in,
// innermost on its chain, still its spare and reusable.
QelInterpretActivation* parked_activation(SQelInterpretES& frame, QelJavaScriptFunction& function,
                                          QelInterpretRuntime& runtime) {
  if (!frame.parked || frame.callee != &function) return nullptr;
  QelScriptableObject* spare = frame.spare_activation.object();
  if (!spare || frame.scope_chain.top() != spare || typeid(*spare) != typeid(QelInterpretActivation)) return nullptr;
  auto* activation = static_cast<QelInterpretActivation*>(spare);
  return activation->runtime() == &runtime && activation->reusable() ? activation : nullptr;
}

}  // namespace

int32_t QelRepeatedScriptCall::call(const QelVariant& a, const QelVariant& b, QelVariant& result) {
  if (!m_state) return QEL_SCRIPT_UNREACHABLE_STATE;
  State& state = *m_state;
  QelInterpretContext& context = state.context;
  QelInterpretStack& stack = state.stack;
  int32_t code = 0, n = 0;
  // Two plain values (the sort's case) stay on the stack as the call's
  // arguments after it, below the heights the context returns to: the next
  // call replaces them in place instead of a push and a pop each time.
  // Anything else is pushed for this call alone and popped by its end.
  const bool plain = !a.is_empty() && !b.is_empty() && !a.is_reference() && !b.is_reference();
  if (plain && state.held_height >= 2 && stack.operand_count() == state.held_height) {
    stack.operand(1) = a;
    stack.operand(0) = b;
    n = 2;
    context.rebase();
  } else if (plain) {
    state.drop_held_arguments();
    stack.push(code, a);
    if (code) return code;
    stack.push(code, b);
    if (code) {
      stack.pop(1);
      return code;
    }
    n = 2;
    state.held_height = stack.operand_count();
    context.rebase();
  } else {
    state.drop_held_arguments();
    context.rebase();
    for (const QelVariant* value : {&a, &b}) {
      if (value->is_empty()) continue;
      stack.push(code, *value);
      if (code) {
        context.finish();
        return code;
      }
      ++n;
    }
    // Values a native caller gives are rarely references: only those are read.
    if (a.is_reference() || b.is_reference()) stack.resolve_operands(code, n);
  }
  // A call like the last, whose frame is parked as it left it: only the
  // slots are set again (what reuse and the declarations would do).
  QelInterpretActivation* activation = nullptr;
  if (!code && state.frame && n == state.frame_arguments &&
      (activation = parked_activation(*state.frame, state.function, *state.stack.runtime()))) {
    const QelVariant* values[QelInterpretActivation::slot_capacity];
    for (int32_t i = 0; i < state.slot_count; ++i) {
      const int32_t p = state.slot_parameters[i];
      values[i] = p >= 0 && p < n ? &state.stack.operand(n - 1 - p) : &state.stack.undefined_value();
    }
    if (state.stack.resume_parked_frame(state.frame)) {
      activation->renew(&state.function, n, values, state.slot_count);
      context.resume_call(*state.frame, state.frame->script->function_desc(state.function.function_index())->start);
    } else {
      activation = nullptr;
    }
  }
  // The caller holds the function, and the function its script, for all
  // the calls.
  if (!code && !activation) {
    context.enter_function(code, state.function, n, state.this_value, false, true, false);
    if (!code) park_after_return(n);
  }
  if (code) {
    context.finish();
    return code;
  }
  bool completed = false;
  code = context.run(completed);
  if (completed) result = context.completion();
  context.finish();
  return completed ? code : QEL_ERR_CANCELED;
}

void QelRepeatedScriptCall::park_after_return(int32_t n) noexcept {
  State& state = *m_state;
  SQelInterpretES* frame = state.stack.current_frame();
  const QelInterpretText* script = state.function.script();
  const QelInterpretText::SCallShape* shape = script ? script->call_shape(state.function.function_index()) : nullptr;
  if (!frame || !shape || !shape->closed || n > shape->parameter_count ||
      shape->names.size() > static_cast<size_t>(QelInterpretActivation::slot_capacity) ||
      !frame->spare_activation.object() || frame->spare_activation.object() != frame->scope_chain.top())
    return;
  for (size_t i = 0; i < shape->names.size(); ++i) {
    if (shape->names[i].function >= 0) return;
    state.slot_parameters[i] = shape->names[i].parameter;
  }
  state.slot_count = static_cast<int32_t>(shape->names.size());
  if (state.frame && state.frame != frame) state.stack.release_parked_frame(state.frame);
  state.frame = frame;
  state.frame_arguments = n;
  frame->parked = 1;
}
