#pragma once
// The script object "Registry": read-only access to the registry (the
// platform's registry files) through three static functions,
//   Registry.get_value (key path, value name) -> number, text or undefined
//   Registry.get_values_list (key path, filter) -> array of names or null
//   Registry.get_subkeys_list (key path, filter) -> array of names or null
// a filter being a RegExp that must match a whole name.
#include <cstdint>

class QelInterpreterInstance;
class QelInterpretObject;

// Defines "Registry" on the target object (the global object when null).
int32_t qel_install_registry(QelInterpreterInstance& instance, QelInterpretObject* target);
