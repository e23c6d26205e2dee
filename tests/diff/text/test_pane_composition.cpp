// The combined changes of a pair and the composition of the side panes of a
// three-way comparison, on hand-made lists and on the engine's.
#include <gtest/gtest.h>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_pane_composition.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using SChange = QelLCSDiff::SChange;

QelLCSDiff::ChangeList list_of(std::initializer_list<SChange> changes) {
  QelLCSDiff::ChangeList out;
  for (const SChange& c : changes) out.push_back(c);
  return out;
}

SChange change(int32_t line0, int32_t deleted, int32_t line1, int32_t inserted) {
  SChange c;
  c.line0 = line0;
  c.deleted = deleted;
  c.line1 = line1;
  c.inserted = inserted;
  return c;
}

std::vector<SChange> items_of(const QelLCSDiff::ChangeList& list) {
  std::vector<SChange> out;
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(*list.get(i));
  return out;
}

TEST(PaneComposition, CombinedChangesJoinWhatTouchesOnBothSides) {
  struct Case {
    const char* name;
    std::vector<SChange> changes;
    std::vector<SChange> blocks;  // in-line change blocks
    std::vector<SChange> expected;
  } cases[] = {
      {"apart", {change(2, 1, 2, 1), change(6, 0, 6, 2)}, {}, {change(2, 1, 2, 1), change(6, 0, 6, 2)}},
      {"a block bridging two changes joins them",
       {change(2, 1, 2, 1), change(5, 0, 5, 2)},
       {change(3, 2, 3, 2)},
       {change(2, 3, 2, 5)}},
      {"touching on one side only stays apart", {change(2, 1, 2, 0), change(3, 1, 4, 1)}, {}, {change(2, 1, 2, 0), change(3, 1, 4, 1)}},
      {"descending input", {change(6, 1, 7, 1), change(1, 0, 1, 1)}, {}, {change(1, 0, 1, 1), change(6, 1, 7, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelLCSDiff::ChangeList changes;
    for (const SChange& x : c.changes) changes.push_back(x);
    QelTextDiffMerge::InlineChangesList blocks;
    for (const SChange& b : c.blocks) blocks.append_new()->span = b;
    QelLCSDiff::ChangeList out;
    ASSERT_EQ(combine_change_lists(changes, &blocks, 20, 20, out), QEL_OK);
    EXPECT_EQ(items_of(out), c.expected);
  }
  QelLCSDiff::ChangeList out = list_of({change(0, 1, 0, 1)});
  EXPECT_EQ(combine_change_lists(list_of({change(18, 3, 18, 0)}), nullptr, 20, 20, out), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(out.count(), 0u);
}

TEST(PaneComposition, SidePanesShowTheAncestorLinesTheSidesRemoved) {
  // Left changes b c into B; right changes c into X: one region where both
  // couples change the ancestor.
  QelTextDiffMerge merge;
  STextComparisonOptions options;
  const int32_t code = merge.realize_3ways_merge(utf8_text("a\nb\nc\nd\ne\n"), utf8_text("a\nB\nd\ne\n"),
                                                 utf8_text("a\nb\nX\nd\ne\n"), 0, options, nullptr, {})
                           .code();
  ASSERT_EQ(code, QEL_ERR_CONFLICT);
  const QelTextDiffMerge::SLCSMergeContext& context = *merge.get_context();
  const int64_t counts[3] = {context.line_counts[0], context.line_counts[1], context.line_counts[2]};
  QelOutputItemList left, right;
  QelPaneConflictList conflicts;
  ASSERT_EQ(side_pane_composition(context.changes[0], context.changes[1], counts, left, right, conflicts,
                                  QelOutputItemFlags::kChangedBlocks),
            QEL_OK);
  EXPECT_EQ(left, (QelOutputItemList{{1, 2, 1}}));
  EXPECT_EQ(right, (QelOutputItemList{{2, 1, 2}}));
  // Composed: left a b c B d e, right a b c X d e; the region covers
  // b c B and b c X.
  EXPECT_EQ(conflicts, (QelPaneConflictList{{1, 1, 3, 1, 3}}));

  // Without changed blocks only pure removals are shown: none here.
  ASSERT_EQ(side_pane_composition(context.changes[0], context.changes[1], counts, left, right, conflicts, 0), QEL_OK);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(right.empty());
  EXPECT_EQ(conflicts, (QelPaneConflictList{{1, 1, 1, 1, 2}}));

  const int64_t short_counts[3] = {2, 2, 2};
  EXPECT_EQ(side_pane_composition(context.changes[0], context.changes[1], short_counts, left, right, conflicts, 0),
            QEL_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(left.empty() && right.empty() && conflicts.empty());
}

TEST(PaneComposition, OutputItemsFollowTheRunsBeforeThem) {
  QelOutputItemList items;
  make_output_items(list_of({change(7, 0, 5, 1), change(4, 2, 3, 0), change(1, 1, 1, 0)}), items, 0);
  EXPECT_EQ(items, (QelOutputItemList{{1, 1, 1}, {4, 2, 4}}));
}

}  // namespace
