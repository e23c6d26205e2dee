// Dates read from outside text, and any value formatted with an outside
// format (dates outside 1970-2038 take wxWidgets' own formatter).
#include <cstring>

#include "foundation/core/qel_date_time.h"
#include "fuzz/fuzz_foundation_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  uint64_t bits = static_cast<uint64_t>(in.u32()) << 32 | in.u32();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  // Mostly plausible dates, sometimes any double.
  if (!(flags & 0x80)) value = static_cast<double>(bits % 200000000) / 1000.0 - 50000.0;
  const QelDescStr format = in.piece(fuzz::encoding_of(flags));
  const QelDescStr text = in.rest(fuzz::encoding_of(flags >> 3));
  try {
    QelDateTime(value).format(format, flags & 1, flags & 2);
    QelDateTime parsed;
    static_cast<void>(parsed.parse(text));
    static_cast<void>(parsed.parse_format(format, text));
    static_cast<void>(parsed.parse_time(text));
    timespec ts{static_cast<time_t>(bits), static_cast<long>(bits >> 34)};
    static_cast<void>(QelDateTime::from_timespec(ts).to_timespec(ts));
  } catch (const QelError&) {
  }
  return 0;
}
