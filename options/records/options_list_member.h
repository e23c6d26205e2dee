#pragma once
// The script member type of a collection held by a counted pointer: reads
// give the collection itself, writes assign another collection into it
// (a value that is no collection, or a member without one, raises
// TypeError).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "script/host/qel_type_description.h"
#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "xml/xml_config.h"

namespace options_records {

template <class List>
int32_t get_list_member(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  stack.runtime()->store_object(out, static_cast<QelSerializableSmartPtr<List>*>(address)->get());
  return 0;
}

template <class List>
int32_t set_list_member(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QxConfig* source = qel_object_cast<QxConfig>(value.object());
  List* target = static_cast<QelSerializableSmartPtr<List>*>(address)->get();
  if (!source || !target) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  if (source != target) target->assign(*source);
  return 0;
}

}  // namespace options_records
