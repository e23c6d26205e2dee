/*
 * Gives scripts an array-like view of a native list whose items a derived class supplies. Reading
 * an index below count() goes through wrapper_at, which asks create_item for a script object and
 * then answers from the cache m_wrappers. Writes pass can_put and arrive in put_own_member, which
 * checks the settable flags before it calls set_length or set_value_at. A QelError thrown by the
 * derived class on these paths becomes a script exception. The collector owns the wrappers, so
 * they must leave the cache when they go.
 */
#include "script/host/qel_native_array.h"

#include <algorithm>
#include <vector>

#include "foundation/core/qel_error.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_ABSTRACT_CLASS(QelInterpreter::NativeArrayScripter, QelPrototypedScriptableObject);

namespace QelInterpreter {

namespace {

const SQelMemberName& length_key(QelInterpretStack& stack) { return stack.runtime()->key(QelRuntimeKey::length); }

// A failure thrown by a derived collection becomes a script exception.
void raise_thrown(int32_t& code, QelInterpretStack& stack, const QelError& error) {
  code = 0;
  stack.raise_caught_error(code, error.code());
}

}  // namespace

NativeArrayScripter::NativeArrayScripter(const NativeArrayOptions& options, uint32_t size_hint, uint32_t extra)
    : m_items_settable(options.items_settable ? 1 : 0),
      m_length_settable(options.length_settable ? 1 : 0),
      m_item_class(options.item_class),
      m_wrappers(size_hint),
      m_extra(extra) {}

NativeArrayScripter::~NativeArrayScripter() {
  try {
    // A virtual call made in a destructor runs this class's version, because the derived part is
    // already gone. An exception must not leave a destructor, or the program would terminate.
    container_destroyed();
  } catch (...) {
    // A wrapper that cannot be told has nothing to lose here.
    m_wrappers.clear();
  }
}

void NativeArrayScripter::container_destroyed() {
  // The wrappers are copied out first: a wrapper may change the cache while it is told, which
  // would upset an iteration over the map. A null slot belongs to a wrapper still being created.
  std::vector<QelScriptableObject*> wrappers;
  wrappers.reserve(m_wrappers.count());
  for (auto it = m_wrappers.entries().begin(); it != m_wrappers.entries().end(); ++it)
    if (it.value()) wrappers.push_back(it.value());
  // Each wrapper stops using the collection; the cache empties whatever
  // they do. A wrapper that lets go of the collection meanwhile finds it
  // notifying (and, from the destructor, without its derived part).
  m_notifying = 1;
  try {
    for (QelScriptableObject* wrapper : wrappers) wrapper->container_destroyed();
  } catch (...) {
    // The flag is cleared on this path too; left set, it would make dereference_contained ignore
    // later wrappers.
    m_notifying = 0;
    m_wrappers.clear();
    throw;
  }
  m_notifying = 0;
  m_wrappers.clear();
}

void NativeArrayScripter::dereference_contained(void* item) {
  auto* wrapper = static_cast<QelScriptableObject*>(item);
  // While m_notifying is set the cache is about to be emptied anyway, and in the destructor
  // item_index, pure virtual in this class, has no implementation left to call.
  if (!wrapper || m_notifying) return;
  m_wrappers.remove_wrapper(item_index(wrapper), wrapper);
}

void NativeArrayScripter::gc_notify(int32_t code, QelInterpretRuntime&) {
  if (code == 1) delete this;
}

QelScriptableObject* NativeArrayScripter::wrapper_at(QelInterpretStack& stack, uint32_t index) {
  bool created = false;
  return m_wrappers.get_or_create(
      [](uint32_t i) { return i; },
      [&](uint32_t i) -> QelScriptableObject* {
        QelScriptableObject* wrapper = create_item(stack, i);
        // A null result makes get_or_create remove the entry, so the next read of this index tries
        // again.
        if (!wrapper) return nullptr;
        // The collector owns the wrapper from now on, even when it cannot
        // be told its container.
        stack.runtime()->adopt_object(wrapper);
        wrapper->set_container(this);
        return wrapper;
      },
      index, created);
}

// True even when the flags are clear: such a write then returns from put_own_member with code 0,
// so the script sees no error.
bool NativeArrayScripter::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  // put_own_member applies the settable flags to "length" and the indexes.
  if (key.is_index() || key == length_key(stack)) return true;
  return QelPrototypedScriptableObject::can_put(key, stack);
}

void NativeArrayScripter::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                         const QelVariant& value) {
  code = 0;
  if (key == length_key(stack)) {
    if (!m_length_settable) return;
    uint32_t length = 0;
    stack.runtime()->to_uint32(code, stack, value, length);
    if (code) return;
    try {
      const uint32_t old_count = count();
      // The wrappers of the items cut off are told first, in index order.
      std::vector<uint32_t> cut;
      // With 5 items, a new length of 2 and wrappers cached for 1, 3 and 4, cut becomes 3, 4 and
      // wrapper 1 stays. A greater length cuts nothing.
      for (auto it = m_wrappers.entries().begin(); it != m_wrappers.entries().end(); ++it)
        if (it.key() >= length && it.key() < old_count) cut.push_back(static_cast<uint32_t>(it.key()));
      std::sort(cut.begin(), cut.end());
      for (uint32_t index : cut) {
        // Looked up again, since telling an earlier wrapper may have dropped this one from the
        // cache.
        if (QelScriptableObject* wrapper = m_wrappers.find(index)) {
          m_wrappers.remove_key(index);
          wrapper->container_destroyed();
        }
      }
      set_length(stack, length);
    } catch (const QelError& error) {
      raise_thrown(code, stack, error);
    }
    return;
  }
  if (!key.is_index() || !m_items_settable) return;
  QelIGCVariant object(stack, value);
  if (!object.is_object()) {
    stack.runtime()->to_object(code, stack, object);
    if (code) return;
  }
  QelScriptableObject* item = object.object();
  if (!item || !item->IsKindOf(m_item_class ? m_item_class : wxCLASSINFO(QelPrototypedScriptableObject))) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_TYPE_ERROR,
                                      QEL_STR(u"can't set a member of $0 with that type of object"),
                                      get_class_name());
    return;
  }
  try {
    // The index is not compared with count() here, so set_value_at must deal with one past the
    // end.
    set_value_at(stack, static_cast<uint32_t>(key.index()), item);
  } catch (const QelError& error) {
    raise_thrown(code, stack, error);
  }
}

void NativeArrayScripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                bool include_hidden) {
  const uint32_t n = count();
  list.reserve(list.size() + n + 1);
  for (uint32_t i = 0; i < n; ++i) list.push_back(SQelMemberName::from_index(static_cast<int32_t>(i)));
  if (include_hidden) list.push_back(length_key(stack));
}

void NativeArrayScripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                         QelVariant& out) {
  code = 0;
  try {
    if (key == length_key(stack)) {
      out.assign_double(count());
      return;
    }
    if (key.is_index() && static_cast<uint32_t>(key.index()) < count()) {
      QelScriptableObject* wrapper = wrapper_at(stack, static_cast<uint32_t>(key.index()));
      if (wrapper) {
        stack.runtime()->store_object(out, wrapper);
        return;
      }
    }
  } catch (const QelError& error) {
    raise_thrown(code, stack, error);
    return;
  }
  // Reached for an unknown name, an index at or past count() and an item whose wrapper could not
  // be made.
  QelError::clear_thread_description();
  code = QEL_SCRIPT_GET_VALUE_FAILED;
}

bool NativeArrayScripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                    bool* enumerable, bool* writable) {
  if (key == length_key(stack)) {
    if (enumerable) *enumerable = false;
    if (writable) *writable = false;
    return true;
  }
  if (key.is_index() && static_cast<uint32_t>(key.index()) < count()) {
    if (enumerable) *enumerable = true;
    if (writable) *writable = false;
    return true;
  }
  return false;
}

void NativeArrayScripter::mark_references(QelInterpretRuntime& runtime) {
  QelPrototypedScriptableObject::mark_references(runtime);
  // A wrapper left unmarked here may be collected, so it must be reported through
  // dereference_contained or the cache would keep a dead pointer.
  if (!m_wrappers.is_empty()) m_wrappers.mark(runtime);
}

// A collection that sets items_settable has to override this; otherwise a write that passes the
// type check ends as a script exception.
void NativeArrayScripter::set_value_at(QelInterpretStack&, uint32_t, QelScriptableObject*) {
  throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"set_value_at not yet implemented");
}

void NativeArrayScripter::set_length(QelInterpretStack&, uint32_t) {
  throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"set_length not yet implemented");
}

}  // namespace QelInterpreter
