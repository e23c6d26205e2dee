// The column presentation's reading of cells: integers of every unit in
// both byte orders, signed and not, and IEEE 754 values of 2, 4 and 8
// bytes.
#include <cmath>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "diff/presentation/vq_column_presentation.h"

namespace {

// Each table row pairs a unit, byte order and sign with the integer expected from the same 16
// bytes. The span stays 16 bytes long even for narrower units, so a read must take its width from
// unit and not from the span: unit 2, little-endian and signed, uses FF FE alone and gives 0xFEFF,
// which is -257.
TEST(ColumnPresentation, ReadsIntegersAndFloatsInTheColumnsByteOrder) {
  using VqBinary::SColumnPresentation;
  const uint8_t bytes[16] = {0xFF, 0xFE, 0x00, 0x80, 0x01, 0x02, 0x03, 0x04,
                             0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  struct Case {
    uint32_t unit;
    bool little;
    bool sign;
    int64_t value;
  } cases[] = {
      {1, true, false, 0xFF},
      {1, true, true, -1},
      {2, true, true, static_cast<int16_t>(0xFEFF)},
      {2, false, false, 0xFFFE},
      {4, true, true, static_cast<int32_t>(0x8000FEFF)},
      {4, false, true, static_cast<int32_t>(0xFFFE0080)},
      {8, true, true, static_cast<int64_t>(0x04030201'8000FEFFull)},
      {16, true, false, static_cast<int64_t>(0x04030201'8000FEFFull)},   // the low 64 bits
      {16, false, false, static_cast<int64_t>(0x05060708'090A0B0Cull)},  // the last eight bytes
  };
  for (const Case& c : cases) {
    SColumnPresentation p;
    p.unit = c.unit;
    p.little_endian = c.little;
    p.with_sign = c.sign;
    EXPECT_EQ(p.read_integer(std::span(bytes, 16)), c.value) << c.unit << c.little << c.sign;
  }
  SColumnPresentation f;
  f.floating = true;
  const uint8_t half_le[2] = {0x00, 0x3C};  // 1.0
  const uint8_t single_be[4] = {0xC0, 0x20, 0x00, 0x00};  // -2.5
  const uint8_t dbl_le[8] = {0, 0, 0, 0, 0, 0, 0x10, 0x40};  // 4.0
  // Byte order is not set before this first read, so it relies on little-endian being the default.
  // The bytes then form 0x3C00: exponent field 15 less bias 15, an empty fraction, hence 1.0.
  f.unit = 2;
  EXPECT_EQ(f.read_float(half_le), 1.0);
  f.unit = 4;
  f.little_endian = false;
  EXPECT_EQ(f.read_float(single_be), -2.5);
  f.unit = 8;
  f.little_endian = true;
  EXPECT_EQ(f.read_float(dbl_le), 4.0);
  // Widths without a supported floating format must give NaN, which needs isnan because NaN
  // compares unequal even to itself.
  for (uint32_t unit : {1u, 10u, 16u}) {
    f.unit = unit;
    EXPECT_TRUE(std::isnan(f.read_float(std::span(bytes, 16)))) << unit;
  }
  SColumnPresentation a, b;
  // Clearing one flag must break equality, so separator has to start true and take part in the
  // comparison.
  b.separator = false;
  EXPECT_FALSE(a == b);
}

}  // namespace
