// UTF checking and every conversion context: whole, measured, into one
// byte too few, and step by step, between the encodings of outside text.
#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_conversion.h"
#include "fuzz/fuzz_foundation_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::Input in(data, size);
  const uint32_t source = fuzz::encoding_of(in.byte());
  const uint32_t target = fuzz::encoding_of(in.byte());
  const uint8_t mode = in.byte();
  const size_t n = in.left();
  const uint8_t* bytes = in.copy(data + 3, n);
  static_cast<void>(QelMbcsTool::check_utf(bytes, n, source));

  QelMbcsConversionHolder holder;
  QelMbcsTool::get_conversion(holder, source, target, (mode & 1) != 0, 2 + (mode >> 1) % 3);
  if (!holder) return 0;
  size_t measured = 0;
  if (holder->measure(bytes, n, measured) != QelConversionStatus::done) return 0;
  holder->reset();
  size_t lost = 0;
  std::unique_ptr<uint8_t[]> whole(new uint8_t[measured + 1]);
  size_t length = measured;
  holder->convert(bytes, n, whole.get(), length, lost);
  if (measured > 0) {
    // One byte short: the context must stop at the end of the room.
    holder->reset();
    std::unique_ptr<uint8_t[]> shorter(new uint8_t[measured - 1 ? measured - 1 : 1]);
    size_t room = measured - 1;
    holder->convert(bytes, n, shorter.get(), room, lost);
  }
  if (holder->get_capabilities() & 1) {
    holder->reset();
    const uint8_t* from = bytes;
    size_t from_left = n;
    std::unique_ptr<uint8_t[]> out(new uint8_t[measured + 8]);
    uint8_t* to = out.get();
    size_t to_room = measured + 8;
    // Small steps: a few bytes of source at a time.
    while (from_left > 0) {
      size_t chunk = std::min<size_t>(from_left, 1 + mode % 7);
      const size_t before = chunk;
      const uint32_t status = holder->convert_step(from, chunk, to, to_room, lost);
      from_left -= before - chunk;
      if (status != QelConversionStatus::done && status != QelConversionStatus::truncated) break;
      if (chunk == before) break;  // no progress: a cut sequence waits for more
    }
  }
  return 0;
}
