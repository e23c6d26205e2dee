// The column views: the view's own members, the plain movements and the
// tabular view's geometry and hit tests.
#include "diff/hexedit/vq_view.h"

#include <algorithm>
#include <cmath>

namespace VqBinary {

using Qel::Text::SVisualPosition;

namespace {

// Turns pixels, visual items and grid positions into one another and moves the caret between
// cells. A visual position carries an item number above its low 16 bits and a digit index within
// the cell in those bits. Pixels become positions through cell_at_x, coordinate_in_line and
// make_view_coordinate; positions become pixels through visual_position_of, place_of and caret_x.
// Movements compute a target item and end in make_view_coordinate or coordinate_in_line. The
// tabular view's methods share the grid, the presentation, the font metrics and the origin, so set
// these before relying on any geometry; without a grid they fall back to zeros or empty positions.
constexpr int64_t kCharacterMask = 0xFFFF;

uint32_t character_of(SVisualPosition position) { return uint32_t(position.value & kCharacterMask); }

// Floor of a / b for b > 0.
int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is lowered by one:
  // -5 / 16 gives 0, the floor is -1.
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// --- View ------------------------------------------------------------------------------

void View::move(GridPosition& out, const GridPosition& from, int32_t amount, uint32_t unit) {
  if (m_controller) m_controller->move(out, *this, from, amount, unit);
  else out = from;
}

bool View::is_stop_position(const GridPosition& position) {
  return m_controller && m_controller->is_stop_position(*this, position);
}

Selection View::selection_at(const GridCoordinatePtr& coordinate) {
  Selection selection;
  selection.set_single_range({GridPosition(coordinate), GridPosition(coordinate)});
  return selection;
}

uint64_t View::max_first_line(bool whole_page) {
  PresentationCache* cache = presentation();
  if (!cache) return 0;
  const int64_t total = int64_t(cache->total_lines());
  // Signed arithmetic lets a window longer than the data go negative and be cut to 0. With 100
  // lines and 20 in the window the answers are 81 and 99; with 5 and 20 the whole-page value is
  // -14 and becomes 0.
  const int64_t last = whole_page ? total - int64_t(cache->line_count()) + 1 : total - 1;
  return uint64_t(std::max<int64_t>(last, 0));
}

GridCoordinatePtr View::moved_coordinate(const GridCoordinatePtr& coordinate, int32_t amount, uint32_t unit) {
  GridPosition out;
  // Only the coordinate is handed back, so a virtual offset set by the controller is dropped here.
  move(out, GridPosition(coordinate), amount, unit | kMoveSelecting);
  return out.coordinate;
}

uint64_t View::line_of_coordinate(const GridCoordinatePtr& coordinate) { return line_of(GridPosition(coordinate)); }

// An empty position is not an error: a tabular view maps it to position 0 and so answers that
// position's line.
uint64_t View::line_of(const GridPosition& position) { return line_and_x_of(visual_position_of(position)).line; }

int64_t View::x_of(const GridPosition& position) { return line_and_x_of(visual_position_of(position)).x; }

// --- PlainMovementsController ------------------------------------------------------------

void PlainMovementsController::move(GridPosition& out, View& view, const GridPosition& from, int32_t amount,
                                    uint32_t unit) {
  // The step size and the data length come from the tabular view and its grid; for any other view,
  // or an empty position, the caret stays where it is.
  auto* tabular = dynamic_cast<TabularView*>(&view);
  if (!from.has_coordinate() || !tabular || !tabular->grid()) {
    out = from;
    return;
  }
  const int64_t cell = tabular->column_presentation().unit;
  // Taking the item drops the digit index, so cell steps count from the start of the cell. With a
  // unit of 4, one step right from a digit in the cell at item 8 leads to item 12.
  const int64_t item = view.visual_position_of(from).item();
  const int64_t length = int64_t(tabular->grid()->annotation_provider()->get_visual_length());
  int64_t target = item;
  // The mask strips kMoveSelecting and kMoveFlag100, so a selecting movement reaches the same
  // place as a plain one.
  switch (unit & 0x7F) {
    case 0:
    case 1:
      target = item + int64_t(amount) * cell;
      break;
    case 2:
    case 3:
      target = item + int64_t(amount) * 8 * cell;
      break;
    case 4:
    case 5:
    case 7:
      // Line movements return at once, because the line helpers already clamp to the row and to
      // the data.
      if (amount > 0) out = view.line_end_coordinate(view.line_of(from));
      else if (amount < 0) out = view.line_start_coordinate(view.line_of(from));
      else out = from;
      return;
    case 6:
      target = amount > 0 ? length : (amount < 0 ? 0 : item);
      break;
    default:
      out = from;
      return;
  }
  // The length itself is allowed: it is the caret position after the last byte.
  target = std::clamp<int64_t>(target, 0, length);
  out = tabular->make_view_coordinate(SVisualPosition::of_item(target), 1, false);
}

// --- TabularView: quantities ---------------------------------------------------------------

uint64_t TabularView::bytes_per_line() const {
  // At least 1, because the row and phase calculations divide by it.
  return m_grid ? std::max<uint64_t>(m_grid->line_alignment().bytes_per_line, 1) : 1;
}

uint64_t TabularView::top() const { return m_grid ? 0 - m_grid->line_alignment().negated_top : 0; }

uint64_t TabularView::phase() const {
  const uint64_t b = bytes_per_line();
  return (b - top() % b) % b;
}

uint64_t TabularView::visual_length() const { return m_grid ? m_grid->annotation_provider()->get_visual_length() : 0; }

TabularView::SItemPlace TabularView::place_of(uint64_t item) {
  const int64_t b = int64_t(bytes_per_line());
  // The unsigned difference read as signed makes items above the window negative. With top 32, 16
  // bytes per line and a unit of 4, item 27 gives d = -5, row -1, byte 11 and cell 2; the floor
  // keeps byte_in_row from going negative.
  const int64_t d = int64_t(item - top());
  SItemPlace place;
  place.row = floor_div(d, b);
  place.byte_in_row = d - place.row * b;
  place.cell = place.byte_in_row / int64_t(std::max<uint32_t>(m_presentation.unit, 1));
  return place;
}

int64_t TabularView::caret_x(const SItemPlace& place, uint32_t character) const {
  // Fractions are summed first and cut once, so rounding errors do not add up along the row. A
  // 22.5 pixel cell, 7.5 pixel characters and origin 4 put digit 1 of cell 3 at 67.5 + 4 + 7.5 =
  // 79.
  return int64_t(double(place.cell) * cell_pixels() + m_origin.x + double(character) * m_char_width);
}

int64_t TabularView::byte_x(const SItemPlace& place) const {
  const double unit = std::max<uint32_t>(m_presentation.unit, 1);
  const double cw = cell_pixels();
  // A cell's bytes share its width evenly, whatever its digits are. With a unit of 4 and 40 pixel
  // cells, byte 6 is 2 bytes into cell 1 and lies 60 pixels from the origin.
  const double inside = double(place.byte_in_row - place.cell * int64_t(unit));
  return int64_t(double(place.cell) * cw + m_origin.x + inside * cw / unit);
}

int64_t TabularView::row_right_end() const {
  // view_rectangle computes the same width; change both together, or painted rows and the strict
  // hit area end at different places.
  const int64_t width = int64_t(m_presentation.cell_width()) * m_cells_per_line + (m_presentation.separator ? 0 : 1);
  return int64_t(double(width) * m_char_width + m_origin.x);
}

TabularView::SCellAtX TabularView::cell_at_x(int64_t x) const {
  const double cw = cell_pixels();
  // Written as negations so that NaN is refused too. Metrics still at zero answer cell 0, digit 0
  // instead of dividing by zero.
  if (!(cw > 0) || !(m_char_width > 0)) return {};
  const int64_t right = int64_t(double(m_cells_per_line) * cw + m_origin.x);
  x = std::clamp<int64_t>(x, m_origin.x, std::max<int64_t>(right, m_origin.x));
  SCellAtX at;
  const double dx = double(x - m_origin.x);
  // The right edge itself would give one cell too many. With 16 cells of 30 pixels, x = 480 from
  // the origin yields 16 and is lowered to 15.
  at.cell = uint32_t(std::min<double>(std::trunc(dx / cw), m_cells_per_line - 1));
  const int64_t character = int64_t((dx - double(at.cell) * cw) / m_char_width);
  const int64_t text_width = m_presentation.text_width();
  // The place after the last digit can be hit in the last cell alone; elsewhere a point on the gap
  // between cells selects the digit before it. With two digits per cell the limits are 2 and 1.
  const int64_t limit = at.cell + 1 == m_cells_per_line ? text_width : text_width - 1;
  at.character = uint32_t(std::clamp<int64_t>(character, 0, std::max<int64_t>(limit, 0)));
  return at;
}

// --- TabularView: geometry -------------------------------------------------------------------

wxRect TabularView::line_rect(int64_t row, int part) {
  const int top = int(row_top(row));
  const int height = int(m_pixel_line_height);
  if (part == 1) return wxRect(0, top, m_window_size.x, height);
  return wxRect(m_origin.x, top, 0, height);
}

void TabularView::order_range(const SVisualSpan& span, ICollectionPush<SVisualRange>& push) {
  const SItemPlace s = place_of(uint64_t(span.first.item()));
  const SItemPlace e = place_of(uint64_t(span.last.item()));
  if (e.row < 0) return;
  const uint32_t s_char = character_of(span.first), e_char = character_of(span.last);
  const int64_t right_end = row_right_end();
  const int height = int(m_pixel_line_height);
  // Rows past the cached window are never shown: the span is cut there.
  const int64_t last = std::min<int64_t>(e.row, m_grid ? int64_t(m_grid->line_count()) : e.row);
  // A span that starts above the window begins at row 0, where first_row is false, so the piece
  // starts at the origin.
  for (int64_t row = std::max<int64_t>(s.row, 0); row <= last; ++row) {
    const int top = int(row_top(row));
    const bool first_row = row == s.row, last_row = row == e.row;
    const int64_t byte_left = first_row ? byte_x(s) : m_origin.x;
    // Right edges are inclusive, hence the - 1 here and the + 1 in the widths. A span ending
    // exactly at a row's start still pushes a piece of width 0 for that row.
    const int64_t byte_right = last_row ? byte_x(e) - 1 : right_end - 1;
    const int64_t caret_left = first_row ? caret_x(s, s_char) : m_origin.x;
    const int64_t caret_right = last_row ? caret_x(e, e_char) - 1 : right_end - 1;
    SVisualRange piece;
    // The items rectangle follows byte boundaries, the background follows the digits the span
    // starts and ends on.
    piece.items = wxRect(int(byte_left), top, int(byte_right - byte_left + 1), height);
    piece.background = wxRect(int(caret_left), top, int(caret_right - caret_left + 1), height);
    // The second test keeps an empty piece from counting as running to the line's end.
    piece.runs_to_line_end = byte_right + 1 >= right_end && byte_right >= byte_left;
    push.push(piece);
  }
}

const View::TabularLineLayout* TabularView::line_layout(uint64_t line) {
  // The first test must come before the unsigned subtraction, which would wrap for a smaller line.
  if (line < m_layout_first_line || line - m_layout_first_line >= m_layouts.size()) return nullptr;
  return &m_layouts[line - m_layout_first_line];
}

wxRect TabularView::view_rectangle() {
  const int64_t width = int64_t(m_presentation.cell_width()) * m_cells_per_line + (m_presentation.separator ? 0 : 1);
  const uint64_t lines = m_grid ? m_grid->line_count() : 0;
  return wxRect(m_origin.x, m_origin.y, int(double(width) * m_char_width), int(double(lines) * m_pixel_line_height));
}

wxPoint TabularView::point_of(SVisualPosition position) {
  const SItemPlace place = place_of(uint64_t(position.item()));
  return wxPoint(int(caret_x(place, character_of(position))), int(row_top(place.row)));
}

View::SLineAndX TabularView::line_and_x_of(SVisualPosition position) {
  const SItemPlace place = place_of(uint64_t(position.item()));
  // This is the absolute line, not the window row from place_of. With phase 13 and 16 bytes per
  // line, item 35 gives 48 / 16 = 3.
  return {caret_x(place, character_of(position)), (uint64_t(position.item()) + phase()) / bytes_per_line()};
}

int64_t TabularView::line_at_y(const wxPoint& point) {
  const int64_t first = m_grid ? int64_t(m_grid->first_line()) : 0;
  if (!(m_pixel_line_height > 0)) return first;
  // The result is not limited to the data; callers must expect lines before or after it.
  return first + int64_t(double(point.y - m_origin.y) / m_pixel_line_height);
}

// --- TabularView: positions ---------------------------------------------------------------------

GridPosition TabularView::make_view_coordinate(SVisualPosition position, int32_t mode, bool keep_character) {
  if (!m_grid) return GridPosition();
  const uint64_t length = visual_length();
  // An item before the data (a cell before the first line's start) is its
  // start.
  uint64_t item = position.item() < 0 ? 0 : uint64_t(position.item());
  uint32_t character = character_of(position);
  // The end of the data is a valid position. The digit index is dropped there unless the caller
  // asked to keep it.
  if (item >= length) {
    item = length;
    if (!keep_character) character = 0;
  }
  bool inexact = false;
  Qel::Text::VisualCoordinatePtr held = m_grid->annotation_provider()->create_coordinate_at_visual(
      SVisualPosition::of_item(int64_t(item)), uint8_t(mode), &inexact);
  // Callers must be ready for an empty position when the provider has no coordinate.
  if (!held) return GridPosition();
  // The digit index was meant for the requested item, so it is dropped when the provider reports
  // an inexact match.
  if (inexact) character = 0;
  if (!keep_character && character != 0 && movements_controller() &&
      !movements_controller()->accepts_cell(item, item + m_presentation.unit))
    character = 0;
  return GridPosition(GridCoordinatePtr(new GridCoordinate(std::move(held), character)), 0);
}

SVisualPosition TabularView::visual_position_of(const GridPosition& position) {
  if (!position.has_coordinate() || !m_grid) return SVisualPosition{};
  const SVisualPosition at = m_grid->annotation_provider()->get_visual_position(*position.coordinate->held());
  uint32_t character = position.coordinate->character() & kCharacterMask;
  const uint64_t item = uint64_t(at.item());
  // The controller is asked again although make_view_coordinate asked before, since a held
  // coordinate may have been made with keep_character or under another answer.
  if (character != 0 && movements_controller() &&
      !movements_controller()->accepts_cell(item, item + m_presentation.unit))
    character = 0;
  return SVisualPosition{(at.value & ~kCharacterMask) | int64_t(character)};
}

GridPosition TabularView::coordinate_in_line(uint64_t line, int64_t x, int32_t mode) {
  const SCellAtX at = cell_at_x(x);
  const int64_t item = int64_t(line * bytes_per_line() - phase()) + int64_t(at.cell) * m_presentation.unit;
  // The shift is done unsigned because the item can be negative.
  return make_view_coordinate(SVisualPosition{int64_t(uint64_t(item) << 16) | at.character}, mode, false);
}

GridPosition TabularView::hit_test(const wxPoint& point, bool strict) {
  if (strict) {
    const wxRect r = view_rectangle();
    const bool inside = point.x >= r.x && point.y >= r.y && point.x < r.x + r.width && point.y < r.y + r.height;
    if (!inside || point.x < m_origin.x || point.y < m_origin.y) return GridPosition();
  }
  const int64_t height = line_height();
  const int64_t first = m_grid ? int64_t(m_grid->first_line()) : 0;
  int64_t line = height > 0 ? first + floor_div(int64_t(point.y) - m_origin.y, height) : first;
  if (line < 0) {
    if (strict) return GridPosition();
    line = 0;
  }
  const uint64_t total = m_grid ? m_grid->total_lines() : 0;
  if (uint64_t(line) < total) return coordinate_in_line(uint64_t(line), point.x, 0);
  if (strict) return GridPosition();
  // Below the last line x no longer matters; the answer is the end of the data.
  return make_view_coordinate(SVisualPosition::of_item(int64_t(visual_length())), 0, false);
}

GridPosition TabularView::coordinate_near(const SNearPoint& point, int64_t base_line, int64_t& clamped_line) {
  const int64_t cell = cell_at_x(point.x).cell;
  const int64_t b = int64_t(bytes_per_line());
  if (base_line >= 0) {
    const int64_t r = ((int64_t(visual_length() - top()) % b) + b) % b;
    const int64_t total = m_grid ? int64_t(m_grid->total_lines()) : 0;
    const int64_t last_usable = r < cell ? total - 1 : total;
    clamped_line = std::min(base_line, last_usable);
  } else {
    const int64_t first_usable = cell < int64_t(phase()) ? 1 : 0;
    clamped_line = std::max(base_line, first_usable - point.line_offset);
  }
  // The reported clamped_line excludes the offset. The sum is kept at 0 or more, because a
  // negative one would become a huge unsigned line.
  const int64_t line = std::max<int64_t>(clamped_line + point.line_offset, 0);
  return coordinate_in_line(uint64_t(line), point.x, base_line < 0 ? 1 : 0);
}

GridPosition TabularView::convert_coordinate(const GridPosition& position, TabularView& target) {
  if (!position.has_coordinate()) return GridPosition();
  const SVisualPosition p = visual_position_of(position);
  const uint64_t b = bytes_per_line(), ph = phase();
  // Adding the phase makes line starts multiples of b, so the remainder is the byte within the
  // line.
  const uint64_t shifted = uint64_t(p.item()) + ph;
  const int64_t u = int64_t(shifted % b);
  const int64_t target_unit = std::max<uint32_t>(target.m_presentation.unit, 1);
  const int64_t unit = std::max<uint32_t>(m_presentation.unit, 1);
  // Rounds to the nearest target cell boundary, halves upward. For a target unit of 4, byte 5
  // gives cell 1 and byte 6 gives cell 2.
  int64_t t = (u + target_unit / 2) / target_unit;
  uint32_t character = 0;
  // Needs the source cell to reach the end of target cell t. From unit 4 at byte 4 to unit 1, t is
  // 4 and 4 >= 5 - 4 holds, so t becomes (4 + 4) / 1 - 1 = 7. From unit 1 at byte 7 to unit 4, t
  // is 2 and 1 >= 12 - 7 fails, so the caret goes to the start of cell 2.
  if (character_of(p) == uint32_t(m_presentation.text_width()) && unit >= target_unit * (t + 1) - u) {
    // After the last digit of this cell: after the last digit of the target
    // cell that ends with it (a wider source cell covers several).
    t = std::max<int64_t>((u + unit) / target_unit - 1, 0);
    character = uint32_t(target.m_presentation.text_width());
  }
  const uint64_t item = (shifted / b) * b - ph + uint64_t(t * target_unit);
  return target.make_view_coordinate(SVisualPosition{int64_t(item << 16) | character}, 1, false);
}

}  // namespace VqBinary
