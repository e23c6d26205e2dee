#pragma once
// Change lists turned into what the panes of a comparison show: one list of
// the lines a pair's line and in-line changes touch (whose gaps are the
// pair's unchanged runs), the runs of a source's lines that a pane shows
// inserted among its own (the ancestor lines a side deleted, shown in the
// side pane), and the regions where the runs of two side panes meet.
//
// Lines count from 0; a change list may be in either order.
#include <cstdint>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_text_diff_merge.h"

// One run of source lines shown in a pane: `count` lines of the source from
// `source_line`, standing at `line` of the pane as composed (the runs before
// it already inserted).
struct SQelOutputItem {
  int64_t line = 0;
  int64_t count = 0;
  int64_t source_line = 0;
  friend bool operator==(const SQelOutputItem&, const SQelOutputItem&) = default;
};
using QelOutputItemList = std::vector<SQelOutputItem>;

// Where the composed runs of both side panes meet one region of changes of
// the two couples: the region's first ancestor line and its range in each
// composed side pane.
struct SQelPaneConflict {
  int64_t ancestor_line = 0;
  int64_t left_start = 0;
  int64_t left_count = 0;
  int64_t right_start = 0;
  int64_t right_count = 0;
  friend bool operator==(const SQelPaneConflict&, const SQelPaneConflict&) = default;
};
using QelPaneConflictList = std::vector<SQelPaneConflict>;

// make_output_items' flags.
namespace QelOutputItemFlags {
// Besides the pure removals, the source lines of changes whose pane side
// has lines of its own (shown before them).
inline constexpr uint32_t kChangedBlocks = 1;
}  // namespace QelOutputItemFlags

// The changes of a pair (side 0 of `lines0` lines, side 1 of `lines1`)
// with the spans of its in-line change blocks, ascending, every two that
// overlap or touch on both sides joined: every line either list touches
// lies in a change of the result, and the lines between two changes (and
// around them) are the pair's unchanged runs, of equal lengths on both
// sides. QEL_ERR_INVALID_PARAMETER, `out` emptied, for a record outside the
// line counts or with a negative count.
[[nodiscard]] int32_t combine_change_lists(const QelLCSDiff::ChangeList& changes,
                                           const QelTextDiffMerge::InlineChangesList* inline_changes, int64_t lines0,
                                           int64_t lines1, QelLCSDiff::ChangeList& out);

// The runs of side-0 lines (the source) that the changes remove, placed in
// side 1's pane (at each change's side-1 line, after the runs before it),
// ascending. `out` is emptied first.
void make_output_items(const QelLCSDiff::ChangeList& changes, QelOutputItemList& out, uint32_t flags);

// The composition of a three-way comparison's side panes: the ancestor's
// lines that the left (ancestor-left changes) and the right
// (ancestor-right changes) remove, as runs to insert into each pane, and
// the regions where both couples change the ancestor, with their ranges in
// the composed panes. Line counts are those of the ancestor, left and
// right texts. 0, or QEL_ERR_INVALID_PARAMETER (outputs empty) for a change
// outside the texts.
[[nodiscard]] int32_t side_pane_composition(const QelLCSDiff::ChangeList& ancestor_left,
                                            const QelLCSDiff::ChangeList& ancestor_right,
                                            const int64_t line_counts[3], QelOutputItemList& left_items,
                                            QelOutputItemList& right_items, QelPaneConflictList& conflicts,
                                            uint32_t flags);
