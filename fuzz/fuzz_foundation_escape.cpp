// C escapes both ways, URL escapes, repair of invalid sequences and the
// natural order of two outside texts.
#include "foundation/text/qel_escape.h"
#include "fuzz/fuzz_foundation_input.h"

// Two control bytes come first, then text a up to a 0xFF byte, then text b. The flag bits are
// reused by several calls, so options vary together rather than independently.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const uint8_t flags = in.byte();
  const QelDescStr a = in.piece(encoding);
  // The top three bits give 0 to 7, and 7 wraps round to the first encoding, UTF-8.
  const QelDescStr b = in.rest(fuzz::encoding_of(flags >> 5));
  try {
    QelDescStr unescaped, escaped;
    // Only text that unescaped successfully is escaped again, with the outside options; the
    // defaults are tried on the raw text below.
    if (qel_c_unescape(a, unescaped)) {
      QelCEscapeOptions options;
      options.letters = flags & 1;
      options.quotes = flags & 2;
      options.octal = flags & 4;
      options.hex = flags & 8;
      static_cast<void>(qel_c_escape(unescaped, escaped, options));
    }
    static_cast<void>(qel_c_escape(a, escaped, QelCEscapeOptions()));
    qel_url_escape(a, flags & 1, flags & 2, flags & 4);
    QelDescStr repaired;
    qel_replace_invalid_sequences(repaired, a, QEL_STR(u"?"));
    QelNaturalComparator comparator;
    int64_t match = 0;
    qel_natural_compare(comparator, a, b, flags % 4, flags & 16, &match);
    // Equal operands, and no match pointer this time.
    qel_natural_compare(comparator, a, a, flags % 4, false);
    qel_numeric_or_text_compare(a, b);
  } catch (const QelError&) {
  }
  return 0;
}
