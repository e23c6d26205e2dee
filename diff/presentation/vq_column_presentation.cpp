// Reading the value of a cell.
#include "diff/presentation/vq_column_presentation.h"

#include <algorithm>
#include <limits>

#include "foundation/text/qel_codecs.h"

namespace VqBinary {

int64_t SColumnPresentation::read_integer(std::span<const uint8_t> cell) const {
  const size_t n = std::min<size_t>(unit, cell.size());
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | cell[little_endian ? n - 1 - i : i];
  // The extension starts from the top bit of the bytes given, even in a cell shorter than the
  // unit, and the bounds on n keep the shifts in range. Little-endian FE FF gives 0xFFFE, whose
  // bit 0x8000 is set, so the upper 48 bits are filled and the result is -2.
  if (with_sign && n > 0 && n < 8) {
    const uint64_t top = uint64_t(1) << (8 * n - 1);
    if (value & top) value |= ~((top << 1) - 1);
  }
  return static_cast<int64_t>(value);
}

double SColumnPresentation::read_float(std::span<const uint8_t> cell) const {
  // Checked before decoding because the readers below get a pointer without a length.
  if (cell.size() < unit) return std::numeric_limits<double>::quiet_NaN();
  switch (unit) {
    case 2: {
      double out = 0;
      qel_read_half_float(cell.data(), out, little_endian);
      return out;
    }
    case 4:
      return little_endian ? qel_read_float_le(cell.data()) : qel_read_float_be(cell.data());
    case 8:
      return little_endian ? qel_read_double_le(cell.data()) : qel_read_double_be(cell.data());
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace VqBinary
