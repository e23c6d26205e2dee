// File names: two outside paths split, joined, normalised and compared.
#include "foundation/io/qel_file_name.h"
#include "fuzz/fuzz_foundation_input.h"

// Paths a and b may have different encodings, since b takes its own from the high half of the
// flags. Those bits also steer calls: flags 0x20 makes b byte-swapped UTF-16 and sets the last
// argument of normalize.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t encoding = fuzz::encoding_of(in.byte());
  const QelDescStr a = in.piece(encoding);
  const QelDescStr b = in.rest(fuzz::encoding_of(flags >> 4));
  try {
    CQELFileName name(a), other(b);
    name.get_directory(flags & 1);
    name.get_name(flags & 2);
    name.get_extension(flags & 4);
    name.get_full_extension(flags & 8);
    // Both arguments stay within 0 to 2; flags 7 gives 1 and 1.
    name.get_components(flags % 3, (flags >> 2) % 3);
    name.count_components();
    name.get_root_length(flags & 1);
    name.get_url_root_length();
    name.without_trailing_separator();
    name.without_first_component();
    int64_t other_length = 0;
    name.CommonPart(other, flags % 4, &other_length);
    static_cast<void>(name.compare(other, flags % 4, flags & 16));
    // The calls from here on each get a fresh name built from a, so none works on what another
    // left behind.
    CQELFileName joined(a);
    static_cast<void>(joined.append_component(b));
    CQELFileName normalized(a);
    static_cast<void>(normalized.normalize(b, -1, 0, flags & 32));
    CQELFileName native(a);
    static_cast<void>(native.to_native_encoding());
  } catch (const QelError&) {
  }
  return 0;
}
