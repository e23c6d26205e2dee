/*
 * Aligns the other panes on one leading pane in a single pass. It reads the leader's scroll
 * position and caret, has the interface map its middle line and caret line to every pane, then
 * computes, limits and applies a target per follower. The caller's recorded array links one call
 * to the next: it yields the scroll direction and takes the positions reached.
 */
#include "documents/doc_pane_sync.h"

#include "documents/doc_kind.h"

namespace {
constexpr int32_t kResultPane = 3;
constexpr int32_t kAncestorPane = 2;
}  // namespace

bool qx_sync_panes_from(IQxPaneSync& panes, int32_t a, int32_t kind, SQxScrollPosition recorded[4]) {
  if (a < 0 || a > 3 || !panes.has_viewer(a)) return false;
  const SQxScrollPosition p = panes.scroll_position(a);
  const int64_t caret_line = panes.current_display_line(a);
  const int64_t visible = panes.lines_on_screen(a);
  // Compared as the 32-bit values the panes work with.
  const int32_t top32 = static_cast<int32_t>(p.vertical);
  const int32_t caret32 = static_cast<int32_t>(caret_line);
  const bool caret_visible =
      top32 <= caret32 && static_cast<int64_t>(caret32) < static_cast<int64_t>(top32) + visible;
  // Previous minus new, so scrolling down is negative: from 100 to 120 gives -20. It has to be
  // taken before the record is overwritten.
  const int64_t direction = recorded[a].vertical - p.vertical;
  recorded[a] = p;
  bool moved = a != kResultPane && direction != 0;
  int64_t middle[4] = {0, 0, 0, 0};
  int64_t caret[4] = {0, 0, 0, 0};
  panes.map_position(a, p.vertical + visible / 2, middle);
  panes.map_position(a, caret_line, caret);
  for (int32_t i = 0; i < 4; ++i) {
    if (i == a || !panes.has_viewer(i)) continue;
    if (i == kResultPane && QxDocumentKind::is_read_only(kind)) continue;
    if (i == kAncestorPane && !QxDocumentKind::is_three_way(kind)) continue;
    const int64_t own_lines = panes.lines_on_screen(i);
    SQxScrollPosition target;
    if (panes.panes_share_positions(a, i)) {
      target = p;
    } else {
      target.horizontal = p.horizontal;
      target.vertical = middle[i] - own_lines / 2;
      if (recorded[i].known()) {
        const int64_t kept = recorded[i].vertical;
        if ((kept < target.vertical && direction >= 0) || (kept > target.vertical && direction <= 0))
          target.vertical = kept;
      }
      if (target.vertical < 0) target.vertical = 0;
    }
    // A caret above the window becomes its top line, one below it the last: target 50, 20 lines
    // and caret 75 give 56.
    if (caret_visible && (caret[i] < target.vertical || caret[i] >= target.vertical + own_lines))
      target.vertical = target.vertical > caret[i] ? caret[i] : caret[i] - own_lines + 1;
    const SQxScrollPosition before = panes.scroll_position(i);
    if (before == target) continue;
    panes.move_pane(i, target);
    // Read back because a pane may stop short of its target, and the record must hold its real
    // place.
    const SQxScrollPosition after = panes.scroll_position(i);
    recorded[i] = after;
    if (i != kResultPane && after.vertical != before.vertical) moved = true;
  }
  return moved;
}
