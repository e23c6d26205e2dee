/*
 * Exposes a native record to scripts by passing each member access to the record's type
 * description as a dotted path. Queries such as can_put only test whether the path resolves, while
 * reads and writes go through guarded, which turns native errors into script exceptions.
 * Enumeration starts at the first leaf and keeps asking for the one after the last path found, so
 * no position is stored between steps. Record and description are needed together: without either,
 * queries find nothing and reads and writes raise an error.
 */
#include "script/host/qel_structured_object.h"

#include <string>
#include <unordered_set>

#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

namespace QelInterpreter {

wxIMPLEMENT_DYNAMIC_CLASS(StructuredObject, QelPrototypedScriptableObject);

namespace {

const QelDescStr& dot() {
  static const QelDescStr separator = QEL_STR(u".");
  return separator;
}

}  // namespace

StructuredObject::StructuredObject(QelInterpretStack& stack, void* record, const SQelTypeDescription* description)
    : m_record(record), m_description(description) {
  // From here the collector owns the object and ends its life through gc_notify, so it has to be
  // created with new.
  stack.runtime()->adopt_object(this);
  take_prototype(stack);
}

void StructuredObject::take_prototype(QelInterpretStack& stack) {
  QelInterpreterInstance* instance = stack.instance();
  // Without an interpreter instance there are no globals to search, and the prototype stays as it
  // was.
  if (!instance) return;
  QelVariant prototype;
  // When the constructor makes this call, get_class_name is the version of this class even for a
  // derived object, so the name looked up is "Structure".
  instance->get_global(prototype, get_class_name(), true);
  if (!prototype.object()) instance->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::object));
  if (prototype.object()) set_prototype_field(prototype.object());
}

QelDescStr StructuredObject::get_class_name() const { return QEL_STR(u"Structure"); }

bool StructuredObject::resolves(const SQelMemberName& key) const {
  if (!m_record || !m_description) return false;
  SQelTypeResolution found;
  return m_description->resolve(m_record, key.to_text(), QEL_STEP_EXACT, dot(), found);
}

bool StructuredObject::next_index(int32_t index, int32_t& found, bool backwards) {
  if (!m_record || !m_description) return false;
  SQelTypeResolution member;
  bool ok = false;
  // -1 stands for no position yet: the walk enters at the first leaf, or at the last one when
  // going backwards.
  if (index == -1) {
    ok = m_description->resolve(m_record, QelDescStr(), backwards ? QEL_STEP_LAST : QEL_STEP_FIRST, dot(), member);
  } else {
    QelDescStr text(u"", 0);
    // Indexes above 2147483647 travel as negative numbers. 4294967294 is handed out as -2, and the
    // cast to unsigned turns it back into the text "4294967294" on the next call.
    if (!text.append_uint64(static_cast<uint32_t>(index), 10)) return false;
    ok = m_description->resolve(m_record, text, backwards ? QEL_STEP_PREVIOUS : QEL_STEP_NEXT, dot(), member);
  }
  uint32_t value = 0;
  // 4294967295 is no array index: as an int32 it would read as -1, the
  // start of the iteration.
  if (!ok || !member.path.to_uint32(10, &value) || value == 0xFFFFFFFFu) return false;
  found = static_cast<int32_t>(value);
  return true;
}

void StructuredObject::call(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&,
                            bool) {
  stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
}

bool StructuredObject::can_put(const SQelMemberName& key, QelInterpretStack&) { return resolves(key); }

bool StructuredObject::delete_member(const SQelMemberName& key, QelInterpretStack&) { return !resolves(key); }

void StructuredObject::gc_notify(int32_t code, QelInterpretRuntime&) {
  // Nothing may touch the object after this line. The record stays, as it is held by a plain
  // pointer.
  if (code == 1) delete this;
}

void StructuredObject::raise_unbound(int32_t& code, QelInterpretStack& stack) {
  stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR,
                    QEL_STR(u"structured object missing native object or object description"));
}

// Runs a conversion of the record; a foundation error it throws becomes a
// script exception, with the operands it pushed popped.
template <class Run>
void StructuredObject::guarded(int32_t& code, QelInterpretStack& stack, Run run) {
  code = 0;
  if (!m_record || !m_description) {
    raise_unbound(code, stack);
    return;
  }
  // Remembers the stack height, so that a throw halfway through a conversion can be undone. With 3
  // operands on entry and 5 at the throw, 2 are popped and the caller's 3 remain. Exceptions of
  // types other than QelError pass through without this cleanup.
  const int32_t entry_operands = stack.operand_count();
  try {
    code = run();
  } catch (const QelError& error) {
    stack.pop(stack.operand_count() - entry_operands);
    code = 0;
    stack.raise_caught_error(code, error.code());
  }
}

void StructuredObject::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                      const QelVariant& value) {
  guarded(code, stack, [&] { return m_description->set_value(stack, m_record, key.to_text(), value, dot()); });
}

void StructuredObject::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                      QelVariant& out) {
  guarded(code, stack, [&] { return m_description->get_value(stack, m_record, key.to_text(), out, dot()); });
}

void StructuredObject::for_each_member(void* record, const SQelTypeDescription& description,
                                       const std::function<bool(const SQelTypeResolution&)>& visit) {
  SQelTypeResolution member;
  bool found = description.resolve(record, QelDescStr(), QEL_STEP_FIRST, dot(), member);
  // A member name that holds the separator can lead the steps back to a
  // path already listed ("a", "a.b", "a", ...): the walk ends there.
  std::unordered_set<std::u16string> listed;
  for (uint32_t n = 0; found && n < max_enumerated_members; ++n) {
    // Brought to UTF-16 first, so that the set compares like with like and visit gets the encoding
    // it is promised.
    member.path = qel_utf16(member.path);
    if (!listed.emplace(qel_unit_view(member.path)).second) break;
    if (!visit(member)) break;
    // The next call reads the path by reference and also writes its result into member, so the
    // input is held in a string of its own.
    const QelDescStr path = member.path;
    found = description.resolve(record, path, QEL_STEP_NEXT, dot(), member);
  }
}

void StructuredObject::enumerate_own_members(QelInterpretStack&, QelMemberNameList& list, bool) {
  // An unbound object lists nothing and raises nothing, unlike a read or write of a member.
  if (!m_record || !m_description) return;
  for_each_member(m_record, *m_description, [&](const SQelTypeResolution& member) {
    list.push_back(SQelMemberName::from_text(member.path));
    return true;
  });
}

bool StructuredObject::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack&, bool* enumerable,
                                                 bool* writable) {
  if (!resolves(key)) return false;
  if (enumerable) *enumerable = true;
  // Holds for every path that resolves, also where the member's type has no setter and a write
  // leaves the record unchanged.
  if (writable) *writable = true;
  return true;
}

}  // namespace QelInterpreter
