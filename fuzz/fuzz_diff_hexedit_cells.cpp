// libFuzzer target: a column presentation drawn from the input (any base,
// unit, width and text encoding, as a settings file can hold them) formats
// the rest of the input cell by cell into an output of a chosen encoding.
// Every cell must be exactly its width in characters (a floating-point text
// may be longer), and the context reused over the cells must give what a
// fresh one gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "diff/hexedit/vq_cell_format.h"
#include "fuzz/fuzz_foundation_input.h"

namespace {

uint32_t text_encoding_of(fuzz::Input& in) {
  static const uint32_t kEncodings[] = {
      VqBinary::SColumnPresentation::kNumbers, 1252, QelEncoding::utf8, QelEncoding::utf7, QelEncoding::utf16,
      QelEncoding::utf16_swapped, QelEncoding::utf32, QelEncoding::utf32_swapped, 37, 932, 20127, 42, 65567,
      QelEncoding::raw_bytes};
  const uint8_t b = in.byte();
  if (b == 0xFF) return in.u32();
  return kEncodings[b % (sizeof kEncodings / sizeof kEncodings[0])];
}

void check_cell(const VqBinary::SColumnPresentation& p, std::span<const uint8_t> cell, QelDescStr& out,
                VqBinary::CellFormatContext& shared, uint32_t output) {
  const uint32_t before = out.byte_length();
  p.format_cell(cell, out, shared);
  QelDescStr appended;
  appended.share_bytes(out, before, out.byte_length() - before);
  appended.set_encoding(output);
  const int64_t characters = appended.code_point_count();
  const int64_t width = p.cell_width();
  if (characters < width || (characters > width && !(p.floating && p.text_encoding == p.kNumbers))) __builtin_trap();

  VqBinary::CellFormatContext fresh;
  QelDescStr alone;
  alone.set_encoding(output);
  p.format_cell(cell, alone, fresh);
  if (alone.byte_length() != appended.byte_length() ||
      (alone.byte_length() && std::memcmp(alone.get_data(), appended.get_data(), alone.byte_length()) != 0))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  VqBinary::SColumnPresentation p;
  const uint8_t flags = in.byte();
  p.with_sign = flags & 1;
  p.floating = flags & 2;
  p.little_endian = flags & 4;
  p.separator = flags & 8;
  p.base = (flags & 0x10) ? int32_t(in.u32()) : int32_t(in.byte() % 40);
  static const uint32_t kUnits[] = {1, 2, 4, 8, 16, 10, 0, 3};
  p.unit = (flags & 0x20) ? in.byte() : kUnits[in.byte() % 8];
  p.characters = (flags & 0x40) ? int32_t(in.u32()) : int32_t(int8_t(in.byte()));
  p.text_encoding = text_encoding_of(in);
  const uint32_t output = fuzz::encoding_of(in.byte());
  const size_t count = std::min<size_t>(in.left(), 4096);
  const uint8_t* bytes = in.copy(data + (size - in.left()), count);
  try {
    VqBinary::CellFormatContext shared;
    QelDescStr out;
    out.set_encoding(output);
    const size_t unit = p.unit ? p.unit : 1;
    for (size_t at = 0; at < count; at += unit) {
      // The last cell may be short: the formatter reads only what it is given.
      check_cell(p, std::span(bytes + at, std::min(unit, count - at)), out, shared, output);
      if (out.byte_length() > (1u << 20)) {
        out.clear();
        out.set_encoding(output);
      }
    }
  } catch (const QelError&) {
    // Only a failed allocation may raise; nothing on the bytes does.
  }
  return 0;
}
