// The pair's combined changes, the runs of source lines shown in a pane,
// and the composition of the side panes of a three-way comparison.
#include "diff/text/qel_pane_composition.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;

// The changes in ascending order.
std::vector<SChange> ascending(const QelLCSDiff::ChangeList& list) {
  // Callers add up shifts from one change to the next, so the order matters to them; a descending
  // list is copied as it stands and then reversed.
  std::vector<SChange> out;
  out.reserve(list.count());
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(*list.get(i));
  if (QelLCSDiff::get_direction(list) < 0) std::reverse(out.begin(), out.end());
  return out;
}

// The sums are taken in 64 bits, so a start plus a count near the 32-bit limit can't wrap and
// pass. An end equal to the line count is allowed, which admits a change at the very end of a
// text.
bool inside(const SChange& c, int64_t lines0, int64_t lines1) {
  return c.deleted >= 0 && c.inserted >= 0 && c.line0 >= 0 && c.line1 >= 0 &&
         int64_t(c.line0) + c.deleted <= lines0 && int64_t(c.line1) + c.inserted <= lines1;
}

bool all_inside(const QelLCSDiff::ChangeList& list, int64_t lines0, int64_t lines1) {
  for (uint32_t i = 0; i < list.count(); ++i)
    if (!inside(*list.get(i), lines0, lines1)) return false;
  return true;
}

// The rank range [low, high) of the changes that a region's half-open
// index range names in a list of the given order.
void rank_range(int32_t first, int32_t end, uint32_t count, bool descending, uint32_t& low, uint32_t& high) {
  // A region without records on this side gets the empty range 0, 0.
  if (first < 0 || end <= first) {
    low = high = 0;
    return;
  }
  if (!descending) {
    low = uint32_t(first);
    high = uint32_t(end);
    return;
  }
  // Index i of a descending list has rank count - 1 - i, so the ends swap: with 5 changes, indexes
  // [1, 3) become ranks [2, 4).
  low = count - uint32_t(end);
  high = count - uint32_t(first);
}

// cumulative[k]: the lines the items of the first k ascending changes insert.
std::vector<int64_t> cumulative_items(const std::vector<SChange>& changes, uint32_t flags) {
  // One entry more than there are changes, so that a range's high end, which may equal the count,
  // is a valid index.
  std::vector<int64_t> out(changes.size() + 1, 0);
  for (size_t k = 0; k < changes.size(); ++k) {
    const SChange& c = changes[k];
    // Must pick the same changes as make_output_items, or the conflict ranges drift from the
    // items. Deleting 2, replacing 3 by 1 and deleting 4 gives 0, 2, 2, 6 without kChangedBlocks
    // and 0, 2, 5, 9 with it.
    const bool shown = c.deleted > 0 && (c.inserted == 0 || (flags & QelOutputItemFlags::kChangedBlocks) != 0);
    out[k + 1] = out[k] + (shown ? c.deleted : 0);
  }
  return out;
}

}  // namespace

int32_t combine_change_lists(const QelLCSDiff::ChangeList& changes,
                             const QelTextDiffMerge::InlineChangesList* inline_changes, int64_t lines0,
                             int64_t lines1, QelLCSDiff::ChangeList& out) {
  // Emptied before the inputs are read, so out must not be the same list as changes.
  out.release_blocks();
  std::vector<SChange> all = ascending(changes);
  if (inline_changes)
    for (uint32_t i = 0; i < inline_changes->count(); ++i) {
      SChange span = inline_changes->item(i)->span;
      // Cleared on the copy only; the in-line change list keeps its flags.
      span.flags = 0;
      all.push_back(span);
    }
  for (const SChange& c : all)
    if (!inside(c, lines0, lines1)) return QEL_ERR_INVALID_PARAMETER;
  // The sweep below compares each change only with the ends reached so far, which needs ascending
  // line0. Being stable, the sort puts a line change before an in-line span at the same place.
  std::stable_sort(all.begin(), all.end(), [](const SChange& a, const SChange& b) {
    return a.line0 != b.line0 ? a.line0 < b.line0 : a.line1 < b.line1;
  });
  bool open = false;
  SChange current;
  int64_t end0 = 0, end1 = 0;
  auto flush = [&] {
    current.deleted = int32_t(end0 - current.line0);
    current.inserted = int32_t(end1 - current.line1);
    if (out.push_back(current) == QelLCSDiff::ChangeList::npos) throw QelError(QEL_ERR_NO_MEMORY);
  };
  for (const SChange& c : all) {
    const int64_t c_end0 = int64_t(c.line0) + c.deleted, c_end1 = int64_t(c.line1) + c.inserted;
    // Overlap on one side is enough to join, but touching must be on both. After a change ending
    // at 5 and 3, one at 5 and 3 joins, while one at 6 and 4 starts anew with one unchanged line
    // between.
    const bool joins = open && (c.line0 < end0 || c.line1 < end1 || (c.line0 == end0 && c.line1 == end1));
    if (joins) {
      // The sort settles line0 only; a later change may still start earlier on side 1.
      current.line1 = std::min(current.line1, c.line1);
      end0 = std::max(end0, c_end0);
      end1 = std::max(end1, c_end1);
      // Ignored while every joined change is.
      if (!c.ignored()) current.set_ignored(false);
      continue;
    }
    if (open) flush();
    open = true;
    current = c;
    end0 = c_end0;
    end1 = c_end1;
  }
  // The loop writes a change only when the next one begins, so the last is still pending here.
  if (open) flush();
  return QEL_OK;
}

void make_output_items(const QelLCSDiff::ChangeList& changes, QelOutputItemList& out, uint32_t flags) {
  out.clear();
  int64_t shift = 0;
  for (const SChange& c : ascending(changes)) {
    if (c.deleted <= 0) continue;
    if (c.inserted > 0 && (flags & QelOutputItemFlags::kChangedBlocks) == 0) continue;
    out.push_back(SQelOutputItem{int64_t(c.line1) + shift, c.deleted, c.line0});
    shift += c.deleted;
  }
}

int32_t side_pane_composition(const QelLCSDiff::ChangeList& ancestor_left,
                              const QelLCSDiff::ChangeList& ancestor_right, const int64_t line_counts[3],
                              QelOutputItemList& left_items, QelOutputItemList& right_items,
                              QelPaneConflictList& conflicts, uint32_t flags) {
  left_items.clear();
  right_items.clear();
  conflicts.clear();
  if (!all_inside(ancestor_left, line_counts[0], line_counts[1]) ||
      !all_inside(ancestor_right, line_counts[0], line_counts[2]))
    return QEL_ERR_INVALID_PARAMETER;
  make_output_items(ancestor_left, left_items, flags);
  make_output_items(ancestor_right, right_items, flags);
  QelLCSDiff::ConflictList regions;
  const int32_t composed = QelLCSDiff::compose_3_sides(ancestor_left, ancestor_right, regions, false);
  if (qel_is_error(composed)) return composed;
  const std::vector<int64_t> shift_left = cumulative_items(ascending(ancestor_left), flags);
  const std::vector<int64_t> shift_right = cumulative_items(ascending(ancestor_right), flags);
  // Regions name changes by their index in the lists as passed, whereas the shifts go by ascending
  // rank.
  const bool left_descending = QelLCSDiff::get_direction(ancestor_left) < 0;
  const bool right_descending = QelLCSDiff::get_direction(ancestor_right) < 0;
  for (uint32_t i = 0; i < regions.count(); ++i) {
    const QelLCSDiff::SConflict& region = *regions.get(i);
    // Only regions with changes from both couples are conflicts.
    if (region.first_a < 0 || region.first_b < 0) continue;
    uint32_t la = 0, ha = 0, lb = 0, hb = 0;
    rank_range(region.first_a, region.end_a, ancestor_left.count(), left_descending, la, ha);
    rank_range(region.first_b, region.end_b, ancestor_right.count(), right_descending, lb, hb);
    SQelPaneConflict conflict;
    conflict.ancestor_line = region.start0;
    // The shift at la leaves out the region's own runs, so the range starts ahead of them; the
    // shift at ha takes them in. Side lines [10, 12) with shifts 3 and 7 start at 13 and count 6:
    // 2 own lines and 4 inserted.
    conflict.left_start = region.start1 + shift_left[la];
    conflict.left_count = region.end1 + shift_left[ha] - conflict.left_start;
    conflict.right_start = region.start2 + shift_right[lb];
    conflict.right_count = region.end2 + shift_right[hb] - conflict.right_start;
    conflicts.push_back(conflict);
  }
  return QEL_OK;
}
