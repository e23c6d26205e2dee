// Text breaking into lines, words, code points and XML items, the text fed
// in pieces of outside sizes.
#include "foundation/text/qel_text_break.h"
#include "fuzz/fuzz_foundation_input.h"

using namespace QelTextBreaking;

// Drives one breaking algorithm as a pull loop: it is asked for items, fed a piece whenever it
// needs more, and told of the end once the input is used up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const uint8_t kind = in.byte();
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  LineAlgorithm lines((kind & 4) != 0);
  DefaultWordAlgorithm words;
  CharAlgorithm characters;
  XmlAlgorithm xml(kind >> 6);
  Algorithm* choices[] = {&lines, &words, &characters, &xml};
  Algorithm* algorithm = choices[kind % 4];
  try {
    algorithm->reset(0);
    // Pieces are 1 to 16 bytes, so they can split a code point. Kind 0x4B picks the XML algorithm
    // (75 % 4 = 3) with argument 1 and pieces of 3 bytes.
    const size_t piece = 1 + ((kind >> 2) & 15);
    uint64_t previous_end = 0;
    // Bounds an algorithm that keeps asking for more after the end.
    for (int guard = 0; guard < 1000000; ++guard) {
      uint64_t start = 0, end = 0;
      uint8_t type = 0;
      const int32_t code = algorithm->get_next_item(start, end, type);
      if (code == kNeedMore) {
        if (in.left() == 0) {
          algorithm->end_of_text();
        } else {
          algorithm->feed(in.text(piece, encoding));
        }
        continue;
      }
      if (code != kItem) break;
      // Equal ends pass; only a step backwards traps.
      if (end < start || end < previous_end) __builtin_trap();  // items go forward
      previous_end = end;
    }
  } catch (const QelError&) {
  }
  return 0;
}
