#pragma once
// Small script member types the text option tables share: a 32-bit number
// restricted to the values a check accepts, and the number's getter.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "script/host/qel_type_description.h"

namespace options_text_script {

// A decimal 32-bit number (an optional sign, digits) that the check
// accepts, stored at the address; false otherwise, the field unchanged.
inline bool parse_number_in(const QelDescStr& text, void* address, bool (*valid)(int32_t)) {
  int32_t value = 0;
  if (!text.to_int32(10, &value) || !valid(value)) return false;
  *static_cast<int32_t*>(address) = value;
  return true;
}

// The field as a script number.
inline int32_t get_int32(QelInterpretStack& stack, void* address, QelVariant& out, void* record,
                         const QelDescStr& path) {
  return qel_type_int32.getter(stack, address, out, record, path);
}

}  // namespace options_text_script
