/*
 * Scales line ranges to pixel rows and back for the difference graphs, and runs the painting walk
 * that ties these rules together. For each group the walk scales its lines to rows, draws them,
 * then converts the bottom row back to a line and looks for the next group from there. The
 * division is integer division and its rounding matters: down for rows, up on the way back to
 * lines. Nothing is kept between calls.
 */
#include "documents/text/doc_text_graph_rules.h"

#include <algorithm>

SQxGraphRect qx_graph_bar_rectangle(int64_t client_width, int64_t client_height, int64_t arrow_height,
                                    int64_t edge_height, int64_t horizontal_bar_height, bool has_horizontal_bar) {
  SQxGraphRect r;
  r.x = 1;
  r.y = arrow_height + edge_height;
  r.width = client_width - 2;
  r.height = client_height - 2 * arrow_height - 2 * edge_height;
  if (has_horizontal_bar) r.height -= horizontal_bar_height;
  return r;
}

SQxGraphRows qx_graph_bar_rows(int64_t height, int64_t line_count, int64_t line, int64_t count) {
  SQxGraphRows rows;
  if (line_count <= 0) return rows;
  // With height 100 and 1000 lines, 5 lines from 250 give y0 = 25 and y1 = 25500 / 1000 = 25,
  // which the minimum below widens to 26.
  rows.y0 = height * line / line_count;
  rows.y1 = height * (line + count) / line_count;
  if (rows.y1 == rows.y0) rows.y1 = rows.y0 + 1;
  return rows;
}

int64_t qx_graph_skip_line(int64_t y1, int64_t height, int64_t line_count, int64_t line, int64_t count) {
  const int64_t below = height > 0 ? (y1 * line_count + height - 1) / height : line + count;
  return std::max({below, line + count, line + 1});
}

int64_t qx_graph_click_line(int64_t y, int64_t top, int64_t height, int64_t line_count) {
  if (height <= 0) return 0;
  return ((y - top) * line_count + height - 1) / height;
}

int32_t qx_graph_colour_of_kind(int32_t kind, bool bar) {
  switch (kind) {
    case 0:
      return QxGraphColour::kInserted;
    case 1:
      return QxGraphColour::kDeleted;
    case 3:
      return QxGraphColour::kChanged;
    default:
      return bar ? QxGraphColour::kChanged : QxGraphColour::kBlack;
  }
}

void qx_graph_link_corners(SQxGraphRect left, SQxGraphRect right, int64_t origin_x, int64_t origin_y,
                           SQxGraphPoint corners[4]) {
  left.x += origin_x;
  left.y += origin_y;
  right.x += origin_x;
  right.y += origin_y;
  left.height = std::max<int64_t>(left.height, 0);
  right.height = std::max<int64_t>(right.height, 0);
  corners[0] = {left.x, left.y};
  corners[1] = {right.x + right.width - 1, right.y};
  // The -1 + 1 puts the bottom one past the last row: y 10 and height 5 give 15. A height of 0
  // gives y itself, so that side of the band shrinks to a point.
  corners[2] = {right.x + right.width - 1, right.y + right.height - 1 + 1};
  corners[3] = {left.x, left.y + left.height - 1 + 1};
}

int64_t qx_graph_paint_bars(const SQxGraphWalk& walk, int64_t height, int64_t line_count) {
  if (line_count <= 0 || height <= 0) return 0;
  const void* group = nullptr;
  if (!walk.first(group) || !group) return 0;
  int64_t drawn = 0;
  // Each step moves at least one line forward: the walk ends.
  for (int64_t guard = 0; group && guard <= line_count + 1; ++guard) {
    int64_t line = 0, count = 0;
    int32_t kind = 0;
    walk.range(group, line, count, kind);
    const SQxGraphRows rows = qx_graph_bar_rows(height, line_count, line, count);
    walk.draw(rows.y0, rows.y1, qx_graph_colour_of_kind(kind, true));
    ++drawn;
    const int64_t from = qx_graph_skip_line(rows.y1, height, line_count, line, count);
    const void* at = nullptr;
    // A group covering this line wins over the next one after it, even if it began earlier.
    // Getting the same group back falls through to next, so it is not drawn twice in a row.
    if (walk.group_at(from, at) && at && at != group) {
      group = at;
      continue;
    }
    const void* next = nullptr;
    group = walk.next(from, next) ? next : nullptr;
  }
  return drawn;
}
