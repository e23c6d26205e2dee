// Regular expressions: an outside pattern compiled with outside flags and
// searched for in an outside subject, forward and backward, with a breaker
// that declines after a bounded amount of work.
#include "foundation/text/qel_regex.h"
#include "fuzz/fuzz_foundation_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::Input in(data, size);
  const uint8_t compile_flags = in.byte();
  const uint8_t match_flags = in.byte();
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const QelDescStr pattern = in.piece(encoding);
  const QelDescStr subject = in.rest(fuzz::encoding_of(compile_flags >> 3));
  Qel::RegularExpression re;
  if (re.compile(pattern, compile_flags & 7) != QEL_OK) return 0;
  int asked = 0;
  auto breaker = [&] { return ++asked < 64; };
  Qel::RegularExpression::Results results;
  try {
    static_cast<void>(re.search(subject, &results, match_flags, breaker));
  } catch (const QelError&) {
  }
  asked = 0;
  try {
    static_cast<void>(re.search_backward(subject, nullptr, match_flags, breaker));
  } catch (const QelError&) {
  }
  asked = 0;
  try {
    static_cast<void>(re.match(subject, &results, match_flags, breaker));
  } catch (const QelError&) {
  }
  Qel::RegularExpression::escape(subject);
  return 0;
}
