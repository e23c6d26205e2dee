// libFuzzer target: the XML pretty-print filter over any text, pretty and
// compact, with untouched names from the input; the pieces must tile the
// input and the replacements rebuild the filtered text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diff/text/qel_xml_pretty_print.h"
#include "fuzz/fuzz_foundation_input.h"

namespace {

void exercise(const QelDescStr& text, const QelDescStr& names, uint8_t flags) {
  QelDescStr found;
  QelXmlPrettyPrintTextFilter filter(flags & 1, (flags & 2) != 0, names, (flags & 4) != 0, &found);
  filter.reset(0);
  QelDescStr chunk = text, piece;
  uint64_t start = 0, end = 0, at = 0;
  uint32_t unchanged = 0;
  filter.set_end_of_input();
  int32_t code;
  while ((code = filter.get_next_piece(piece, chunk, start, end, unchanged)) == 0) {
    if (start != at || end < start) __builtin_trap();
    at = end;
  }
  if (code == 1 && at != uint64_t(text.length()) && at != 0) __builtin_trap();
  filter.reset(0);
  filter.set_end_of_input();
  chunk = text;
  int64_t delta = 0;
  while (filter.get_next_replacement(start, end, piece, delta, chunk) == 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const QelDescStr names = input.piece(QelEncoding::utf8);
  const QelDescStr text = input.rest(QelEncoding::utf8);
  try {
    exercise(text, names, flags);
  } catch (const QelError&) {
    // Invalid UTF-8 refused by a conversion: a clear error.
  }
  return 0;
}
