/*
 * Implements the default behaviour of objects that scripts can see: member reads and writes,
 * prototype chains, conversion to primitives and calls with explicit arguments. The base class
 * builds its public reads and writes on virtual primitives, treating the "__proto__" key apart
 * from ordinary members. The prototyped subclass keeps its prototype in a field, asks its own
 * members first and then passes the request up the chain. Outcomes travel through the code output,
 * where 0 is success and the two "missing" codes mean that a search may go on or that the value is
 * undefined. Call arguments go over the shared interpreter stack, so each helper pops exactly as
 * many as it pushed.
 */
#include "script/qel_scriptable.h"

#include <utility>

#include "foundation/core/qel_error.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

// Defines the run-time class records that the IsKindOf tests of qel_object_cast and
// get_object_of_class depend on. The abstract form is needed because both classes keep pure
// virtual methods and cannot be created by name.
wxIMPLEMENT_ABSTRACT_CLASS(QelScriptableObject, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(QelPrototypedScriptableObject, QelScriptableObject);

namespace {

// Separates "no such member" from real failures. Callers turn these two codes into a prototype
// lookup, an undefined value or a skipped candidate; any other nonzero code must be passed on.
bool is_missing(int32_t code) { return code == QEL_SCRIPT_UNKNOWN_MEMBER || code == QEL_SCRIPT_GET_VALUE_FAILED; }

const SQelMemberName& proto_key(QelInterpretStack& stack) { return stack.runtime()->key(QelRuntimeKey::proto); }

// Pushes the arguments that are not empty; false (and the pushed ones
// popped) when a push fails.
bool push_arguments(int32_t& code, QelInterpretStack& stack, const QelVariant* const* arguments, int32_t count,
                    int32_t& pushed) {
  // Counts successful pushes, not the arguments given. Callers hand this number to the callee as
  // its argument count and pop the same number afterwards.
  pushed = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A skipped argument shifts the later ones down: with a1 and a3 set and a2 empty, pushed ends
    // at 2 and a3 becomes the second argument.
    if (arguments[i]->is_empty()) continue;
    int32_t c = 0;
    stack.push(c, *arguments[i]);
    if (c) {
      // Restores the stack to its depth before the first push, so a caller that gets false must
      // return without popping again.
      stack.pop(pushed);
      code = c;
      return false;
    }
    ++pushed;
  }
  return true;
}

}  // namespace

const SQelScriptMemberEntry* find_member_entry(int32_t member_id, const SQelScriptMemberEntry* table,
                                               uint32_t count) {
  // A null table skips the loop whatever the count says. When two rows share a call id, the
  // earlier one wins.
  for (uint32_t i = 0; table && i < count; ++i)
    if (table[i].call_id == member_id) return &table[i];
  return nullptr;
}

// --- QelScriptableObject ---------------------------------------------------------

void QelScriptableObject::call_with_six_arguments(int32_t& code, QelScriptableObject* self,
                                                  QelInterpretStack& stack, QelVariant& result, bool construct,
                                                  const QelVariant& a1, const QelVariant& a2, const QelVariant& a3,
                                                  const QelVariant& a4, const QelVariant& a5,
                                                  const QelVariant& a6) {
  const QelVariant* arguments[] = {&a1, &a2, &a3, &a4, &a5, &a6};
  int32_t pushed = 0;
  if (!push_arguments(code, stack, arguments, 6, pushed)) return;
  // A successful push_arguments leaves code as the caller had it, so an old value must be cleared
  // before the call.
  code = 0;
  call(code, self, pushed, stack, result, construct);
  stack.pop(pushed);
}

void QelScriptableObject::call_with_three_arguments(int32_t& code, QelScriptableObject* self,
                                                    QelInterpretStack& stack, QelVariant& result, bool construct,
                                                    const QelVariant& a1, const QelVariant& a2,
                                                    const QelVariant& a3) {
  const QelVariant* arguments[] = {&a1, &a2, &a3};
  int32_t pushed = 0;
  if (!push_arguments(code, stack, arguments, 3, pushed)) return;
  code = 0;
  call(code, self, pushed, stack, result, construct);
  stack.pop(pushed);
}

// Works like the three-argument method call but goes straight to a routine, so the member id has
// to be supplied here. The routine's return value is dropped because its contract also stores the
// code in the output.
void call_native_with_three_arguments(int32_t& code, QelNativeRoutine routine, int32_t member_id,
                                      QelScriptableObject* self, QelInterpretStack& stack, QelVariant& result,
                                      bool construct, const QelVariant& a1, const QelVariant& a2,
                                      const QelVariant& a3) {
  const QelVariant* arguments[] = {&a1, &a2, &a3};
  int32_t pushed = 0;
  if (!push_arguments(code, stack, arguments, 3, pushed)) return;
  code = 0;
  routine(code, self, pushed, stack, result, member_id, construct);
  stack.pop(pushed);
}

void call_native_with_six_arguments(int32_t& code, QelNativeRoutine routine, int32_t member_id,
                                    QelScriptableObject* self, QelInterpretStack& stack, QelVariant& result,
                                    bool construct, const QelVariant& a1, const QelVariant& a2, const QelVariant& a3,
                                    const QelVariant& a4, const QelVariant& a5, const QelVariant& a6) {
  const QelVariant* arguments[] = {&a1, &a2, &a3, &a4, &a5, &a6};
  int32_t pushed = 0;
  if (!push_arguments(code, stack, arguments, 6, pushed)) return;
  code = 0;
  routine(code, self, pushed, stack, result, member_id, construct);
  stack.pop(pushed);
}

// Asks get_member rather than get_member_value, since the latter answers "__proto__" by calling
// this method and would recurse without end. The read error stays in a local code, so a failed
// read and a value that is not an object both give null.
QelScriptableObject* QelScriptableObject::get_prototype(QelInterpretStack& stack) {
  QelIGCVariant value(stack);
  int32_t code = 0;
  get_member(code, proto_key(stack), stack, value);
  return code == 0 ? value.object() : nullptr;
}

void QelScriptableObject::set_prototype(int32_t& code, QelInterpretStack& stack, const QelVariant& value) {
  code = 0;
  // The check comes before the store, so a rejected value leaves the present prototype in place.
  // The store then uses put_own_member, because put_member would route this key back here.
  check_prototype_loop(code, stack, value);
  if (code) return;
  put_own_member(code, proto_key(stack), stack, value);
}

void QelScriptableObject::has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant&, QelVariant&) {
  stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
}

// This method and the two after it have no code output, so misuse surfaces as a C++ exception
// instead of a script error. A class meant to serve as a native container has to override them.
void QelScriptableObject::container_destroyed() {
  throw QelError(QEL_ERR_INCONSISTENT,
                 u"QelScriptableObject::container_destroyed called on an object non crafted for that");
}

void QelScriptableObject::set_container(void*) {
  throw QelError(QEL_ERR_INCONSISTENT,
                 u"QelScriptableObject::set_container called on an object non crafted for that");
}

void QelScriptableObject::dereference_contained(void*) {
  throw QelError(QEL_ERR_INCONSISTENT,
                 u"QelScriptableObject::dereference_contained called on an object non crafted for that");
}

// Ignores both notifications, including the one for an unreachable object. A class derived
// directly from this one must arrange its own deletion; the prototyped subclass does so in its
// override.
void QelScriptableObject::gc_notify(int32_t, QelInterpretRuntime&) {}

void QelScriptableObject::get_member_value(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                           QelVariant& out) {
  code = 0;
  // The prototype key is settled before the ordinary lookup and goes through the virtual
  // get_prototype, so objects that hold the prototype in a field answer without a stored member.
  if (key == proto_key(stack)) {
    QelScriptableObject* prototype = get_prototype(stack);
    if (prototype)
      out.set_object(prototype);
    else
      out.set_null();
    return;
  }
  get_member(code, key, stack, out);
  // Any other error code stays set for the caller. Only absence becomes success, and out is reset
  // so that it does not keep an earlier value.
  if (is_missing(code)) {
    out.reset();
    code = 0;
  }
}

namespace {

// Reads a member into a rooted temporary; false when the caller is done
// (an error, or an undefined member kept as the default).
bool read_for_conversion(QelScriptableObject& object, int32_t& code, const SQelMemberName& key,
                         QelInterpretStack& stack, QelIGCVariant& value, bool keep_default) {
  object.get_member_value(code, key, stack, value);
  // False has two meanings that code tells apart: nonzero for a failed read, 0 for a default that
  // was kept. In both cases the caller skips the conversion and its output keeps its previous
  // value.
  if (code) return false;
  return !(keep_default && (value.is_undefined() || value.is_empty()));
}

}  // namespace

// The typed readers share this pattern and differ in the runtime conversion they end with. Without
// keep_default an undefined member is converted too, so the output then follows the conversion
// rules instead of the caller's initial value.
void QelScriptableObject::get_member_as_boolean(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                                bool& out, bool keep_default) {
  QelIGCVariant value(stack);
  if (read_for_conversion(*this, code, key, stack, value, keep_default))
    stack.runtime()->to_boolean(code, stack, value, out);
}

void QelScriptableObject::get_member_as_int32(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                              int32_t& out, bool keep_default) {
  QelIGCVariant value(stack);
  if (read_for_conversion(*this, code, key, stack, value, keep_default))
    stack.runtime()->to_int32(code, stack, value, out);
}

void QelScriptableObject::get_member_as_integer(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                                int32_t& out, bool keep_default) {
  QelIGCVariant value(stack);
  if (read_for_conversion(*this, code, key, stack, value, keep_default))
    stack.runtime()->to_integer(code, stack, value, out);
}

void QelScriptableObject::get_member_as_number(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                               double& out, bool keep_default) {
  QelIGCVariant value(stack);
  if (read_for_conversion(*this, code, key, stack, value, keep_default))
    stack.runtime()->to_number(code, stack, value, out);
}

void QelScriptableObject::get_member_as_string(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                               QelDescStr& out, bool keep_default) {
  QelIGCVariant value(stack);
  if (read_for_conversion(*this, code, key, stack, value, keep_default))
    stack.runtime()->to_string(code, stack, value, out);
}

void QelScriptableObject::put_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                     const QelVariant& value) {
  code = 0;
  // A refused write is silent: code stays 0, so callers cannot tell it from a successful one.
  if (!can_put(key, stack)) return;
  if (key == proto_key(stack))
    set_prototype(code, stack, value);
  else
    put_own_member(code, key, stack, value);
}

void QelScriptableObject::check_prototype_loop(int32_t& code, QelInterpretStack& stack, const QelVariant& value) {
  code = 0;
  if (value.is_null()) return;
  QelScriptableObject* object = value.object();
  if (!object) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return;
  }
  // A chain that never ends (a host object computing its prototype) counts
  // as a loop too.
  uint32_t steps = 0;
  // The walk starts at the proposed prototype itself, so making an object its own prototype fails
  // at the first step. If B already inherits from A, setting A's prototype to B visits B, then A,
  // and reports the loop.
  for (QelScriptableObject* p = object; p; p = p->get_prototype(stack)) {
    // The limit also ends cycles that never pass through this object. A chain of 1000000 objects
    // is accepted; reaching object 1000001 counts as a loop.
    if (p == this || ++steps > 1000000) {
      QelError::clear_thread_description();
      code = QEL_SCRIPT_PROTOTYPE_LOOP;
      return;
    }
  }
}

// --- QelPrototypedScriptableObject ---------------------------------------------------

bool QelPrototypedScriptableObject::has_member(const SQelMemberName& key, QelInterpretStack& stack, bool own_only,
                                               bool* enumerable) {
  // The key is reported as present and not enumerable even when the prototype is null, and also
  // for own_only queries.
  if (key == proto_key(stack)) {
    if (enumerable) *enumerable = false;
    return true;
  }
  if (get_own_member_attributes(key, stack, enumerable, nullptr)) return true;
  // An own member has already answered by now, so the nearest holder decides the enumerable flag.
  // Passing false lets the search continue through the whole chain.
  if (!own_only && m_prototype) return m_prototype->has_member(key, stack, false, enumerable);
  return false;
}

bool QelPrototypedScriptableObject::next_index(int32_t, int32_t&, bool) { return false; }

void QelPrototypedScriptableObject::enumerate_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                      bool own_only, bool include_hidden) {
  enumerate_own_members(stack, list, include_hidden);
  if (!own_only && m_prototype) {
    m_prototype->enumerate_members(stack, list, false, include_hidden);
    return;
  }
  // Reached when the walk stops at this object, because it has no prototype or just own members
  // were wanted. Objects lower in the chain return earlier, which keeps each of them from adding
  // "__proto__" again.
  if (include_hidden) list.push_back(proto_key(stack));
}

void QelPrototypedScriptableObject::call(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                                         QelVariant&, bool) {
  stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"trying to call non-functional object"));
}

bool QelPrototypedScriptableObject::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == proto_key(stack)) return true;
  bool writable = true;
  // The nearest object that has the member decides, so a read-only member on a prototype also
  // blocks the write on objects inheriting it. A key found nowhere in the chain is writable.
  if (get_own_member_attributes(key, stack, nullptr, &writable)) return writable;
  return m_prototype ? m_prototype->can_put(key, stack) : true;
}

void QelPrototypedScriptableObject::get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                               QelVariant& out) {
  code = 0;
  get_own_member(code, key, stack, out);
  // Only absence leads on to the prototype; a real error from the own lookup ends the search. The
  // missing code is cleared first so that it cannot outlast a successful inherited read.
  if (is_missing(code) && m_prototype) {
    code = 0;
    m_prototype->get_member(code, key, stack, out);
  }
}

void QelPrototypedScriptableObject::default_value(int32_t& code, QelInterpretStack& stack, int32_t hint,
                                                  QelVariant& out) {
  QelInterpretRuntime& runtime = *stack.runtime();
  if (hint == QEL_HINT_NONE) hint = get_class_name() == QEL_STR(u"Date") ? QEL_HINT_STRING : QEL_HINT_NUMBER;
  const SQelMemberName& value_of = runtime.key(QelRuntimeKey::value_of);
  const SQelMemberName& to_string = runtime.key(QelRuntimeKey::to_string);
  const SQelMemberName* order[2] = {&value_of, &to_string};
  // Hint 9 tries to_string before value_of; other hints keep the opposite order. A "Date" object
  // with hint 0 has been given hint 9 above, so it also starts with to_string.
  if (hint == QEL_HINT_STRING) std::swap(order[0], order[1]);
  for (const SQelMemberName* name : order) {
    QelIGCVariant method(stack);
    int32_t c = 0;
    get_member(c, *name, stack, method);
    if (c && !is_missing(c)) {
      code = c;
      return;
    }
    // An absent method, or a member that is not an object, is no error here: the next candidate
    // gets its turn.
    if (c || !method.object()) continue;
    QelIGCVariant result(stack);
    c = 0;
    method.object()->call(c, this, 0, stack, result, false);
    if (c) {
      code = c;
      return;
    }
    // Only a result that is not an object is accepted. If value_of returns an object, to_string is
    // tried next, and the TypeError below follows when neither yields a primitive.
    if (!result.is_object()) {
      out = result;
      code = 0;
      return;
    }
  }
  stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
}

bool QelPrototypedScriptableObject::delete_member(const SQelMemberName&, QelInterpretStack&) { return false; }

// Replaces the base version's member read with the field, so loop checks over such objects follow
// the same pointer that member lookup uses.
QelScriptableObject* QelPrototypedScriptableObject::get_prototype(QelInterpretStack&) { return m_prototype; }

void QelPrototypedScriptableObject::set_prototype(int32_t& code, QelInterpretStack& stack,
                                                  const QelVariant& value) {
  code = 0;
  check_prototype_loop(code, stack, value);
  if (code) return;
  // After the check the value is either null, which detaches the prototype, or an object whose
  // chain does not lead back here. The field is set directly because put_own_member in this class
  // stores nothing.
  m_prototype = value.object();
}

void QelPrototypedScriptableObject::gc_notify(int32_t code, QelInterpretRuntime&) {
  // Code 1 ends the object's life, so it must have been created with new and the caller must not
  // touch it afterwards. Adoption, code 0, needs no action.
  if (code == 1) delete this;
}

// Discards the value yet reports success. A subclass that keeps its own members has to override
// this for writes to take effect.
void QelPrototypedScriptableObject::put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&,
                                                   const QelVariant&) {
  code = 0;
}

// The prototype is a plain pointer, so marking is what tells the collector it is still in use. An
// override that adds references of its own must still mark the prototype, for instance by calling
// this version.
void QelPrototypedScriptableObject::mark_references(QelInterpretRuntime& runtime) {
  runtime.mark_object(m_prototype);
}
