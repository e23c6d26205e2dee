/*
 * Finds a code in a sorted table by testing both ends, then halving the range between them.
 */
#include "foundation/text/qel_code_pair.h"

int32_t qel_lookup_code_pair(uint32_t code, const QelCodePair* table, uint32_t count, int32_t default_value) {
  if (count == 0 || code > 0xFFFF) return default_value;
  if (table[0].code == code) return table[0].value;
  const uint32_t last = count - 1;
  if (table[last].code == code) return table[last].value;
  if (code < table[0].code || code > table[last].code) return default_value;
  uint32_t low = 0, high = last;  // both exclusive
  // Both ends are already ruled out, so the search stops once no entry lies strictly between them.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    const uint32_t c = table[middle].code;
    if (c == code) return table[middle].value;
    if (c < code)
      low = middle;
    else
      high = middle;
  }
  return default_value;
}
