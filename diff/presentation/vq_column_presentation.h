#pragma once
// How a data column of the hexadecimal editor presents the bytes of its
// cells: a plain value record read by the binary options, the script
// contents of binary documents and the editor itself. Every cell covers
// `unit` bytes; a numeric column (text_encoding 0xFFFF) shows each cell as a
// number in `base` (signed or not, or an IEEE 754 value), a character column
// as one character of its encoding. The first seven fields are what the
// binary comparison options store; the separator flag (one blank after
// every cell) is never stored. Cell widths and formatting belong to the
// editor (diff/hexedit/vq_cell_format.h defines them).
#include <cstdint>
#include <span>

class QelDescStr;

namespace VqBinary {

class CellFormatContext;

struct SColumnPresentation {
  static constexpr uint32_t kNumbers = 0xFFFF;  // text_encoding of a numeric column

  int32_t base = 16;        // 2 to 36
  bool with_sign = false;   // two's complement
  bool floating = false;    // IEEE 754 values
  bool little_endian = true;
  uint32_t unit = 1;        // bytes per cell: 1, 2, 4, 8, 16 (floating 2, 4, 8)
  int32_t characters = -1;  // fixed cell width, separator included; 0 or less: computed
  uint32_t text_encoding = kNumbers;
  bool separator = true;

  // All eight fields.
  bool operator==(const SColumnPresentation&) const = default;

  // The cell's unit bytes (fewer given: those; more: the first unit) as one
  // value, each byte shifted in below the earlier ones, from the last byte
  // to the first when little-endian: a 16-byte cell keeps its low 64 bits.
  // Signed cells narrower than 8 bytes are sign-extended from their top bit.
  int64_t read_integer(std::span<const uint8_t> cell) const;
  // 2 bytes binary16, 4 binary32, 8 binary64, in the column's byte order;
  // any other unit (or fewer bytes than the unit) not-a-number.
  double read_float(std::span<const uint8_t> cell) const;

  // The characters of one cell, separator included (at most kMaxCellWidth).
  int32_t cell_width() const;
  // The cell width less the separator's blank.
  int32_t text_width() const { return cell_width() - (separator ? 1 : 0); }
  // Appends the cell's text, cell_width characters (a floating-point text
  // longer than its place: the whole text), converted to the output's
  // encoding. The cell's bytes are its first `unit` bytes (fewer: those).
  // Never fails on the bytes; an append that fails for want of memory
  // raises QelError QEL_ERR_NO_MEMORY.
  void format_cell(std::span<const uint8_t> cell, QelDescStr& out, CellFormatContext& context) const;
};

}  // namespace VqBinary
