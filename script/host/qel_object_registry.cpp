/*
 * Keeps at most one script wrapper per key in a map, without owning it, and marks the ones that
 * ask to stay alive.
 */
#include "script/host/qel_object_registry.h"

#include "script/qel_runtime.h"

namespace QelInterpreter {

ObjectRegistry::ObjectRegistry(uint32_t size_hint) : m_map(nullptr, size_hint, 1) {}

QelScriptableObject* ObjectRegistry::find(Key key) const {
  QelScriptableObject* const* value = m_map.find_value(key);
  return value ? *value : nullptr;
}

void ObjectRegistry::remove_wrapper(Key key, const QelScriptableObject* wrapper) {
  QelScriptableObject* const* value = m_map.find_value(key);
  // The object is compared so that a late notice from an old wrapper does not drop its successor.
  if (value && *value == wrapper) m_map.remove(key);
}

void ObjectRegistry::mark(QelInterpretRuntime& runtime) {
  for (auto it = m_map.begin(); it != m_map.end(); ++it) {
    QelScriptableObject* wrapper = it.value();
    if (wrapper && wrapper->keep_alive_in_registry()) runtime.mark_object(wrapper);
  }
}

}  // namespace QelInterpreter
