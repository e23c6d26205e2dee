// The tabular view's geometry, hit tests, coordinates and movements, on a
// grid over bytes in memory.
#include <gtest/gtest.h>

#include <vector>

#include "tests/diff/hexedit/hexedit_views.h"

using namespace VqBinary;
using namespace VqBinaryTest;
using Qel::Text::SVisualPosition;
using Qel::Text::TextLineOrderer;

namespace {

struct Pieces final : ICollectionPush<TextLineOrderer::SVisualRange> {
  uint32_t push(const TextLineOrderer::SVisualRange& r) override {
    all.push_back(r);
    return uint32_t(all.size() - 1);
  }
  std::vector<TextLineOrderer::SVisualRange> all;
};

std::pair<int64_t, int64_t> at(int64_t item, int64_t character) { return {item, character}; }

TextLineOrderer::SVisualSpan span(int64_t first, int64_t last) {
  return {SVisualPosition::of_item(first), SVisualPosition::of_item(last)};
}

}  // namespace

TEST(GridPosition, OrderPutsEmptyFirstThenCoordinatesThenOffsets) {
  MemoryData data(64);
  GridFixture g(&data, 16, 4);
  const GridCoordinatePtr a = g.grid.make_coordinate(3, 1, 0), b = g.grid.make_coordinate(9, 1, 0);
  EXPECT_EQ(GridPosition(a, -7).virtual_offset, 0);
  EXPECT_TRUE(GridPosition() < GridPosition(a));
  EXPECT_TRUE(GridPosition(a, 5) < GridPosition(b, 0));
  EXPECT_TRUE(GridPosition(a, 0) < GridPosition(a, 1));
  EXPECT_EQ(GridPosition(a, 2), GridPosition(g.grid.make_coordinate(3, 1, 0), 2));
  EXPECT_FALSE(GridPosition(a, 2) == GridPosition(a, 3));
  EXPECT_EQ(GridPosition(), GridPosition());
}

// 13 bytes a line, top 26 (first line 2), 100 bytes (lines 0 to 7, the
// last one 9 bytes), ten cached lines; cells 24 pixels, lines 16.
TEST(TabularView, HitTestsOnThirteenBytesALineFromTwentySix) {
  MemoryData data(100);
  GridFixture g(&data, 13, 10, 26);
  ColumnView view;
  PlainMovementsController plain;
  g.attach(view, 1, &plain);
  ASSERT_EQ(g.grid.first_line(), 2u);
  ASSERT_EQ(g.grid.total_lines(), 8u);
  struct Case {
    int x, y;
    bool strict;
    int64_t item, character;  // -1: empty
  } cases[] = {
      {10 + 48 + 8, 20 + 16 + 3, true, 3 * 13 + 2, 1},  // line 3, cell 2, second digit
      {10 + 48 + 20, 20 + 16 + 3, true, 3 * 13 + 2, 1},  // the separator: the last digit
      {5, 30, true, -1, -1},                              // left of the column
      {5, 30, false, 26, 0},                              // left: cell 0, character 0
      {30, 10, true, -1, -1},                             // above the top
      {30, 10, false, 13, 1},                             // the line above, floored
      {30, -300, false, 0, 1},                            // far above: line 0
      {5000, 25, false, 26 + 12, 2},                      // far right: after the last digit
      {5000, 25, true, -1, -1},
      {10 + 24 * 11, 20 + 16 * 5 + 1, true, 100, 0},      // line 7 cell 11 lies past the end
      {10, 20 + 16 * 6 + 1, true, -1, -1},                // line 8: below the last line
      {10, 20 + 16 * 6 + 1, false, 100, 0},               // not strict: the end of the data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.strict ? " strict" : ""));
    const GridPosition p = view.hit_test(wxPoint(c.x, c.y), c.strict);
    EXPECT_EQ(item_and_character(view, p), std::make_pair(c.item, c.character));
    EXPECT_EQ(p.virtual_offset, 0);
  }
  EXPECT_EQ(view.line_at_y(wxPoint(0, 20 + 16 * 3 + 15)), 5);
  EXPECT_EQ(view.line_and_x_of(SVisualPosition::of_item(3 * 13 + 2)).line, 3u);
  EXPECT_EQ(view.point_of(SVisualPosition::of_item(3 * 13 + 2)), wxPoint(10 + 48, 20 + 16));
  EXPECT_EQ(view.view_rectangle(), wxRect(10, 20, 13 * 3 * 8, 160));
  EXPECT_EQ(view.line_rect(2, 0), wxRect(10, 52, 0, 16));
  EXPECT_EQ(view.line_rect(2, 1), wxRect(0, 52, 800, 16));
  EXPECT_EQ(view.max_first_line(true), 0u);  // ten lines show all eight
  EXPECT_EQ(view.max_first_line(false), 7u);
  view.set_cells_per_line(0);
  EXPECT_EQ(view.cells_per_line(), 1u);
}

TEST(TabularView, ByteAndCaretPlacesInsideAFourByteCell) {
  MemoryData data(64);
  GridFixture g(&data, 16, 4);
  ColumnView view;
  PlainMovementsController plain;
  g.attach(view, 4, &plain);  // cell width 9, 72 pixels
  Pieces pieces;
  // From the third byte of cell 1 to the end of its row.
  view.order_range({SVisualPosition{(6ll << 16) | 3}, SVisualPosition::of_item(16)}, pieces);
  ASSERT_EQ(pieces.all.size(), 2u);  // the end lies at the start of the next row
  EXPECT_EQ(pieces.all[0].items.x, 10 + 72 + 36);
  EXPECT_EQ(pieces.all[0].background.x, 10 + 72 + 3 * 8);
  EXPECT_EQ(pieces.all[0].items.GetRight(), 10 + 4 * 72 - 1);
  EXPECT_TRUE(pieces.all[0].runs_to_line_end);
  EXPECT_EQ(pieces.all[1].items.width, 0);  // nothing of the second row
  EXPECT_FALSE(pieces.all[1].runs_to_line_end);
}

TEST(TabularView, OrderedPiecesPerRow) {
  MemoryData data(64);
  GridFixture g(&data, 16, 4, 16);  // row 0 is line 1
  ColumnView view;
  g.attach(view, 1, nullptr);
  Pieces pieces;
  view.order_range(span(18, 18 + 16 * 2 + 1), pieces);  // rows 0 to 2
  ASSERT_EQ(pieces.all.size(), 3u);
  EXPECT_EQ(pieces.all[0].items, wxRect(10 + 2 * 24, 20, 14 * 24, 16));
  EXPECT_EQ(pieces.all[1].items, wxRect(10, 36, 16 * 24, 16));
  EXPECT_EQ(pieces.all[2].items, wxRect(10, 52, 3 * 24, 16));
  EXPECT_TRUE(pieces.all[0].runs_to_line_end && pieces.all[1].runs_to_line_end);
  EXPECT_FALSE(pieces.all[2].runs_to_line_end);
  pieces.all.clear();
  view.order_range(span(20, 20), pieces);  // a place: one piece of width 0
  ASSERT_EQ(pieces.all.size(), 1u);
  EXPECT_EQ(pieces.all[0].items, wxRect(10 + 4 * 24, 20, 0, 16));
  pieces.all.clear();
  view.order_range(span(2, 10), pieces);  // above the top: nothing
  EXPECT_TRUE(pieces.all.empty());
  view.order_range(span(2, 18), pieces);  // cut at the top
  ASSERT_EQ(pieces.all.size(), 1u);
  EXPECT_EQ(pieces.all[0].items, wxRect(10, 20, 2 * 24, 16));
}

TEST(TabularView, LineEndsAndTheControllersCells) {
  MemoryData data(40);
  GridFixture g(&data, 16, 4);
  ColumnView view;
  PlainMovementsController plain;
  RefusingMovements refusing;
  g.attach(view, 4, &plain);
  EXPECT_EQ(item_and_character(view, view.line_end_coordinate(1)), at(28, 8));
  EXPECT_EQ(item_and_character(view, view.line_start_coordinate(1)), at(16, 0));
  const GridPosition kept = view.line_end_coordinate(1);
  view.set_movements_controller(&refusing);
  EXPECT_EQ(item_and_character(view, view.line_end_coordinate(1)), at(28, 0));
  EXPECT_EQ(item_and_character(view, kept), at(28, 0));  // read as 0 too
  // The last line is cut by the end: its last cell is the end of the data.
  view.set_movements_controller(&plain);
  EXPECT_EQ(item_and_character(view, view.line_end_coordinate(2)), at(40, 0));
}

TEST(TabularView, VerticalMovementIsClampedToUsableLines) {
  MemoryData data(40);  // lines 0 to 2, the last one 8 bytes
  GridFixture g(&data, 16, 4);
  ColumnView view;
  PlainMovementsController plain;
  g.attach(view, 1, &plain);
  int64_t clamped = 0;
  GridPosition p = view.coordinate_near({10 + 5 * 24, 1}, 1, clamped);
  EXPECT_EQ(clamped, 1);
  EXPECT_EQ(item_and_character(view, p), at(32 + 5, 0));
  p = view.coordinate_near({10 + 12 * 24, 0}, 9, clamped);  // cell 12 past the last line's 8 bytes
  EXPECT_EQ(clamped, 2);
  EXPECT_EQ(item_and_character(view, p), at(40, 0));
  p = view.coordinate_near({10 + 2 * 24, -1}, -3, clamped);
  EXPECT_EQ(clamped, 1);
  EXPECT_EQ(item_and_character(view, p), at(2, 0));
}

// A top of 10 on 16 bytes a line (phase 6): line 0 holds bytes 0 to 9,
// line 1 bytes 10 to 25 and line 2 the last six, 26 to 31. The last line
// is a line of the data: it is hit, scrolled to and moved onto.
TEST(TabularView, TheLastLineOfAPhasedTopHoldsBytes) {
  MemoryData data(32);
  GridFixture g(&data, 16, 2, 10);
  ColumnView view;
  PlainMovementsController plain;
  g.attach(view, 1, &plain);
  ASSERT_EQ(g.grid.first_line(), 1u);
  EXPECT_EQ(g.grid.total_lines(), 3u);
  // Row 1 (line 2), cell 3: byte 29.
  EXPECT_EQ(item_and_character(view, view.hit_test(wxPoint(10 + 3 * 24 + 1, 20 + 16 + 3), true)), at(29, 0));
  EXPECT_EQ(view.max_first_line(false), 2u);
  EXPECT_EQ(view.max_first_line(true), 2u);
  int64_t clamped = 0;
  EXPECT_EQ(item_and_character(view, view.coordinate_near({10 + 3 * 24, 1}, 1, clamped)), at(29, 0));
  EXPECT_EQ(clamped, 1);
  // Twenty bytes end on line 1; no data, no line.
  MemoryData ten(20);
  GridFixture exact(&ten, 16, 1, 10);
  EXPECT_EQ(exact.grid.total_lines(), 2u);
  MemoryData none(0);
  GridFixture empty(&none, 16, 1, 0);
  EXPECT_EQ(empty.grid.total_lines(), 0u);
}

TEST(TabularView, PlainMovements) {
  MemoryData data(100);
  GridFixture g(&data, 16, 4);
  ColumnView view;
  PlainMovementsController plain;
  g.attach(view, 2, &plain);
  const GridPosition at = view.make_view_coordinate(SVisualPosition::of_item(20), 1, false);
  struct Case {
    int32_t amount;
    uint32_t unit;
    int64_t item, character;
  } cases[] = {
      {1, 0, 22, 0}, {-2, 1, 16, 0}, {1, 2, 36, 0}, {-3, 3, 0, 0}, {5, 1 | View::kMoveSelecting, 30, 0},
      {1, 4, 30, 4}, {-1, 5, 16, 0}, {1, 7, 30, 4}, {1, 6, 100, 0}, {-1, 6, 0, 0}, {100, 0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amount << " of unit " << c.unit);
    GridPosition out;
    view.move(out, at, c.amount, c.unit);
    EXPECT_EQ(item_and_character(view, out), std::make_pair(c.item, c.character));
  }
  EXPECT_FALSE(view.is_stop_position(at));
  EXPECT_EQ(view.line_of_coordinate(view.moved_coordinate(at.coordinate, 1, 4)), 1u);
}

// Every byte of two lines, and the caret after every cell's last digit,
// from a 1-byte into a 4-byte column and back.
TEST(TabularView, ConvertsCoordinatesBetweenOneAndFourByteColumns) {
  MemoryData data(64);
  GridFixture g(&data, 16, 4);
  ColumnView bytes, words;
  PlainMovementsController plain;
  g.attach(bytes, 1, &plain);
  g.attach(words, 4, &plain);
  for (int64_t item = 0; item < 32; ++item) {
    SCOPED_TRACE(item);
    const int64_t line = item / 16, u = item % 16;
    const GridPosition b = bytes.make_view_coordinate(SVisualPosition::of_item(item), 1, false);
    // The nearest boundary of a 4-byte cell: bytes 0 and 1 to cell 0, 2 to 5
    // to cell 1, 14 and 15 to the next line's first cell.
    const int64_t nearest = line * 16 + (u + 2) / 4 * 4;
    EXPECT_EQ(item_and_character(words, bytes.convert_coordinate(b, words)), std::make_pair(nearest, int64_t(0)));
    const GridPosition after = bytes.make_view_coordinate(SVisualPosition{(item << 16) | 2}, 1, false);
    EXPECT_EQ(item_and_character(words, bytes.convert_coordinate(after, words)).first, nearest);
    if (u % 4 == 0) {
      const GridPosition w = words.make_view_coordinate(SVisualPosition::of_item(item), 1, false);
      EXPECT_EQ(item_and_character(bytes, words.convert_coordinate(w, bytes)), std::make_pair(item, int64_t(0)));
      // After the last digit of the word: after the digits of its last byte.
      const GridPosition w_after = words.make_view_coordinate(SVisualPosition{(item << 16) | 8}, 1, false);
      EXPECT_EQ(item_and_character(bytes, words.convert_coordinate(w_after, bytes)), std::make_pair(item + 3, int64_t(2)));
    }
  }
  EXPECT_FALSE(bytes.convert_coordinate(GridPosition(), words).has_coordinate());
}
