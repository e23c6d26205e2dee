#pragma once
// The arithmetic of the differences graphs beside the text panes, without a
// window: the overview bar's rectangle (the track of the pane's vertical
// scroll bar), the pixel rows of a group's bar, the line from which the
// next group is looked for so that groups falling into painted pixels are
// skipped, the line under a click, a link band's four corners, and which
// colour a group's kind takes. The painting walk itself runs here over
// callbacks, so that the rows it paints are tested against a model.
#include <cstdint>
#include <functional>

// Colours of a graph, in the order the page gives them.
namespace QxGraphColour {
inline constexpr int32_t kLine = 0;
inline constexpr int32_t kChanged = 1;
inline constexpr int32_t kDeleted = 2;
inline constexpr int32_t kInserted = 3;
// Black (links of another kind).
inline constexpr int32_t kBlack = -1;
}  // namespace QxGraphColour

struct SQxGraphRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// The bar rectangle of an overview bar from its client size and the system
// metrics: x 1, y arrow + edge, width client - 2, height client - 2 arrows
// - 2 edges, less the horizontal bar when the pane shows one.
SQxGraphRect qx_graph_bar_rectangle(int64_t client_width, int64_t client_height, int64_t arrow_height,
                                    int64_t edge_height, int64_t horizontal_bar_height, bool has_horizontal_bar);

// The rows [y0, y1) of a group of count lines from line in a pane of
// line_count lines drawn height pixels high: H × L / N to H × (L + C) / N,
// at least one pixel.
struct SQxGraphRows {
  int64_t y0 = 0, y1 = 0;
};
SQxGraphRows qx_graph_bar_rows(int64_t height, int64_t line_count, int64_t line, int64_t count);

// The line the next group is looked for from: max(ceil(y1 × N / H), L + C,
// L + 1).
int64_t qx_graph_skip_line(int64_t y1, int64_t height, int64_t line_count, int64_t line, int64_t count);

// The line under a click at y of a bar whose top is top: ((y - top) × N +
// H - 1) / H.
int64_t qx_graph_click_line(int64_t y, int64_t top, int64_t height, int64_t line_count);

// The colour of a group's kind between the pane and the other pane: 0
// inserted, 1 deleted, 3 changed; other kinds the changed colour in bars,
// black in links.
int32_t qx_graph_colour_of_kind(int32_t kind, bool bar);

// A link band's corners, clockwise from the left stub's top-left: the
// stubs moved by the origin, negative heights taken as 0; the bottoms one
// pixel lower than the stubs' last rows (right = x + width - 1, bottom =
// y + height - 1, as rectangles count them).
struct SQxGraphPoint {
  int64_t x = 0, y = 0;
};
void qx_graph_link_corners(SQxGraphRect left, SQxGraphRect right, int64_t origin_x, int64_t origin_y,
                           SQxGraphPoint corners[4]);

// The walk of an overview bar's painting. first gives the pane's first
// group (false: none), range its lines, group_at the group at a line
// (false: none), next the next group after a line; draw receives each
// bar's rows and the group's colour. Groups are opaque handles.
struct SQxGraphWalk {
  std::function<bool(const void*& group)> first;
  std::function<void(const void* group, int64_t& line, int64_t& count, int32_t& kind)> range;
  std::function<bool(int64_t line, const void*& group)> group_at;
  std::function<bool(int64_t line, const void*& group)> next;
  std::function<void(int64_t y0, int64_t y1, int32_t colour)> draw;
};
// Returns the bars drawn. Nothing for a pane without lines or a bar without
// height.
int64_t qx_graph_paint_bars(const SQxGraphWalk& walk, int64_t height, int64_t line_count);
