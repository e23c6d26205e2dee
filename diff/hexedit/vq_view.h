#pragma once
// The column views of the hexadecimal editor, headless.
//
// `View` is what the interactions, the selection and the editor know of one
// column on screen: line and cell geometry, hit tests, conversions between
// coordinates and visual positions, caret movement through a movements
// controller, pending change flags and the copy as text. `TabularView` lays a
// column out as rows of `cells_per_line` cells of `unit` bytes over the
// shared presentation grid; the column windows derive from it and answer the
// few questions only a window can (focus, margin points, the context hook).
//
// Geometry: row r of the cached window starts at visual item T + r * B (T the
// top offset, B the bytes per line); absolute line k starts at k * B - phase.
// A cell is cw = cell width * char_width pixels wide; every pixel value is
// truncated toward zero. Geometry never fails: positions outside the data are
// clamped, strict hit tests answer empty positions. Only the inline members
// of wxRect and wxPoint are used (wxBase only). GUI thread only.
#include <cstdint>
#include <vector>

#include <wx/gdicmn.h>

#include "diff/hexedit/vq_presentation_grid.h"
#include "diff/hexedit/vq_selection.h"
#include "diff/presentation/txt_line_orderer.h"
#include "diff/presentation/vq_column_presentation.h"
#include "foundation/core/qel_desc_str.h"

namespace VqBinary {

// Supplied by the column windows; opaque here.
class FoldMargin;
class IndicatorMargin;
class MarginHandler;

class View : public Qel::Text::TextLineOrderer {
 public:
  // Pending change flags, taken by the editor's idle handler.
  static constexpr uint32_t kSelectionChanged = 2;
  static constexpr uint32_t kFirstLineChanged = 4;
  static constexpr uint32_t kHorizontalChanged = 8;
  // Movement units (0 and 1 a cell, 2 and 3 eight cells, 4, 5 and 7 the
  // line, 6 the data) and the flags above them.
  static constexpr uint32_t kMoveSelecting = 0x80;
  static constexpr uint32_t kMoveFlag100 = 0x100;

  // What the view asks of the interactions attached to it (implemented by the
  // editor's interactions object; tests use a fake).
  class Interactions {
   public:
    virtual ~Interactions() = default;
    // The pixel rectangle covering the absolute lines first to last.
    virtual wxRect line_rect(int64_t first_line, int64_t last_line) = 0;
    // Repaints the rectangle without erasing it first.
    virtual void refresh_rect(const wxRect& rect) = 0;
    virtual SelectionHandler* selection_handler() = 0;
    virtual GridPosition caret() = 0;
  };

  // Where the caret goes; the owner decides.
  class MovementsController {
   public:
    virtual ~MovementsController() = default;
    virtual void move(GridPosition& out, View& view, const GridPosition& from, int32_t amount, uint32_t unit) = 0;
    // Whether the position stops a word-wise movement.
    virtual bool is_stop_position(View& view, const GridPosition& position) = 0;
    // Whether the caret may stand on a digit inside the cell [start, end).
    virtual bool accepts_cell(uint64_t visual_start, uint64_t visual_end) = 0;
  };

  // A pixel x with a line offset, for vertical movement.
  struct SNearPoint {
    int64_t x = 0;
    int64_t line_offset = 0;
  };
  struct SLineAndX {
    int64_t x = 0;
    uint64_t line = 0;
  };
  struct SScrollPosition {
    int64_t x = 0;
    uint64_t line = 0;
  };
  // A line's own layout, for a view that lays lines out itself.
  struct TabularLineLayout {
    uint64_t first_item = 0;
    std::vector<int32_t> cell_x;
  };

  View() = default;
  ~View() override = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // 1 to 3: the orderer's (pieces of a span, left to right, line rectangles).
  // 4 to 6.
  virtual void set_movements_controller(MovementsController* controller) { m_controller = controller; }
  virtual MovementsController* movements_controller() { return m_controller; }
  virtual void set_interactions(Interactions* interactions) { m_interactions = interactions; }
  // 7 and 8.
  virtual PresentationCache* presentation() { return presentation_cache(); }
  virtual PresentationCache* presentation_cache() = 0;
  // 9: the layout of a line that lies in the view's table, else null.
  virtual const TabularLineLayout* line_layout(uint64_t line) = 0;
  // 10: the position near x on line base + offset; the clamped base line is
  // reported.
  virtual GridPosition coordinate_near(const SNearPoint& point, int64_t base_line, int64_t& clamped_line) = 0;
  // 11 and 12: through the movements controller (without one: the position
  // stays, no stop).
  virtual void move(GridPosition& out, const GridPosition& from, int32_t amount, uint32_t unit);
  virtual bool is_stop_position(const GridPosition& position);
  // 13 and 14.
  virtual Qel::Text::SVisualPosition visual_position_of(const GridPosition& position) = 0;
  virtual GridCoordinatePtr normalise_coordinate(const GridCoordinatePtr& coordinate) = 0;
  // 15 to 17: none here.
  virtual FoldMargin* fold_margin() { return nullptr; }
  virtual IndicatorMargin* indicator_margin() { return nullptr; }
  virtual MarginHandler* margin_handler() { return nullptr; }
  // 18 to 27.
  virtual wxRect view_rectangle() = 0;
  virtual wxPoint point_of(Qel::Text::SVisualPosition position) = 0;
  virtual GridPosition hit_test(const wxPoint& point, bool strict) = 0;
  virtual GridCoordinatePtr hit_test_coordinate(const wxPoint& point, bool strict) {
    return hit_test(point, strict).coordinate;
  }
  virtual int64_t line_at_y(const wxPoint& point) = 0;
  virtual SLineAndX line_and_x_of(Qel::Text::SVisualPosition position) = 0;
  virtual int32_t line_height() = 0;
  virtual SScrollPosition scroll_position() = 0;
  virtual bool scrolls_horizontally() = 0;
  virtual bool has_virtual_space() = 0;
  // 28 and 29: the column window's.
  virtual bool has_focus() = 0;
  virtual bool is_line_margin_point(int64_t x, int64_t y) = 0;
  // 30.
  virtual GridPosition coordinate_in_line(uint64_t line, int64_t x, int32_t mode) = 0;
  // 31 and 32.
  virtual void add_pending_changes(uint32_t flags) { m_pending |= flags; }
  virtual uint32_t take_pending_changes() {
    const uint32_t flags = m_pending;
    m_pending = 0;
    return flags;
  }
  // 33 to 35.
  virtual bool selection_set(const GridCoordinatePtr&, const GridCoordinatePtr&) { return false; }
  virtual bool is_hover_target(const GridCoordinatePtr&) { return false; }
  virtual Selection selection_at(const GridCoordinatePtr& coordinate);
  // 36: replaces out with the text of the data range [start, end).
  virtual void copy_as_text(QelDescStr& out, int32_t unused, const GridPosition& start, const GridPosition& end) = 0;
  // 37: the line end of native UTF-16 text.
  virtual void line_delimiter(QelDescStr& out) = 0;
  // 38: the column window's.
  virtual void context_hook(void* argument) = 0;

  Interactions* interactions() const { return m_interactions; }
  uint32_t pending_changes() const { return m_pending; }

  // total_lines - line_count + 1 for a whole page, else total_lines - 1,
  // never below 0.
  uint64_t max_first_line(bool whole_page);
  // The coordinate that one movement (unit | kMoveSelecting) reaches.
  GridCoordinatePtr moved_coordinate(const GridCoordinatePtr& coordinate, int32_t amount, uint32_t unit);
  uint64_t line_of_coordinate(const GridCoordinatePtr& coordinate);
  uint64_t line_of(const GridPosition& position);
  int64_t x_of(const GridPosition& position);
  GridPosition line_start_coordinate(uint64_t line) { return coordinate_in_line(line, 0, 1); }
  GridPosition line_end_coordinate(uint64_t line) { return coordinate_in_line(line, 1000000000, 1); }

 private:
  Interactions* m_interactions = nullptr;
  MovementsController* m_controller = nullptr;
  uint32_t m_pending = 0;
};

// Movements for owners without a placement of their own (tests, tools):
// units 0 and 1 a cell, 2 and 3 eight cells, 4, 5 and 7 the line's end for a
// positive amount and its start for a negative one, 6 the data's ends.
class PlainMovementsController final : public View::MovementsController {
 public:
  void move(GridPosition& out, View& view, const GridPosition& from, int32_t amount, uint32_t unit) override;
  bool is_stop_position(View&, const GridPosition&) override { return false; }
  bool accepts_cell(uint64_t, uint64_t) override { return true; }
};

class TabularView : public View, public PresentationGrid::GridEvents {
 public:
  TabularView() = default;

  void order_range(const SVisualSpan& span, ICollectionPush<SVisualRange>& push) override;
  bool is_left_to_right() override { return true; }
  // Row of the cached window; part 0 the zero-width lead at the origin,
  // part 1 the full width of the window.
  wxRect line_rect(int64_t row, int part) override;
  PresentationCache* presentation_cache() override { return m_grid; }
  const TabularLineLayout* line_layout(uint64_t line) override;
  GridPosition coordinate_near(const SNearPoint& point, int64_t base_line, int64_t& clamped_line) override;
  // The provider's visual position with the character index as its low 16
  // bits (0 where the controller refuses the cell). Empty: position 0.
  Qel::Text::SVisualPosition visual_position_of(const GridPosition& position) override;
  GridCoordinatePtr normalise_coordinate(const GridCoordinatePtr& coordinate) override { return coordinate; }
  wxRect view_rectangle() override;
  wxPoint point_of(Qel::Text::SVisualPosition position) override;
  GridPosition hit_test(const wxPoint& point, bool strict) override;
  int64_t line_at_y(const wxPoint& point) override;
  SLineAndX line_and_x_of(Qel::Text::SVisualPosition position) override;
  int32_t line_height() override { return int32_t(m_pixel_line_height); }
  SScrollPosition scroll_position() override { return {0, m_grid ? m_grid->first_line() : 0}; }
  bool scrolls_horizontally() override { return false; }
  bool has_virtual_space() override { return false; }
  GridPosition coordinate_in_line(uint64_t line, int64_t x, int32_t mode) override;
  // Cells formatted one after the other, no line breaks. QelError 1005
  // "Clipboard copy too large" when the text cannot be had, 1003 for a unit
  // above 512, a provider's read error as it is; out keeps what was written.
  void copy_as_text(QelDescStr& out, int32_t unused, const GridPosition& start, const GridPosition& end) override;
  void line_delimiter(QelDescStr& out) override;
  // 39: the shared grid (not owned).
  virtual void set_presentation_cache(PresentationGrid* grid) { m_grid = grid; }

  void set_presentation(const SColumnPresentation& presentation) { m_presentation = presentation; }
  const SColumnPresentation& column_presentation() const { return m_presentation; }
  // 0 is stored as 1.
  void set_cells_per_line(uint32_t cells) { m_cells_per_line = cells ? cells : 1; }
  uint32_t cells_per_line() const { return m_cells_per_line; }
  void set_header_base(uint32_t base) { m_header_base = base; }
  uint32_t header_base() const { return m_header_base; }
  void set_font_metrics(double char_width, double pixel_line_height) {
    m_char_width = char_width;
    m_pixel_line_height = pixel_line_height;
  }
  double char_width() const { return m_char_width; }
  double pixel_line_height() const { return m_pixel_line_height; }
  void set_origin(const wxPoint& origin) { m_origin = origin; }
  const wxPoint& origin() const { return m_origin; }
  void set_window_size(const wxSize& size) { m_window_size = size; }
  PresentationGrid* grid() const { return m_grid; }

  // The target view's position standing for this view's position: the
  // nearest cell boundary on the same line, after the last digit when the
  // caret stood after this cell's last digit and the cell reaches the
  // target's.
  GridPosition convert_coordinate(const GridPosition& position, TabularView& target);
  // The provider's coordinate at a visual position (clamped to the end),
  // with its character index (see the definition).
  GridPosition make_view_coordinate(Qel::Text::SVisualPosition position, int32_t mode, bool keep_character);

  // Replaces out with row's text (row of the cached window): cells
  // formatted, "!" cells where real bytes meet placeholders or the end,
  // blanks where no real byte is shown; empty past the cached items.
  void line_text(uint64_t row, QelDescStr& out);
  // The cell numbers in header_base, the last digits that fit each cell.
  void header_text(QelDescStr& out);

 protected:
  // Where an item lies in the cached window.
  struct SItemPlace {
    int64_t row = 0;
    int64_t byte_in_row = 0;
    int64_t cell = 0;
  };
  struct SCellAtX {
    uint32_t cell = 0;
    uint32_t character = 0;
  };
  SItemPlace place_of(uint64_t item);
  int64_t row_top(int64_t row) const { return int64_t(double(row) * m_pixel_line_height + m_origin.y); }
  int64_t caret_x(const SItemPlace& place, uint32_t character) const;
  int64_t byte_x(const SItemPlace& place) const;
  double cell_pixels() const { return double(m_presentation.cell_width()) * m_char_width; }
  int64_t row_right_end() const;
  SCellAtX cell_at_x(int64_t x) const;
  uint64_t bytes_per_line() const;
  uint64_t phase() const;
  uint64_t top() const;
  uint64_t visual_length() const;

  SColumnPresentation m_presentation;
  PresentationGrid* m_grid = nullptr;
  uint64_t m_layout_first_line = 0;
  std::vector<TabularLineLayout> m_layouts;
  uint32_t m_cells_per_line = 16;
  uint32_t m_header_base = 16;
  wxPoint m_origin{0, 0};
  double m_char_width = 0;
  double m_pixel_line_height = 0;
  wxSize m_window_size{0, 0};
};

}  // namespace VqBinary
