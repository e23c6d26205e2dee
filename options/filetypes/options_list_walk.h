#pragma once
// Walks over the keyed lists of file types and converters that several
// operations share.
#include "xml/xml_config.h"

namespace options_lists {

// The object as a T, or null.
template <class T>
T* as(IQxConfigurationObject* object) {
  return object && object->IsKindOf(wxCLASSINFO(T)) ? static_cast<T*>(object) : nullptr;
}

// For every entry of list, in key order, whose GUID an entry of other has,
// with both objects when they are Ts: apply(entry, other's entry).
template <class T, class Apply>
void for_each_same_guid(QxConfig& list, QxConfig& other, Apply apply) {
  QxConfig::KeyList keys;
  list.get_keys(keys);
  for (const QelDescStr& key : keys) {
    const QelGuid guid = list.get_member_guid(key);
    if (qx_is_null_guid(guid)) continue;
    QxConfig::ObjectRef source = other.find_member_by_guid(guid);
    QxConfig::ObjectRef target = list.get_member(key);
    T* from = as<T>(source.get());
    T* to = as<T>(target.get());
    if (from && to) apply(*to, *from);
  }
}

// A clone of the object, given to deactivate when it is a T.
template <class T, class Deactivate>
QxConfig::ObjectRef clone_inactive(IQxConfigurationObject* object, Deactivate deactivate) {
  if (!object) return {};
  QxConfig::ObjectRef copy = IQxConfigurationObject::clone(*object);
  if (T* typed = as<T>(copy.get())) deactivate(*typed);
  return copy;
}

}  // namespace options_lists
