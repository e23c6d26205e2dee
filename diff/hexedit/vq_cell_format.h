#pragma once
// The text of the hexadecimal editor's cells: the width of a cell and the
// formatting context that one run of cell formatting (a line, a header, a
// clipboard copy) shares between its cells.
//
// `SColumnPresentation::cell_width`, `text_width` and `format_cell` (declared
// with the record in diff/presentation/vq_column_presentation.h) are defined
// here. A cell is always `cell_width` characters: numbers are padded with
// zeros in front (before a minus sign too: minus five in four places is
// "00-5"), a number too long for its place becomes question marks over the
// whole cell, a character cell holds one character (or "?" when its bytes do
// not decode alone, "." for a continuation unit or a control or invisible
// character), and blanks fill the rest. Only a floating-point text longer
// than its place is appended whole, making that one cell wider.
#include <cstdint>

#include "diff/presentation/vq_column_presentation.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_conversion.h"

class QelMbcsTable;

namespace VqBinary {

// Cell widths never exceed this many characters, whatever a settings file
// asks for (a width of two thousand million characters would make every
// cell allocate gigabytes).
inline constexpr int32_t kMaxCellWidth = 1024;

// Shared by every cell of one formatting run over one column and one output
// encoding; the first cell fills it. Not for use across columns.
class CellFormatContext {
 public:
  CellFormatContext() = default;
  CellFormatContext(const CellFormatContext&) = delete;
  CellFormatContext& operator=(const CellFormatContext&) = delete;

  // The column's cell width in characters; -1 until the first cell.
  int32_t width = -1;
  // The column's text encoding, unspecified (0xFFFF) until the first
  // character cell; `decoder` is its descriptor from then on.
  uint32_t decoder_encoding = QelEncoding::unspecified;
  const QelMbcsTable* decoder = nullptr;
  // The current cell's text, in the output's encoding.
  QelDescStr scratch;
  // `width` blanks and `width` question marks, in the output's encoding.
  QelDescStr fill;
  QelDescStr overflow;
  // The text encoding is a Unicode one (UTF-7, UTF-8, UTF-16, UTF-32).
  bool multi_unit = false;

 private:
  friend struct SColumnPresentation;
  static constexpr int32_t kUnknown = -3;

  uint32_t m_output_encoding = QelEncoding::unspecified;
  // ASCII text may be appended to the output as it is.
  bool m_ascii_as_is = false;
  // The decoder into UTF-32 for encodings without a code-point walker of
  // their own; for one-byte cells each byte's answer is kept (kUnknown until
  // asked, -1 when the byte does not decode alone).
  QelMbcsConversionHolder m_to_utf32;
  bool m_conversion_looked_up = false;
  int32_t m_byte_code_points[256] = {};
  bool m_byte_table_ready = false;
};

}  // namespace VqBinary
