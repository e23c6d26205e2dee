// Range lists ("1-3, 5", "-3", "7-") with any separator.
#include "foundation/core/qel_numeric_set.h"
#include "fuzz/fuzz_foundation_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Input in(data, size);
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  // The separator ends at the first 0xFF, which is consumed: after a zero encoding byte, 2C FF 31
  // 2D 33 gives "," and "1-3". A leading 0xFF makes it empty.
  const QelDescStr separator = in.piece(encoding);
  const QelDescStr text = in.rest(encoding);
  try {
    QelNumericSet<int32_t> set;
    static_cast<void>(set.parse(text, separator));
    QelSavedError result;
    QelNumericSet<int32_t>::check_range_list(result, text);
  } catch (const QelError&) {
  }
  return 0;
}
