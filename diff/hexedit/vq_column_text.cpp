// The texts of a tabular view: a shown line, the column header and the
// copy of a data range for the clipboard.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "diff/hexedit/vq_cell_format.h"
#include "diff/hexedit/vq_view.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_text_stream.h"

namespace VqBinary {

namespace {

// The most a copy reads from the data in one call, and also the largest unit it accepts, since a
// cell must fit in the buffer whole.
constexpr uint32_t kCopyBufferBytes = 512;

void must(bool done) {
  if (!done) throw QelError(QEL_ERR_NO_MEMORY);
}

void start_text(QelDescStr& out) {
  out.clear();
  if (out.get_encoding() == QelEncoding::unspecified) out.set_encoding(QelEncoding::utf16);
}

// A cell whose bytes are only partly there: "!" over the text, then the
// separator's blank.
void append_partial_cell(const SColumnPresentation& p, QelDescStr& out) {
  const uint32_t encoding = out.get_encoding();
  const int32_t text = p.text_width();
  if (text > 0) must(out.append_code_point('!', encoding, text));
  if (p.separator) must(out.append_code_point(' ', encoding, 1));
}

// Spans the full cell width, separator included, so that the cells after it stay in their columns.
void append_blank_cell(const SColumnPresentation& p, QelDescStr& out) {
  const int32_t width = p.cell_width();
  if (width > 0) must(out.append_code_point(' ', out.get_encoding(), width));
}

// The texts of the 256 one-byte cells of a column in native UTF-16, each
// formatted once: a one-byte cell's text depends on its byte alone.
class ByteCellTexts {
 public:
  // Formats all 256 cells into one text and records where each begins. The text of byte b runs
  // from m_offsets[b] up to m_offsets[b + 1], which is why there are 257 offsets; the texts need
  // not be equally long.
  explicit ByteCellTexts(const SColumnPresentation& p) {
    CellFormatContext context;
    QelDescStr all;
    all.set_encoding(QelEncoding::utf16);
    m_offsets[0] = 0;
    for (uint32_t b = 0; b < 256; ++b) {
      const uint8_t byte = uint8_t(b);
      p.format_cell(std::span(&byte, 1), all, context);
      m_offsets[b + 1] = all.byte_length() / 2;
    }
    const auto* units = reinterpret_cast<const char16_t*>(all.get_data());
    m_units.assign(units, units + m_offsets[256]);
  }
  // Appends the cells of the bytes to out (native UTF-16) in one write.
  void append(const uint8_t* bytes, uint32_t count, QelDescStr& out) const {
    // The lengths are summed first so that the output is asked for space only once; the second
    // loop then writes exactly that many units.
    uint64_t units = 0;
    for (uint32_t k = 0; k < count; ++k) units += m_offsets[bytes[k] + 1] - m_offsets[bytes[k]];
    uint8_t* at = nullptr;
    if (units == 0) return;
    must(out.get_write_buffer(out.byte_length(), units * 2, &at));
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t first = m_offsets[bytes[k]], n = m_offsets[bytes[k] + 1] - first;
      std::memcpy(at, m_units.data() + first, n * 2);
      at += n * 2;
    }
  }

 private:
  std::vector<char16_t> m_units;
  uint32_t m_offsets[257];
};

}  // namespace

// Takes the cells from the grid's items, starting at the row's first item. A row the grid does not
// have gives an empty text.
void TabularView::line_text(uint64_t row, QelDescStr& out) {
  start_text(out);
  if (!m_grid || row >= m_grid->lines().size()) return;
  const std::vector<PresentationGrid::Item>& items = m_grid->items();
  const uint64_t first = m_grid->lines()[row].first_item;
  if (first >= items.size()) return;
  const uint32_t unit = std::max<uint32_t>(m_presentation.unit, 1);
  CellFormatContext context;
  std::vector<uint8_t> bytes(unit);
  uint64_t at = first;
  for (uint32_t cell = 0; cell < m_cells_per_line; ++cell) {
    uint32_t real = 0;
    for (uint32_t k = 0; k < unit; ++k, ++at) {
      // Running out of items counts as being beyond the end, so the last line still gets its full
      // number of cells.
      const PresentationGrid::Item item = at < items.size() ? items[at] : PresentationGrid::kBeyondEnd;
      const bool shows_byte = (item & (PresentationGrid::kBeyondEnd | PresentationGrid::kPlaceholder)) == 0;
      bytes[k] = uint8_t(item);
      real += shows_byte ? 1 : 0;
    }
    // With a unit of 4, four real bytes are formatted, one to three give "!" and none gives
    // blanks. The bytes gathered from flagged items are therefore never formatted.
    if (real == unit) m_presentation.format_cell(bytes, out, context);
    else if (real > 0) append_partial_cell(m_presentation, out);
    else append_blank_cell(m_presentation, out);
  }
}

void TabularView::header_text(QelDescStr& out) {
  start_text(out);
  // A base of 0 would divide by zero below, and a base of 1 would never end the digit loop.
  const uint32_t base = std::clamp<uint32_t>(m_header_base, 2, 36);
  const int32_t width = m_presentation.cell_width();
  const uint32_t encoding = out.get_encoding();
  for (uint32_t i = 0; i < m_cells_per_line; ++i) {
    char digits[40];
    size_t at = sizeof digits;
    uint32_t n = i;
    do {
      const uint32_t d = n % base;
      digits[--at] = char(d < 10 ? '0' + d : 'A' + (d - 10));
      n /= base;
    } while (n);
    // A number too long for its column loses its leading digits: column 18 in base 16 is "12", and
    // a width of 1 shows "2". Shorter numbers stand at the left with blanks after them.
    const size_t shown = std::min<size_t>(sizeof digits - at, size_t(std::max(width, 0)));
    for (size_t k = sizeof digits - shown; k < sizeof digits; ++k) must(out.append_code_point(uint8_t(digits[k]), encoding));
    if (int64_t(shown) < width) must(out.append_code_point(' ', encoding, width - int64_t(shown)));
  }
}

void TabularView::copy_as_text(QelDescStr& out, int32_t /*unused*/, const GridPosition& start, const GridPosition& end) {
  const uint64_t from = start.has_coordinate() ? start.coordinate->get_position() : ~uint64_t(0);
  const uint64_t to = end.has_coordinate() ? end.coordinate->get_position() : ~uint64_t(0);
  out.clear();
  const uint32_t unit = std::max<uint32_t>(m_presentation.unit, 1);
  const uint64_t cells = (to - from) / unit;
  const int32_t width = m_presentation.cell_width();
  // Reckoned in double because the product can exceed 64 bits. Both limits are tested before the
  // cast to int64_t, which would be undefined for a value out of its range.
  const double expected = double(width) * double(cells);
  const auto too_large = [] { return QelError(QEL_ERR_MALFORMED, qel_translate(u"Clipboard copy too large")); };
  if (expected > std::ldexp(1.0, 64)) throw too_large();
  if (expected > double(UINT32_MAX / 2 - 2) || !out.reserve(int64_t(expected), QelEncoding::utf16)) throw too_large();
  // With a larger unit no whole cell would fit, per_read would be 0 and the loop below would never
  // advance.
  if (unit > kCopyBufferBytes) throw QelError(QEL_ERR_INCONSISTENT, u"unexpected data unit size, too large");
  if (from >= to || !m_grid) return;

  Qel::Text::DataProvider* data = m_grid->data_provider();
  const uint64_t length = data->get_length();
  CellFormatContext context;
  std::optional<ByteCellTexts> byte_cells;
  if (unit == 1) byte_cells.emplace(m_presentation);
  // Whole cells are read a buffer at a time, as many as fit.
  std::array<uint8_t, kCopyBufferBytes> buffer;
  // Rounded down to whole cells: a unit of 3 reads up to 510 bytes, which is 170 cells.
  const uint32_t per_read = kCopyBufferBytes / unit * unit;
  uint64_t position = from;
  // For example, 10 bytes of data, a unit of 4 and the range 0 to 16: the first pass copies two
  // whole cells, the second finds 2 bytes left and writes a partial cell, the third starts at 12,
  // past the data, and writes a blank cell.
  while (position < to) {
    if (position >= length) {
      append_blank_cell(m_presentation, out);
    } else if (length - position < unit) {
      // A cell cut by the end of the data: only the bytes there are read.
      data->read(position, uint32_t(length - position), buffer.data());
      append_partial_cell(m_presentation, out);
    } else {
      // The cells from here to the end of the range (the last one whole)
      // that lie wholly inside the data.
      const uint64_t range_cells = (to - position + unit - 1) / unit;
      const uint64_t data_cells = (length - position) / unit;
      const uint32_t count = uint32_t(std::min<uint64_t>({range_cells, data_cells, per_read / unit}));
      data->read(position, count * unit, buffer.data());
      if (byte_cells) byte_cells->append(buffer.data(), count, out);
      else
        for (uint32_t k = 0; k < count; ++k)
          m_presentation.format_cell(std::span(buffer.data() + size_t(k) * unit, unit), out, context);
      // The end is tested before the step, here and below, so that position cannot wrap around
      // near the top of the 64-bit range.
      if (to - position <= uint64_t(count) * unit) break;
      position += uint64_t(count) * unit;
      continue;
    }
    if (to - position <= unit) break;
    position += unit;
  }
}

void TabularView::line_delimiter(QelDescStr& out) {
  out = QelTextStreamIter::get_line_delimiter_text(QelEncoding::utf16, 0);
}

}  // namespace VqBinary
