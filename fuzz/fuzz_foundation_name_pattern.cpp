// Name and path patterns: outside pattern texts (wildcards or regular
// expressions) split into filters and tested against outside paths.
// Matching never throws once the patterns compiled.
#include "foundation/io/qel_name_pattern.h"
#include "fuzz/fuzz_foundation_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const QelDescStr patterns = in.piece(encoding);
  const QelDescStr path = in.rest(encoding);
  QelNameFilter filter(flags % 4, (flags & 4) != 0);
  filter.set_regex_syntax((flags & 8) != 0);
  try {
    filter.add_patterns(patterns, (flags & 16) != 0);
  } catch (const QelError&) {
    return 0;  // not convertible
  }
  try {
    // Lists compile at their first test, and a set stops at the first list
    // that decides: test each of the eight lists once, so that every one is
    // compiled here and a pattern that does not compile throws here.
    for (QelNamePatternSet* set : {&filter.file_set(), &filter.directory_set()})
      for (uint32_t i = 0; i < 4; ++i)
        if (!set->list(i).is_empty()) static_cast<void>(set->list(i).matches(QEL_STR(u"x")));
  } catch (const QelError&) {
    return 0;
  }
  try {
    static_cast<void>(filter.file_set().matches_file_name(path));
    static_cast<void>(filter.directory_set().matches_file_name(path));
  } catch (const QelError& e) {
    if (e.code() != QEL_ERR_INVALID_CHAR) __builtin_trap();  // only a path that does not convert may throw
  }
  return 0;
}
