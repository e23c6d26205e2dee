/*
 * Accepts an identifier by fixed values first, then by having a name.
 */
#include "foundation/core/qel_encoding_known.h"

#include "foundation/core/qel_encoding.h"

bool qel_is_known_encoding(uint32_t e) {
  if (e == 0xFFFF || e == 42 || (e >= 65537 && e <= 65568)) return true;
  return e <= 0xFFFF && !QelMbcsTool::get_encoding_name(e).empty();
}
