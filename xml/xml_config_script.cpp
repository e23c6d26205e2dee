// The script view of keyed collections: keys as members whose values are
// the entries' objects, "length" with automatic keys, and the script class
// "Configuration" with the engine's generic array methods and find and
// find_index.
#include <iterator>

#include "foundation/core/qel_error.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpret_object.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "xml/xml_config.h"

namespace {

// Lets scripts use a keyed collection as an object whose members are its entries. Access by key
// goes through the member functions of QxConfig, which find the cell and hand it to EntryAccess;
// stepping through the member table goes through EntryAccess::lookup, which gives out the same
// cells. A collection with automatic keys also behaves like an array, with its counter as the
// length, and the generic array methods of the class table build on that. The member functions
// wrap entry access in run_entry_access, so a thrown QelError reaches the script as a script
// exception.
const SQelMemberName& length_key(QelInterpretStack& stack) { return stack.runtime()->key(QelRuntimeKey::length); }

int32_t raise_type_error(int32_t& code, QelInterpretStack& stack) {
  stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
  return code;
}

// The index of a key that is one, else false.
bool numeric_key(const SQelMemberName& key, uint32_t& n) {
  if (key.is_index()) {
    // Read as unsigned, so an index with the top bit set counts as a large number and not as a
    // negative one.
    n = static_cast<uint32_t>(key.index());
    return true;
  }
  return false;
}

// Runs an entry access; a foundation error it throws (a record of another
// class, an object that cannot be cloned) becomes a script exception, with
// the operands it pushed popped.
template <class Run>
int32_t run_entry_access(QelInterpretStack& stack, Run run) {
  // The depth before the call: the handler pops just what run left above it, so the caller's own
  // operands stay in place.
  const int32_t entry_operands = stack.operand_count();
  try {
    return run();
  } catch (const QelError& error) {
    stack.pop(stack.operand_count() - entry_operands);
    int32_t code = 0;
    stack.raise_caught_error(code, error.code());
    return code;
  }
}

}  // namespace

// The entry member of the collection's table: the getter gives the entry's
// object (made on demand), the setter assigns a configuration object into
// it (a collection only from a collection) or stores a clone when the entry
// has none; the lookup finds keys and steps through them in key order.
struct QxConfig::EntryAccess {
  // The address must be a cell of the collection passed as record; lookup and get_own_member both
  // supply such a pair. A cell that still has no object after ensure_object reads as null.
  static int32_t get(QelInterpretStack& stack, void* address, QelVariant& out, void* record, const QelDescStr&) {
    QxConfig& collection = *static_cast<QxConfig*>(record);
    Cell& cell = *static_cast<Cell*>(address);
    collection.ensure_object(cell);
    if (IQxConfigurationObject* object = cell.value.object.get())
      stack.runtime()->store_object(out, object);
    else
      out.set_null();
    return 0;
  }

  static int32_t set(QelInterpretStack& stack, void* address, const QelVariant& value, void* record,
                     const QelDescStr&) {
    int32_t code = 0;
    QxConfig& collection = *static_cast<QxConfig*>(record);
    Cell& cell = *static_cast<Cell*>(address);
    IQxConfigurationObject* source = qel_object_cast<IQxConfigurationObject>(value.object());
    // A value that is no configuration object, null included, is refused before the cell's object
    // is made.
    if (!source) return raise_type_error(code, stack);
    // Made first, so that an entry whose object is still pending is assigned into and not replaced
    // by a clone.
    collection.ensure_object(cell);
    IQxConfigurationObject* target = cell.value.object.get();
    // Writing an entry's own object back succeeds even when that object is read-only, because this
    // test comes before is_read_only.
    if (target == source) return 0;
    if (target) {
      if (qel_object_cast<QxConfig>(target) && !qel_object_cast<QxConfig>(source)) return raise_type_error(code, stack);
      if (target->is_read_only()) {
        stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"trying to modify read-only object"));
        return code;
      }
      // The contents are taken over and the object stays the same one, so references a script
      // already holds to the entry see the new values.
      target->assign(*source);
      return 0;
    }
    // A copy of the key, so that it does not depend on the cell while set_member changes the
    // collection.
    const QelDescStr key = cell.key;
    collection.set_member(key, IQxConfigurationObject::clone(*source).get());
    return 0;
  }

  // On failure name_found tells the end of a walk from an unknown key. With keys a, b and c, the
  // next step from c returns false with name_found true; from x it returns false with name_found
  // false.
  static bool lookup(const SQelTypeDescription&, void* record, const QelDescStr& name, int32_t step,
                     SQelTypeLookup& out) {
    QxConfig& collection = *static_cast<QxConfig*>(record);
    out.name_found = false;
    const QelDescStr key = qel_utf16(name);
    QelDescStr chosen;
    if (step == QEL_STEP_EXACT) {
      if (!collection.find_cell(key)) return false;
      chosen = key;
    } else {
      KeyList keys;
      // Fetched anew for each step, so a walk notices entries added or removed between two calls,
      // at the price of a linear search each time.
      collection.get_keys(keys);
      if (keys.empty()) return false;
      if (step == QEL_STEP_FIRST || step == QEL_STEP_LAST) {
        chosen = step == QEL_STEP_FIRST ? keys.front() : keys.back();
      } else {
        size_t at = 0;
        while (at < keys.size() && !(keys[at] == key)) ++at;
        if (at == keys.size()) return false;
        out.name_found = true;
        // Any step that is not exact, first, last or next counts as a step back. With three keys
        // and at 2, next ends the walk since 3 >= 3, while a step back chooses keys[1].
        if (step == QEL_STEP_NEXT ? at + 1 >= keys.size() : at == 0) return false;
        chosen = keys[step == QEL_STEP_NEXT ? at + 1 : at - 1];
      }
    }
    // The address is the cell itself, which the get and set of entry_type cast back.
    out.address = collection.find_cell(chosen);
    out.type = &entry_type;
    out.leaf = true;
    out.name_found = true;
    out.storage_missing = false;
    out.name = chosen;
    return true;
  }

  static const SQelTypeDescription entry_type;
  static const SQelTypeDescription collection_type;
};

const SQelTypeDescription QxConfig::EntryAccess::entry_type = {&QxConfig::EntryAccess::set,
                                                               &QxConfig::EntryAccess::get};
// No setter or getter here: the collection only resolves names, and values pass through
// entry_type.
const SQelTypeDescription QxConfig::EntryAccess::collection_type = {nullptr, nullptr, &QxConfig::EntryAccess::lookup};

const SQelTypeDescription* QxConfig::get_member_table() const { return &EntryAccess::collection_type; }

QelDescStr QxConfig::get_class_name() const { return QEL_STR(u"Configuration"); }

// Without an item class m_exact alone decides: non-zero takes any object, zero takes none. With
// one, non-zero demands exactly that class and zero admits derived classes too.
bool QxConfig::accepts_item(const IQxConfigurationObject* object) const {
  if (!object) return false;
  if (!m_item_class) return m_exact != 0;
  return m_exact ? object->GetClassInfo() == m_item_class : object->IsKindOf(m_item_class);
}

// Scans all members for the nearest number, so their stored order does not matter. With keys 2, 5
// and 9, index 5 gives 9 forwards and 2 backwards; index -1 gives 2 forwards and 9 backwards. When
// nothing is left, found keeps its value.
bool QxConfig::next_index(int32_t index, int32_t& found, bool backwards) {
  // index -1 starts the walk.
  const bool from_start = index == -1;
  const uint32_t at = static_cast<uint32_t>(index);
  bool any = false;
  uint32_t best = 0;
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    uint32_t n = 0;
    // Numbers above 2147483646 are passed over, so the result fits an int32_t and can never be -1,
    // the start mark.
    if (!key_number(it->key, n) || n > 0x7FFFFFFEu) continue;
    if (!from_start && (backwards ? n >= at : n <= at)) continue;
    if (!any || (backwards ? n > best : n < best)) best = n;
    any = true;
  }
  if (!any) return false;
  found = static_cast<int32_t>(best);
  return true;
}

bool QxConfig::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  if (m_automatic) {
    if (key == length_key(stack)) return true;
    uint32_t n = 0;
    // The counter itself appends; above it the write raises the counter
    // (the block moves of unshift and splice write there first).
    if (numeric_key(key, n) && (n <= m_counter || !is_read_only())) return true;
  }
  // Other keys must already exist: a plain write does not create a named entry, and put_own_member
  // answers QEL_SCRIPT_UNKNOWN_MEMBER for one in a writable collection.
  return find_cell(qel_utf16(key.to_text())) != nullptr;
}

// With a counter of 3, indexes 0 to 2 can be removed. Index 3, a named key, or any key of a
// read-only or non-automatic collection gives false and changes nothing.
bool QxConfig::delete_member(const SQelMemberName& key, QelInterpretStack&) {
  uint32_t n = 0;
  if (!m_automatic || is_read_only() || !numeric_key(key, n) || n >= m_counter) return false;
  remove_member_at(n);
  return true;
}

void QxConfig::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                              const QelVariant& value) {
  code = 0;
  if (m_automatic && !is_read_only()) {
    uint32_t n = 0;
    if (numeric_key(key, n)) {
      IQxConfigurationObject* object = qel_object_cast<IQxConfigurationObject>(value.object());
      // This also refuses a null object, so the dereference in the lambda below has an object to
      // work on.
      if (!accepts_item(object)) {
        raise_type_error(code, stack);
        return;
      }
      code = run_entry_access(stack, [&] {
        // A write by number hands over a clone, where a write by name assigns into the object
        // already there.
        set_member_by_number(n, IQxConfigurationObject::clone(*object).get());
        return 0;
      });
      return;
    }
    if (key == length_key(stack)) {
      // As an Array's length: a value that is not a length is a RangeError
      // (NaN would convert to 0 and empty the collection); a larger length
      // changes nothing.
      uint32_t length = 0;
      qel_array_length_from_value(code, stack, value, length);
      // With a counter of 5, writing 2 calls truncate(2). A failed conversion leaves code set and
      // the entries as they were.
      if (!code && length < m_counter) truncate(length);
      return;
    }
  }
  // Reached by every key of a read-only collection, numbers and length included, since the block
  // above is for writable ones.
  if (is_read_only()) {
    IQxConfigurationObject::put_own_member(code, key, stack, value);
    return;
  }
  // Numeric keys of a collection without automatic keys arrive here too and are looked up by their
  // text, index 3 as "3".
  Cell* cell = find_cell(qel_utf16(key.to_text()));
  if (!cell) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  code = run_entry_access(stack, [&] { return EntryAccess::set(stack, cell, value, this, cell->key); });
}

// The length comes only with the hidden members, in step with get_own_member_attributes, which
// reports it as not enumerable.
void QxConfig::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) {
  if (m_automatic && include_hidden) list.push_back(length_key(stack));
  KeyList keys;
  get_keys(keys);
  for (const QelDescStr& key : keys) list.push_back(SQelMemberName::from_text(key));
}

void QxConfig::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  if (m_automatic && key == length_key(stack)) {
    // This is the counter, not a count of the entries, so gaps between the numbers are included as
    // in an Array.
    out.assign_double(m_counter);
    return;
  }
  Cell* cell = find_cell(qel_utf16(key.to_text()));
  if (!cell) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  code = run_entry_access(stack, [&] { return EntryAccess::get(stack, cell, out, this, cell->key); });
}

// Either pointer may be null when the caller does not need that answer; for an unknown key both
// targets stay untouched.
bool QxConfig::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                         bool* writable) {
  if (m_automatic && key == length_key(stack)) {
    if (enumerable) *enumerable = false;
    if (writable) *writable = true;
    return true;
  }
  if (!find_cell(qel_utf16(key.to_text()))) return false;
  if (enumerable) *enumerable = true;
  if (writable) *writable = !is_read_only();
  return true;
}

// --- the script class ---------------------------------------------------------------------

namespace {

enum : int32_t { id_find = 1, id_find_index };

// Takes a member name and a value, and stops at the first entry whose member of that name passes
// qel_loose_equal with the value. Without a match find gives null and find_index an emptied
// result.
int32_t find_method(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                    QelVariant& result, int32_t member_id, bool) {
  code = 0;
  QxConfig* collection = qel_object_cast<QxConfig>(self);
  if (!collection) {
    QelError::clear_thread_description();
    return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
  QelIGCVariant name_value(stack, stack.get_argument(0, argument_count));
  QelIGCVariant wanted(stack, stack.get_argument(1, argument_count));
  QelDescStr name;
  stack.runtime()->to_string(code, stack, name_value, name);
  if (code) return code;
  const SQelMemberName member = SQelMemberName::from_text(qel_utf16(name));
  QelMemberNameList keys;
  // The key list is fixed before any element is read; false keeps length out of the search.
  collection->enumerate_own_members(stack, keys, false);
  for (const SQelMemberName& key : keys) {
    QelIGCVariant element(stack);
    collection->get_member_value(code, key, stack, element);
    if (code) return code;
    // Entries that read as null are skipped, as they have no member to compare.
    if (!element.is_object() || !element.object()) continue;
    QelIGCVariant field(stack);
    element.object()->get_member_value(code, member, stack, field);
    if (code) return code;
    const bool equal = qel_loose_equal(code, stack, field, wanted);
    if (code) return code;
    if (!equal) continue;
    if (member_id == id_find) {
      stack.runtime()->store_object(result, element.object());
    } else if (key.is_index()) {
      result.assign_double(static_cast<uint32_t>(key.index()));
    } else {
      // A named entry has no number, so find_index answers with its key as text.
      return result.string_result(qel_utf16(key.to_text()));
    }
    return 0;
  }
  if (member_id == id_find)
    result.set_null();
  else
    result.reset();
  return 0;
}

// The array rows share one function and differ by id. The find rows also carry the class
// information of QxConfig, the class find_method needs self to be.
const SQelScriptMemberEntry kConfigurationMembers[] = {
    {QEL_STR(u"concat"), qel_array_concat, 0, &qel_array_generic_method, nullptr, 1},
    {QEL_STR(u"join"), qel_array_join, 0, &qel_array_generic_method, nullptr, 1},
    {QEL_STR(u"pop"), qel_array_pop, 0, &qel_array_generic_method, nullptr, 0},
    {QEL_STR(u"push"), qel_array_push, 0, &qel_array_generic_method, nullptr, 1},
    {QEL_STR(u"reverse"), qel_array_reverse, 0, &qel_array_generic_method, nullptr, 0},
    {QEL_STR(u"shift"), qel_array_shift, 0, &qel_array_generic_method, nullptr, 0},
    {QEL_STR(u"slice"), qel_array_slice, 0, &qel_array_generic_method, nullptr, 2},
    {QEL_STR(u"sort"), qel_array_sort, 0, &qel_array_generic_method, nullptr, 1},
    {QEL_STR(u"splice"), qel_array_splice, 0, &qel_array_generic_method, nullptr, 2},
    {QEL_STR(u"unshift"), qel_array_unshift, 0, &qel_array_generic_method, nullptr, 1},
    {QEL_STR(u"find"), id_find, 0, &find_method, nullptr, 2, QelDescStr(), wxCLASSINFO(QxConfig)},
    {QEL_STR(u"find_index"), id_find_index, 0, &find_method, nullptr, 2, QelDescStr(), wxCLASSINFO(QxConfig)},
};

}  // namespace

// The descriptor is a static local, so each call returns the same object and the reference stays
// valid after the call.
const QelScriptClassDescriptor& qx_configuration_script_class() {
  static const QelScriptClassDescriptor descriptor = {QEL_STR(u"Configuration"), QEL_STR(u"ConfigurationObject"),
                                                      wxCLASSINFO(QelInterpretObject), kConfigurationMembers,
                                                      std::size(kConfigurationMembers)};
  return descriptor;
}
