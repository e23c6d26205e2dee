#pragma once
// A tabular view over a grid for the hexadecimal editor's tests: the column
// window's own answers faked, fixed font metrics.
#include <memory>

#include "diff/hexedit/vq_presentation_grid.h"
#include "diff/hexedit/vq_view.h"
#include "tests/diff/hexedit/hexedit_providers.h"

namespace VqBinaryTest {

class ColumnView final : public VqBinary::TabularView {
 public:
  bool has_focus() override { return focused; }
  bool is_line_margin_point(int64_t, int64_t) override { return false; }
  void context_hook(void*) override {}
  bool focused = false;
};

// Refuses every cell: the caret never stands inside one.
class RefusingMovements final : public VqBinary::View::MovementsController {
 public:
  void move(VqBinary::GridPosition& out, VqBinary::View&, const VqBinary::GridPosition& from, int32_t,
            uint32_t) override {
    out = from;
  }
  bool is_stop_position(VqBinary::View&, const VqBinary::GridPosition&) override { return false; }
  bool accepts_cell(uint64_t, uint64_t) override { return false; }
};

inline VqBinary::SColumnPresentation hex_column(uint32_t unit) {
  VqBinary::SColumnPresentation p;
  p.unit = unit;
  return p;
}

// A grid of `lines` lines of `bytes_per_line` over the data, its top at
// `top`; the view: origin (10, 20), 8 pixels a character, 16 a line.
struct GridFixture {
  GridFixture(Qel::Text::DataProvider* data, uint32_t bytes_per_line, uint32_t lines, int64_t top = 0) {
    grid.set_data_provider(data);
    grid.set_bytes_per_line(bytes_per_line);
    grid.set_line_count(lines);
    grid.set_top_offset(top);
    grid.refresh(true);
  }
  ~GridFixture() { grid.set_annotation_provider(nullptr); }
  void attach(ColumnView& view, uint32_t unit, VqBinary::View::MovementsController* controller) {
    view.set_presentation(hex_column(unit));
    view.set_cells_per_line(grid.bytes_per_line() / unit);
    view.set_presentation_cache(&grid);
    view.set_font_metrics(8, 16);
    view.set_origin(wxPoint(10, 20));
    view.set_window_size(wxSize(800, 600));
    view.set_movements_controller(controller);
  }
  VqBinary::PresentationGrid grid;
};

// The visual item and character index of a position (-1, -1: empty).
inline std::pair<int64_t, int64_t> item_and_character(VqBinary::View& view, const VqBinary::GridPosition& p) {
  if (!p.has_coordinate()) return {-1, -1};
  const Qel::Text::SVisualPosition v = view.visual_position_of(p);
  return {v.item(), v.value & 0xFFFF};
}

}  // namespace VqBinaryTest
