#pragma once
// A cache of script wrappers by key: the same native item always yields the
// same script object while that object lives. The owner (a collection, a
// document scripter, the window registry) owns the cache; the collector owns
// the wrappers, the cache only keeps them reachable.
#include <cstdint>
#include <utility>

#include "foundation/core/qel_dictionary.h"
#include "script/qel_scriptable.h"

class QelInterpretRuntime;

namespace QelInterpreter {

class ObjectRegistry {
 public:
  // Keys are item indexes, native handles or addresses: 64 bits wide, so
  // that no two addresses share a key.
  using Key = uint64_t;
  using Map = CQELDictionary<Key, QelScriptableObject*>;

  // A table sized for about size_hint wrappers.
  explicit ObjectRegistry(uint32_t size_hint = 100);
  ObjectRegistry(const ObjectRegistry&) = delete;
  ObjectRegistry& operator=(const ObjectRegistry&) = delete;
  virtual ~ObjectRegistry() = default;

  // The wrapper cached for key_of(value), or a new one from create(value)
  // (null when creation gives nothing: the entry goes again). created tells
  // whether this call made the wrapper.
  template <class Value, class KeyOf, class Create>
  QelScriptableObject* get_or_create(KeyOf&& key_of, Create&& create, const Value& value, bool& created) {
    const Key key = static_cast<Key>(key_of(value));
    created = false;
    bool existed = false;
    QelScriptableObject** slot = m_map.find_or_insert(key, &existed);
    if (existed && *slot) return *slot;
    QelScriptableObject* made = nullptr;
    try {
      made = create(value);
    } catch (...) {
      m_map.remove(key);
      throw;
    }
    // Creation may have run code that touched the cache: store afresh.
    if (!made) {
      m_map.remove(key);
      return nullptr;
    }
    *m_map.find_or_insert(key) = made;
    created = true;
    return made;
  }

  // Forgets the entry of key_of(value).
  template <class Value, class KeyOf>
  void remove(KeyOf&& key_of, const Value& value) {
    m_map.remove(static_cast<Key>(key_of(value)));
  }

  // The wrapper cached under the key (null when none).
  QelScriptableObject* find(Key key) const;
  // Forgets the key when the wrapper cached under it is that object.
  void remove_wrapper(Key key, const QelScriptableObject* wrapper);
  void remove_key(Key key) { m_map.remove(key); }
  void clear() { m_map.remove_all(); }
  uint32_t count() const { return m_map.count(); }
  bool is_empty() const { return m_map.is_empty(); }
  const Map& entries() const { return m_map; }

  // Marks every cached wrapper that answers true to the cache query
  // (keep_alive_in_registry); the others live only while scripts reach
  // them.
  virtual void mark(QelInterpretRuntime& runtime);

 private:
  Map m_map;
};

}  // namespace QelInterpreter
