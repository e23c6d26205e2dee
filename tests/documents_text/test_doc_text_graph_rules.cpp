// The differences graph's arithmetic: the bar rectangle, a group's rows
// (one pixel at least), the skip line that leaves out groups falling into
// painted pixels, the line under a click, a link's corners, the colours of
// the kinds, and the bar walk over a table of groups.
#include <gtest/gtest.h>

#include <vector>

#include "documents/text/doc_text_graph_rules.h"

namespace {

TEST(GraphRules, TheBarRectangleIsTheScrollBarsTrack) {
  const SQxGraphRect plain = qx_graph_bar_rectangle(10, 400, 14, 2, 12, false);
  EXPECT_EQ(plain.x, 1);
  EXPECT_EQ(plain.y, 16);
  EXPECT_EQ(plain.width, 8);
  EXPECT_EQ(plain.height, 400 - 28 - 4);
  EXPECT_EQ(qx_graph_bar_rectangle(10, 400, 14, 2, 12, true).height, 400 - 28 - 4 - 12);
}

TEST(GraphRules, RowsSkipLinesClicksAndColours) {
  struct Case {
    int64_t height, lines, line, count, y0, y1, skip;
  };
  const Case cases[] = {
      {100, 1000, 500, 10, 50, 51, 510},  // ten lines in one pixel: the next from line 510
      {100, 1000, 500, 0, 50, 51, 510},   // an empty group still paints one pixel
      {100, 1000, 3, 1, 0, 1, 10},        // the pixel row ends at line 10
      {400, 100, 10, 5, 40, 60, 15},      // more pixels than lines: L + C
      {400, 100, 99, 1, 396, 400, 100},   // the last line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SQxGraphRows rows = qx_graph_bar_rows(c.height, c.lines, c.line, c.count);
    EXPECT_EQ(rows.y0, c.y0);
    EXPECT_EQ(rows.y1, c.y1);
    EXPECT_EQ(qx_graph_skip_line(rows.y1, c.height, c.lines, c.line, c.count), c.skip);
  }
  EXPECT_EQ(qx_graph_bar_rows(100, 0, 0, 0).y1, 0);
  // ((y - Y0) × N + H - 1) / H.
  EXPECT_EQ(qx_graph_click_line(16, 16, 368, 1000), 0);
  EXPECT_EQ(qx_graph_click_line(17, 16, 368, 1000), 3);
  EXPECT_EQ(qx_graph_click_line(200, 16, 368, 1000), (184 * 1000 + 367) / 368);
  EXPECT_EQ(qx_graph_click_line(50, 16, 0, 1000), 0);
  EXPECT_EQ(qx_graph_colour_of_kind(0, true), QxGraphColour::kInserted);
  EXPECT_EQ(qx_graph_colour_of_kind(1, false), QxGraphColour::kDeleted);
  EXPECT_EQ(qx_graph_colour_of_kind(3, false), QxGraphColour::kChanged);
  EXPECT_EQ(qx_graph_colour_of_kind(5, true), QxGraphColour::kChanged);
  EXPECT_EQ(qx_graph_colour_of_kind(5, false), QxGraphColour::kBlack);
}

TEST(GraphRules, ALinksCornersNarrowToALineOnAnEmptySide) {
  SQxGraphPoint corners[4];
  qx_graph_link_corners({0, 10, 5, 20}, {15, 40, 5, -3}, 0, 2, corners);
  EXPECT_EQ(corners[0].x, 0);
  EXPECT_EQ(corners[0].y, 12);
  EXPECT_EQ(corners[1].x, 19);
  EXPECT_EQ(corners[1].y, 42);
  // The negative height is none: top and bottom meet.
  EXPECT_EQ(corners[2].y, 42);
  EXPECT_EQ(corners[3].x, 0);
  EXPECT_EQ(corners[3].y, 32);
}

TEST(GraphRules, TheBarWalkPaintsGroupsSharingAPixelOnce) {
  // {line, count, kind}: two groups in one pixel row, then one further on.
  struct Group {
    int64_t line, count;
    int32_t kind;
  };
  const std::vector<Group> groups = {{100, 2, 3}, {104, 1, 1}, {500, 0, 0}, {900, 50, 1}};
  std::vector<std::vector<int64_t>> drawn;
  SQxGraphWalk walk;
  auto handle = [&](size_t k) { return static_cast<const void*>(&groups[k]); };
  walk.first = [&](const void*& out) {
    out = handle(0);
    return true;
  };
  walk.range = [](const void* g, int64_t& line, int64_t& count, int32_t& kind) {
    const auto* group = static_cast<const Group*>(g);
    line = group->line;
    count = group->count;
    kind = group->kind;
  };
  walk.group_at = [&](int64_t line, const void*& out) {
    for (size_t k = 0; k < groups.size(); ++k)
      if (groups[k].line <= line && line <= groups[k].line + std::max<int64_t>(groups[k].count - 1, 0)) {
        out = handle(k);
        return true;
      }
    return false;
  };
  walk.next = [&](int64_t line, const void*& out) {
    for (size_t k = 0; k < groups.size(); ++k)
      if (groups[k].line > line) {
        out = handle(k);
        return true;
      }
    return false;
  };
  walk.draw = [&](int64_t y0, int64_t y1, int32_t colour) { drawn.push_back({y0, y1, colour}); };
  EXPECT_EQ(qx_graph_paint_bars(walk, 100, 1000), 3);
  const std::vector<std::vector<int64_t>> wanted = {
      {10, 11, QxGraphColour::kChanged}, {50, 51, QxGraphColour::kInserted}, {90, 95, QxGraphColour::kDeleted}};
  EXPECT_EQ(drawn, wanted);
  drawn.clear();
  EXPECT_EQ(qx_graph_paint_bars(walk, 0, 1000), 0);
  EXPECT_EQ(qx_graph_paint_bars(walk, 100, 0), 0);
}

}  // namespace
