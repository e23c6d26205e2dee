/*
 * Stores the members of script objects and builds on that store native functions, primitive
 * wrappers, the for-in iterator and a text enumerator. A script object keeps low indexes in a
 * vector and its other members in an ordered map, with a per-thread cache in front of the map. A
 * member that holds a reference passes reads and writes on to the object it names. Functions and
 * strings answer their length from their own fields, so they override the member methods as a set.
 * Failures travel through the code argument, and gc_notify ties the objects' lifetimes to the
 * collector.
 */
#include "script/qel_interpret_object.h"

#include <atomic>
#include <bit>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "foundation/core/qel_error.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

// These registrations feed the class checks made at run time, such as the IsKindOf test on 'this'
// in QelInterpretNativeFunction::call.
wxIMPLEMENT_DYNAMIC_CLASS(QelInterpretObject, QelPrototypedScriptableObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelInterpretNativeFunction, QelInterpretObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelInterpretIterator, QelScriptableObject);
// Registered as abstract, so wxWidgets cannot create one by class name as it can the dynamic
// classes around it.
wxIMPLEMENT_ABSTRACT_CLASS(QelScriptableTextEnumerator, QelPrototypedScriptableObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptNumber, QelInterpretObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptBoolean, QelInterpretObject);
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptString, QelInterpretObject);

namespace {

// Drops the thread's error description along with setting the code, so that text left by an
// earlier error is not taken for this one's.
void set_code(int32_t& code, int32_t value) {
  QelError::clear_thread_description();
  code = value;
}

// The stack must have a runtime, since the key is read through it without a check.
const SQelMemberName& length_key(QelInterpretStack& stack) { return stack.runtime()->key(QelRuntimeKey::length); }

}  // namespace

// --- QelInterpretObject -------------------------------------------------------------

QelInterpretObject::QelInterpretObject(QelInterpretRuntime& runtime) : m_runtime(&runtime), m_collector_owned(1) {
  // The ownership flag is already 1 here, so gc_notify may later delete the object. It therefore
  // has to come from new, not from the stack or from inside another object.
  runtime.adopt_object(this);
}

QelDescStr QelInterpretObject::get_class_name() const { return QEL_STR(u"Object"); }

// One cache per thread, so lookups take no lock. Slots are matched by the object's serial, not its
// address, so a new object placed where a dead one stood does not hit the dead one's slots.
constinit thread_local QelInterpretObject::SMemberCacheSlot
    QelInterpretObject::t_member_cache[QelInterpretObject::member_cache_size];

namespace {

// Starts at 1, so 0 is not handed out as a serial.
std::atomic<uint64_t> g_next_serial{1};

}  // namespace

// Serials are taken from the shared counter a block at a time.
uint64_t QelInterpretObject::next_serial() noexcept {
  // The first block covers 1 to 4096 and the next one 4097 to 8192, whichever threads take them. A
  // thread that ends leaves the rest of its block unused, so serials are unique but have gaps.
  constexpr uint64_t block = 4096;
  thread_local uint64_t t_next = 0, t_end = 0;
  // Both are 0 at a thread's first call, which makes that call fetch a block too. Relaxed order is
  // enough because only the uniqueness of the numbers matters.
  if (t_next == t_end) {
    t_next = g_next_serial.fetch_add(block, std::memory_order_relaxed);
    t_end = t_next + block;
  }
  return t_next++;
}

// The lookup cache's miss, apart so that its hit needs no saved registers.
QelInterpretObject::Member* QelInterpretObject::find_in_map(const SQelMemberName& key, void* cache_slot) const {
  auto it = m_members.find(key);
  // A failed lookup is not cached, so adding the member later has no stale slot to correct.
  if (it == m_members.end()) return nullptr;
  // The slot keeps this raw pointer into the map. An entry must therefore leave the map through
  // erase_member, which empties the slot.
  auto* member = const_cast<Member*>(&it->second);
  *static_cast<SMemberCacheSlot*>(cache_slot) = SMemberCacheSlot{m_serial, key.interned(), key.index(), member};
  return member;
}

// Empties the cache slot before the entry goes; otherwise the next lookup of the same key would
// return a pointer to freed memory.
void QelInterpretObject::erase_member(MemberMap::iterator it) {
  const void* name = it->first.interned();
  SMemberCacheSlot& slot = member_slot(m_serial, name, it->first.index());
  // Other objects and keys can share the slot, so it is emptied only when serial, name and index
  // all match the entry being erased.
  if (slot.serial == m_serial && slot.name == name && slot.index == it->first.index()) slot = SMemberCacheSlot{};
  m_members.erase(it);
}

// Makes room for a key that the caller has found to be missing and returns its member, or null
// with the code set when memory runs out. An index up to the vector's size goes into the vector,
// anything else into the map.
QelInterpretObject::Member* QelInterpretObject::add_member(int32_t& code, const SQelMemberName& key) {
  // Each added member counts as one unit of allocation volume; mark_references reports the
  // surviving volume in the same unit.
  if (m_runtime) m_runtime->count_volume(1);
  try {
    const uint32_t index = static_cast<uint32_t>(key.index());
    if (key.is_index() && index <= m_elements.size()) {
      if (index < m_elements.size()) {
        // The index was deleted earlier and its slot kept. delete_member has already cleared the
        // value, so resetting the attributes is enough to reuse it.
        Member& hole = m_elements[index];
        hole.attributes = 0;
        return &hole;
      }
      // Example: the vector holds 0 to 2 and the map 4, 5 and 7. Adding 3 makes the size 4, then 4
      // and 5 move over and the size becomes 6. Index 7 stays in the map because 6 is missing.
      m_elements.emplace_back();
      // The indexes the map held right after the store's end follow it in.
      while (!m_members.empty()) {
        // Indexes sort before names in the map, so the first entry is the lowest index if there is
        // one.
        auto next = m_members.begin();
        if (!next->first.is_index() || static_cast<uint32_t>(next->first.index()) != m_elements.size()) break;
        m_elements.push_back(std::move(next->second));
        erase_member(next);
      }
      // The address is taken only now, because the push_back calls above may have moved the whole
      // vector.
      return &m_elements[index];
    }
    return &m_members.try_emplace(key).first->second;
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
    return nullptr;
  }
}

// Finds the nearest existing index after the given one, or before it when walking backwards; -1
// starts from the respective end. The result goes to found, which is left alone when the method
// returns false.
bool QelInterpretObject::next_index(int32_t index, int32_t& found, bool backwards) {
  const uint32_t slots = static_cast<uint32_t>(m_elements.size());
  const uint32_t from = static_cast<uint32_t>(index);
  if (!backwards) {
    // Starts one past the given index. With -1 it starts at 0, and an index beyond the vector
    // skips the loop and goes on to the map.
    for (uint64_t i = index == -1 ? 0 : uint64_t{from} + 1; i < slots; ++i)
      if (!(m_elements[i].attributes & element_hole)) {
        found = static_cast<int32_t>(i);
        return true;
      }
  } else {
    // Every index of the map lies above the store's. From the end, the
    // walk starts at the last member and a name there ends it.
    auto it = index == -1 ? m_members.end() : m_members.lower_bound(SQelMemberName::from_index(index));
    // The entry before the bound is the nearest lower index in the map. It beats anything in the
    // vector, whose indexes are all smaller.
    if (it != m_members.begin()) {
      if (!std::prev(it)->first.is_index()) return false;
      found = std::prev(it)->first.index();
      return true;
    }
    // The start is exclusive, as i drops before its first use. With 3 slots, index 2 tries 1 and
    // then 0, while index 5 is capped to 3 and tries 2 first.
    for (uint32_t i = index == -1 || from > slots ? slots : from; i-- > 0;)
      if (!(m_elements[i].attributes & element_hole)) {
        found = static_cast<int32_t>(i);
        return true;
      }
    return false;
  }
  // Nothing further is in the vector, so the forward walk goes on in the map.
  MemberMap::const_iterator it;
  if (!backwards) {
    it = index == -1 ? m_members.begin() : m_members.upper_bound(SQelMemberName::from_index(index));
    if (it == m_members.end()) return false;
  } else {
    it = index == -1 ? m_members.end() : m_members.lower_bound(SQelMemberName::from_index(index));
    if (it == m_members.begin()) return false;
    --it;
  }
  // Names follow the indexes in map order, so meeting a name means that no index is left.
  if (!it->first.is_index()) return false;
  found = it->first.index();
  return true;
}

// An own member decides by its own read-only flag; otherwise the question passes up the prototype
// chain, and its end allows the write. A read-only member of a prototype thus blocks a write to
// the object below it.
bool QelInterpretObject::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  // An activation object accepts every key but proto without a lookup. A read-only local still
  // keeps its value, because put_own_member drops the write silently.
  if (m_activation && key != stack.runtime()->key(QelRuntimeKey::proto)) return true;
  if (const Member* member = find_own(key)) return !(member->attributes & QEL_READ_ONLY);
  QelScriptableObject* prototype = get_prototype(stack);
  return prototype ? prototype->can_put(key, stack) : true;
}

// Deleting a member that does not exist counts as success; false means only that the member is
// marked as not deletable.
bool QelInterpretObject::delete_member(const SQelMemberName& key, QelInterpretStack&) {
  // The unsigned comparison turns a negative index into a huge number, so such keys go to the map
  // below.
  if (static_cast<uint32_t>(key.index()) < m_elements.size()) {
    Member& element = m_elements[static_cast<uint32_t>(key.index())];
    if (element.attributes & element_hole) return true;
    if (element.attributes & QEL_DONT_DELETE) return false;
    element.value.clear();
    // The slot stays as a hole so that higher indexes keep their positions. Holes at the end are
    // then trimmed, so the last element is a real one and the map's indexes stay above the
    // vector's size.
    element.attributes = element_hole;
    while (!m_elements.empty() && (m_elements.back().attributes & element_hole)) m_elements.pop_back();
    // Memory is given back only when less than a quarter is in use: with room for 100, at 24
    // elements. The wide margin avoids reallocating again and again when elements come and go.
    if (m_elements.size() < m_elements.capacity() / 4) {
      try {
        m_elements.shrink_to_fit();
      } catch (const std::bad_alloc&) {
        // keeps the room
      }
    }
    return true;
  }
  auto it = m_members.find(key);
  if (it == m_members.end()) return true;
  if (it->second.attributes & QEL_DONT_DELETE) return false;
  erase_member(it);
  return true;
}

void QelInterpretObject::set_prototype(int32_t& code, QelInterpretStack& stack, const QelVariant& value) {
  // Locals have no prototype to set, so an activation object reports an error and stays unchanged.
  if (m_activation) {
    set_code(code, QEL_SCRIPT_PROTO_AS_LOCAL);
    return;
  }
  QelPrototypedScriptableObject::set_prototype(code, stack, value);
}

// Code 0 records the runtime and code 1 ends the collector's hold. The object may be gone when
// this returns, so the caller must not touch it after code 1.
void QelInterpretObject::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  if (code == 0)
    m_runtime = &runtime;
  else if (code == 1 && m_collector_owned)
    delete this;
}

void QelInterpretObject::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                        const QelVariant& value) {
  code = 0;
  Member* found = find_own_member(key);
  if (!found && !(found = add_member(code, key))) return;
  Member& member = *found;
  // The write is ignored with code 0, so a caller that needs to know must ask can_put first.
  if (member.attributes & QEL_READ_ONLY) return;
  if (member.value.is_reference() && member.value.reference().base) {
    // The reference is copied before the call, since put_member on the other object can change
    // this object's store and leave member dangling.
    QelReferencePayload alias = member.value.reference();
    alias.base->put_member(code, alias.key, stack, value);
    return;
  }
  member.value = value;
}

void QelInterpretObject::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                        QelVariant& out) {
  code = 0;
  const Member* member = find_own(key);
  if (!member) {
    set_code(code, QEL_SCRIPT_UNKNOWN_MEMBER);
    return;
  }
  // The reference is followed here, so the reader gets the value of the member it names. A
  // reference without a base reads as an empty value.
  if (member->value.is_reference()) {
    QelReferencePayload alias = member->value.reference();
    if (alias.base)
      alias.base->get_member_value(code, alias.key, stack, out);
    else
      out.reset();
    return;
  }
  out = member->value;
}

// Reports the flags of the object's own member, even when it holds a reference. Either pointer may
// be null when the caller does not need that answer.
bool QelInterpretObject::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack&, bool* enumerable,
                                                   bool* writable) {
  const Member* member = find_own(key);
  if (!member) return false;
  if (enumerable) *enumerable = !(member->attributes & QEL_DONT_ENUM);
  if (writable) *writable = !(member->attributes & QEL_READ_ONLY);
  return true;
}

// Lists the vector before the map, which gives ascending indexes and then names. Holes are left
// out even when hidden members are wanted.
void QelInterpretObject::enumerate_own_members(QelInterpretStack&, QelMemberNameList& list, bool include_hidden) {
  for (uint32_t i = 0; i < m_elements.size(); ++i)
    if (!(m_elements[i].attributes & element_hole) && (include_hidden || !(m_elements[i].attributes & QEL_DONT_ENUM)))
      list.push_back(SQelMemberName::from_index(static_cast<int32_t>(i)));
  for (const auto& [key, member] : m_members)
    if (include_hidden || !(member.attributes & QEL_DONT_ENUM)) list.push_back(key);
}

// With collector_owned false the object is still adopted, but gc_notify will not delete it, so its
// native owner has to.
void QelInterpretObject::attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) {
  m_runtime = &runtime;
  m_collector_owned = collector_owned ? 1 : 0;
  runtime.adopt_object(this);
}

void QelInterpretObject::mark_references(QelInterpretRuntime& runtime) {
  // Counts vector slots, holes included, plus map entries.
  runtime.count_live_volume(m_elements.size() + m_members.size());
  for (const Member& element : m_elements) runtime.mark_object(element.value.referenced_object());
  for (const auto& entry : m_members) runtime.mark_object(entry.second.value.referenced_object());
  QelPrototypedScriptableObject::mark_references(runtime);
}

// Sets value and flags directly: it ignores an existing read-only flag and overwrites a reference
// instead of writing through it. put_own_member does the opposite in both cases.
void QelInterpretObject::define_member(int32_t& code, const SQelMemberName& key, const QelVariant& value,
                                       bool dont_enum, bool dont_delete, bool read_only) {
  code = 0;
  Member* member = find_own_member(key);
  if (!member && !(member = add_member(code, key))) return;
  try {
    member->value = value;
  } catch (const std::bad_alloc&) {
    set_code(code, QEL_ERR_NO_MEMORY);
    return;
  }
  // Set after the value, so a failed copy leaves the old flags. They are replaced, not merged:
  // three false arguments make an ordinary member.
  member->attributes = static_cast<uint8_t>((dont_enum ? QEL_DONT_ENUM : 0) | (dont_delete ? QEL_DONT_DELETE : 0) |
                                            (read_only ? QEL_READ_ONLY : 0));
}

// --- native functions -------------------------------------------------------------------

QelDescStr QelInterpretNativeFunction::get_class_name() const { return QEL_STR(u"Function"); }

QelDescStr QelInterpretNativeFunction::function_name() const { return m_entry ? m_entry->name : QelDescStr(); }

// The length is not in the member store, so it is added by hand, and only when hidden members are
// wanted. The overrides below must agree that it exists, is hidden, and can be neither written nor
// deleted.
void QelInterpretNativeFunction::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                       bool include_hidden) {
  if (include_hidden) list.push_back(length_key(stack));
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QelInterpretNativeFunction::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                                QelVariant& out) {
  if (key == length_key(stack)) {
    code = 0;
    out.assign_double(m_length);
    return;
  }
  QelInterpretObject::get_own_member(code, key, stack, out);
}

bool QelInterpretNativeFunction::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                           bool* enumerable, bool* writable) {
  if (key == length_key(stack)) {
    if (enumerable) *enumerable = false;
    if (writable) *writable = false;
    return true;
  }
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

bool QelInterpretNativeFunction::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == length_key(stack)) return false;
  return QelInterpretObject::can_put(key, stack);
}

bool QelInterpretNativeFunction::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  if (key == length_key(stack)) return false;
  return QelInterpretObject::delete_member(key, stack);
}

void QelInterpretNativeFunction::initialise(QelInterpretStack& stack, wxClassInfo* this_class,
                                            QelNativeRoutine call_with, int32_t length,
                                            QelNativeRoutine construct_with, int32_t call_id,
                                            int32_t construct_id, QelScriptOwner owner,
                                            const SQelScriptMemberEntry* entry) {
  // Attaching comes first and makes the function collector-owned, so it must have been created
  // with new.
  if (stack.runtime()) attach_to_runtime(*stack.runtime(), true);
  m_this_class = this_class;
  m_call = call_with;
  m_length = length;
  m_construct = construct_with;
  m_call_id = call_id;
  // A construct id of 0 is stored as 15, so a routine called to construct does not receive 0.
  m_construct_id = construct_id == 0 ? 15 : construct_id;
  m_owner = owner;
  m_entry = entry;
  if (QelInterpreterInstance* instance = stack.instance()) {
    // The handle is linked into the stack's root list and keeps the prototype alive until
    // set_prototype has stored it.
    QelIGCVariant prototype(stack);
    instance->get_global(prototype, stack.runtime()->class_key(QelRuntimeClass::function));
    if (prototype.object()) {
      int32_t code = 0;
      set_prototype(code, stack, prototype);
    }
  }
}

// Runs the native routine after checking, in this order, the frame, the presence of a routine and
// the type of 'this'. With construct set, the construct routine and its id are used in place of
// the call pair.
void QelInterpretNativeFunction::call(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                      QelInterpretStack& stack, QelVariant& result, bool construct) {
  QelInterpretStack::NativeFrameGuard frame(stack, m_owner, function_name(), argument_count);
  if (frame.code()) {
    code = frame.code();
    return;
  }
  QelNativeRoutine routine = construct ? m_construct : m_call;
  if (!routine) {
    // The message depends on which routines are missing: both, only the construct one (used with
    // new), or only the call one (used without new).
    const char16_t* message = !m_call && !m_construct ? u"this constructor is not intended to be called directly"
                              : construct             ? u"non-constructor function called with new"
                                                      : u"constructor-only function called without new";
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QelDescStr(message));
    return;
  }
  // A function without a required class accepts any 'this', even null.
  if (m_this_class && (!self || !self->IsKindOf(m_this_class))) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"'this' object not of expected type $0"),
                                      m_owner ? *m_owner : QEL_STR(u"(probable inconsistency)"));
    return;
  }
  // A call from native code outside every frame (a timer's function)
  // starts from the bottom of the stack.
  const SQelInterpretES* current = stack.current_frame();
  const int32_t entry_operands = current ? current->saved_operands : 0;
  try {
    int32_t routine_code = 0;
    int32_t answer = routine(routine_code, self, argument_count, stack, result,
                             construct ? m_construct_id : m_call_id, construct);
    // The returned code wins over the one set through the argument: 7 returned with 5 set gives 7,
    // and 0 returned with 5 set gives 5.
    code = answer ? answer : routine_code;
  } catch (const QelError& error) {
    // Drops the operands the routine left behind. With 4 at entry and 7 now, 3 are popped, so the
    // script error is raised on a balanced stack.
    stack.pop(stack.operand_count() - entry_operands);
    code = 0;
    stack.raise_caught_error(code, error.code());
  } catch (...) {
    // Other exceptions are not turned into script errors; they pass on to the caller after the
    // same cleanup.
    stack.pop(stack.operand_count() - entry_operands);
    throw;
  }
}

void QelInterpretNativeFunction::has_instance(int32_t& code, QelInterpretStack& stack, const QelVariant& value,
                                              QelVariant& out) {
  qel_function_has_instance(code, *this, stack, value, out);
}

// Answers instanceof by looking for the function's prototype object in the value's prototype
// chain. The walk starts at the object's prototype, so an object is not an instance merely by
// being that prototype itself. A value that is no object gives false, not an error.
void qel_function_has_instance(int32_t& code, QelScriptableObject& function, QelInterpretStack& stack,
                               const QelVariant& value, QelVariant& out) {
  code = 0;
  QelScriptableObject* object = value.object();
  if (!object) {
    out.set_boolean(false);
    return;
  }
  // Reading the member can run other code, so the result is held in a handle the collector can
  // see.
  QelIGCVariant prototype(stack);
  function.get_member_value(code, stack.runtime()->key(QelRuntimeKey::prototype), stack, prototype);
  if (code) return;
  if (!prototype.is_object() || !prototype.object()) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"prototype not an object"));
    return;
  }
  // The chain is free of loops: prototypes are set through the loop check.
  for (QelScriptableObject* p = object->get_prototype(stack); p; p = p->get_prototype(stack)) {
    if (p == prototype.object()) {
      out.set_boolean(true);
      return;
    }
  }
  out.set_boolean(false);
}

bool is_activation_object(const QelVariant& value) {
  QelInterpretObject* object = nullptr;
  return value.get_object_of_class(object) && object->is_activation();
}

bool is_native_function(const QelVariant& value) {
  QelInterpretNativeFunction* function = nullptr;
  return value.get_object_of_class(function);
}

// --- for-in iterator ------------------------------------------------------------------

QelInterpretIterator::QelInterpretIterator(QelInterpretStack& stack, QelScriptableObject& object, bool own_only,
                                           bool include_hidden) {
  // The keys are gathered once, up front, so members added to the object during the loop do not
  // appear in the list.
  object.enumerate_members(stack, keys, own_only, include_hidden);
  sort_keys(keys);
}

// Quicksort with its own stack of ranges, then removal of duplicates, which sorting has made
// neighbours. A name found both on an object and on its prototype is thus visited once.
void QelInterpretIterator::sort_keys(QelMemberNameList& list) {
  struct Range {
    size_t low, high;  // [low, high)
  };
  // The range carried on is at most half of the one split, so 64-bit sizes need no more than about
  // 64 waiting entries.
  Range pending[128];
  size_t depth = 0;
  pending[depth++] = {0, list.size()};
  while (depth) {
    Range range = pending[--depth];
    while (range.high - range.low > 1) {
      // The middle element is the pivot, so input that is already sorted splits evenly instead of
      // one element at a time.
      size_t middle = range.low + (range.high - range.low) / 2;
      std::swap(list[range.low], list[middle]);
      // A copy, because the swaps below move elements around. Example with ranks 5 2 9 1: pivot 9
      // goes to the front, the smaller ones gather behind it, and the last swap gives 1 2 5 9 with
      // last at 3.
      const SQelMemberName pivot = list[range.low];
      size_t last = range.low;
      for (size_t j = range.low + 1; j < range.high; ++j)
        if (SQelMemberName::compare(list[j], pivot) < 0) std::swap(list[++last], list[j]);
      std::swap(list[range.low], list[last]);
      // The larger part waits, the smaller goes on: the depth stays
      // logarithmic.
      Range left{range.low, last}, right{last + 1, range.high};
      bool left_larger = left.high - left.low > right.high - right.low;
      pending[depth++] = left_larger ? left : right;
      range = left_larger ? right : left;
    }
  }
  // Keeps the first of each run of equal keys: a a b c c becomes a b c, with kept at 3.
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (kept == 0 || list[i] != list[kept - 1]) list[kept++] = list[i];
  list.resize(kept);
  list.shrink_to_fit();
}

// The iterator only carries keys for the evaluator, so its member methods report nothing, refuse
// or fail.
QelDescStr QelInterpretIterator::get_class_name() const { return QelDescStr(); }
bool QelInterpretIterator::has_member(const SQelMemberName&, QelInterpretStack&, bool, bool*) { return false; }
bool QelInterpretIterator::next_index(int32_t, int32_t&, bool) { return false; }
void QelInterpretIterator::enumerate_members(QelInterpretStack&, QelMemberNameList&, bool, bool) {}
void QelInterpretIterator::call(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant&, bool) {
  set_code(code, QEL_SCRIPT_UNREACHABLE_STATE);
}
bool QelInterpretIterator::can_put(const SQelMemberName&, QelInterpretStack&) { return false; }
void QelInterpretIterator::get_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, QelVariant&) {
  set_code(code, QEL_SCRIPT_GET_VALUE_FAILED);
}
void QelInterpretIterator::default_value(int32_t& code, QelInterpretStack&, int32_t, QelVariant&) {
  set_code(code, QEL_SCRIPT_GET_VALUE_FAILED);
}
bool QelInterpretIterator::delete_member(const SQelMemberName&, QelInterpretStack&) { return false; }
void QelInterpretIterator::put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&,
                                          const QelVariant&) {
  // The value is dropped without an error.
  code = 0;
}
void QelInterpretIterator::gc_notify(int32_t code, QelInterpretRuntime&) {
  // The evaluator hands its iterators to the collector like any object.
  if (code == 1) delete this;
}

// --- scriptable text enumerator -------------------------------------------------------------

QelDescStr QelScriptableTextEnumerator::get_class_name() const { return QEL_STR(u"TextBlocksAccessor"); }

void QelScriptableTextEnumerator::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                        bool include_hidden) {
  if (include_hidden) list.push_back(length_key(stack));
}

void QelScriptableTextEnumerator::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                                 QelVariant& out) {
  // The length is the one member that can be read here; any other key is an error, not an empty
  // value.
  if (key != length_key(stack)) {
    set_code(code, QEL_SCRIPT_GET_VALUE_FAILED);
    return;
  }
  code = 0;
  // A missing enumerator and one that cannot tell its length are treated alike, and both read as
  // NaN.
  uint64_t length = m_wrapped ? m_wrapped->get_length() : QelTextEnumerator::npos;
  out.assign_double(length == QelTextEnumerator::npos ? std::numeric_limits<double>::quiet_NaN()
                                                      : static_cast<double>(length));
}

bool QelScriptableTextEnumerator::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                            bool* enumerable, bool* writable) {
  if (key != length_key(stack)) return false;
  if (enumerable) *enumerable = false;
  if (writable) *writable = false;
  return true;
}

// The object is reference counted: the collector holds one reference, so native code with its own
// can keep the object after the collector lets go.
void QelScriptableTextEnumerator::gc_notify(int32_t code, QelInterpretRuntime&) {
  if (code == 0)
    add_reference();
  else if (code == 1)
    release();
}

// --- primitive wrappers -------------------------------------------------------------------------

QelDescStr QelJavaScriptNumber::get_class_name() const { return QEL_STR(u"Number"); }
QelDescStr QelJavaScriptBoolean::get_class_name() const { return QEL_STR(u"Boolean"); }
QelDescStr QelJavaScriptString::get_class_name() const { return QEL_STR(u"String"); }

// The length is counted in UTF-16 whatever encoding the string is stored in.
void QelJavaScriptString::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                         QelVariant& out) {
  if (key != length_key(stack)) {
    QelInterpretObject::get_own_member(code, key, stack, out);
    return;
  }
  code = 0;
  if (m_value.get_encoding() == QelEncoding::utf16) {
    out.assign_double(static_cast<double>(m_value.length()));
    return;
  }
  // Converts a copy, so the wrapped string keeps its encoding; the price is a new conversion at
  // each read.
  QelDescStr units = m_value;
  const int32_t converted = units.convert(QelEncoding::utf16, 0);
  // The result of convert doubles as an error code: values from QEL_ERR_FIRST upwards are failures
  // and are passed on.
  if (converted >= QEL_ERR_FIRST) {
    set_code(code, converted);
    return;
  }
  out.assign_double(static_cast<double>(units.length()));
}

bool QelJavaScriptString::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                    bool* enumerable, bool* writable) {
  if (key != length_key(stack)) return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
  if (enumerable) *enumerable = false;
  if (writable) *writable = false;
  return true;
}

void QelJavaScriptString::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                bool include_hidden) {
  if (include_hidden) list.push_back(length_key(stack));
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

// The length is refused before the base class is asked, since the member store knows nothing of it
// and would allow the write.
bool QelJavaScriptString::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  return key != length_key(stack) && QelInterpretObject::can_put(key, stack);
}

bool QelJavaScriptString::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  return key != length_key(stack) && QelInterpretObject::delete_member(key, stack);
}
