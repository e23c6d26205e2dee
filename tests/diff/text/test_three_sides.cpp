// Three-side composition, choices, output pieces and fillers, each case run
// on ascending and on descending change lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "diff/text/lcs_test_util.h"
#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;
using SConflict = QelLCSDiff::SConflict;
using SOutput = QelLCSDiff::SOutput;
using Changes = std::vector<SChange>;

// {inserted, deleted, line0, line1}, optionally ignored.
SChange ch(int32_t ins, int32_t del, int32_t l0, int32_t l1, bool ignored = false) {
  return SChange{ins, del, l0, l1, ignored ? SChange::kIgnored : 0u};
}

// The changes are written in ascending order in the tables and taken by value, so reversing them
// leaves the caller's table intact. The list is emptied first, which lets a test fill the same
// list again.
void fill(QelLCSDiff::ChangeList& list, Changes changes, bool descending) {
  list.release_blocks();
  if (descending) std::reverse(changes.begin(), changes.end());
  for (const SChange& c : changes) list.push_back(c);
}

// A group with its index ranges replaced by the changes they cover, so that
// ascending and descending runs compare alike.
struct Group {
  Changes a, b;
  int32_t pos[6];
  friend bool operator==(const Group& x, const Group& y) {
    return x.a == y.a && x.b == y.b && std::equal(x.pos, x.pos + 6, y.pos);
  }
};

std::vector<Group> groups_of(const QelLCSDiff::ChangeList& a, const QelLCSDiff::ChangeList& b,
                             const QelLCSDiff::ConflictList& conflicts) {
  std::vector<Group> out;
  for (uint32_t g = 0; g < conflicts.count(); ++g) {
    const SConflict& c = *conflicts.get(g);
    Group group{{}, {}, {c.start0, c.start1, c.start2, c.end0, c.end1, c.end2}};
    // The ranges are half open and read upwards for both list orders. A negative first index gives
    // no changes for that side.
    for (int32_t k = c.first_a; k >= 0 && k < c.end_a; ++k) group.a.push_back(*a.get(uint32_t(k)));
    for (int32_t k = c.first_b; k >= 0 && k < c.end_b; ++k) group.b.push_back(*b.get(uint32_t(k)));
    // A range of a descending list yields its changes backwards; sorting by ancestor line makes
    // both runs comparable with one expected group.
    std::sort(group.a.begin(), group.a.end(), [](auto& x, auto& y) { return x.line0 < y.line0; });
    std::sort(group.b.begin(), group.b.end(), [](auto& x, auto& y) { return x.line0 < y.line0; });
    out.push_back(group);
  }
  return out;
}

// A position on a side without a change of its own is shifted by the changes before it: after a
// left insertion of 2 lines, the right change at ancestor 5 lies at left 7. In the touching case
// the left change ends at ancestor 4, where the right one starts, so both join. The group covers
// ancestor 2 to 5; the left has 1 new line and 1 unchanged, ending at 4, and the right 2 unchanged
// and 3 new, ending at 7.
TEST(ThreeSides, CompositionGroupsOverlappingAndTouchingChanges) {
  struct Case {
    const char* name;
    Changes a, b;
    std::vector<Group> expected;
  };
  const Case cases[] = {
      {"left only", {ch(1, 1, 2, 2)}, {}, {{{ch(1, 1, 2, 2)}, {}, {2, 2, 2, 3, 3, 3}}}},
      {"right only after a left insertion",
       {ch(2, 0, 1, 1)},
       {ch(1, 1, 5, 5)},
       {{{ch(2, 0, 1, 1)}, {}, {1, 1, 1, 1, 3, 1}}, {{}, {ch(1, 1, 5, 5)}, {5, 7, 5, 6, 8, 6}}}},
      {"touching on the ancestor",
       {ch(1, 2, 2, 2)},
       {ch(3, 1, 4, 4)},
       {{{ch(1, 2, 2, 2)}, {ch(3, 1, 4, 4)}, {2, 2, 2, 5, 4, 7}}}},
      {"one left change spanning two right ones",
       {ch(1, 8, 1, 1)},
       {ch(1, 1, 2, 2), ch(2, 1, 6, 6)},
       {{{ch(1, 8, 1, 1)}, {ch(1, 1, 2, 2), ch(2, 1, 6, 6)}, {1, 1, 1, 9, 2, 10}}}},
      {"apart", {ch(1, 1, 2, 2)}, {ch(1, 1, 5, 5)},
       {{{ch(1, 1, 2, 2)}, {}, {2, 2, 2, 3, 3, 3}}, {{}, {ch(1, 1, 5, 5)}, {5, 5, 5, 6, 6, 6}}}},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      QelLCSDiff::ChangeList a, b;
      fill(a, c.a, descending);
      fill(b, c.b, descending);
      QelLCSDiff::ConflictList conflicts;
      conflicts.push_back(SConflict());  // emptied first
      EXPECT_EQ(QelLCSDiff::compose_3_sides(a, b, conflicts, false), 0);
      const std::vector<Group> groups = groups_of(a, b, conflicts);
      EXPECT_EQ(groups.size(), c.expected.size()) << c.name << (descending ? " descending" : "");
      // Bounded by the shorter list, because a wrong group count is reported above without ending
      // the test.
      for (size_t g = 0; g < std::min(groups.size(), c.expected.size()); ++g)
        EXPECT_TRUE(groups[g] == c.expected[g]) << c.name << " group " << g << (descending ? " descending" : "");
    }
  }
}

TEST(ThreeSides, CompositeModeCountsDeletedItemsOnTheSides) {
  QelLCSDiff::ChangeList a, b;
  fill(a, {ch(1, 2, 2, 2), ch(1, 1, 6, 5)}, false);
  QelLCSDiff::ConflictList conflicts;
  EXPECT_EQ(QelLCSDiff::compose_3_sides(a, b, conflicts, true), 0);
  ASSERT_EQ(conflicts.count(), 2u);
  // The first change shows 2 + 1 items from 2; the second starts 2 later.
  EXPECT_EQ(conflicts.get(0)->start1, 2);
  EXPECT_EQ(conflicts.get(0)->end1, 5);
  EXPECT_EQ(conflicts.get(1)->start1, 7);
  EXPECT_EQ(conflicts.get(1)->end1, 9);
}

// Side inputs of numbers for the equality of identical insertions.
struct Sides {
  NumberInput ancestor{std::vector<uint32_t>(20, 0)};
  NumberInput left{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}};
  // Left and right differ in their last item alone, 20 against 99. Insertions at index 3 are
  // therefore equal on both sides, while those at index 19 are not.
  NumberInput right{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 99}};
  QelLCSDiff::Input* inputs[3] = {&ancestor, &left, &right};
};

// A choice of 0, 1 or 2 takes the ancestor, left or right text, and -1 is an open conflict. With
// security 2, a left change ending at 3 and a right one starting at 4 are one line apart and both
// conflict; a start at 5 leaves two lines and stays automatic. With security 3, the left changes
// at 2 and 5 alone would be no problem, but the right change at 8 marks the second, which in turn
// marks the first.
TEST(ThreeSides, ChoicesTable) {
  struct Case {
    const char* name;
    Changes a, b;
    // default_choice replaces the -1 of a group that cannot be decided, as the last case shows
    // with 0.
    int32_t equivalent, security, default_choice;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"left only", {ch(1, 1, 2, 2)}, {}, 1, 0, -1, {1}},
      {"right only", {}, {ch(1, 1, 2, 2)}, 1, 0, -1, {2}},
      {"ignored left only takes the equivalent side", {ch(1, 1, 2, 2, true)}, {}, 2, 0, -1, {2}},
      {"ignored left beside a right change", {ch(1, 1, 2, 2, true)}, {ch(1, 1, 3, 3)}, 1, 0, -1, {2}},
      {"same insertion", {ch(2, 0, 3, 3)}, {ch(2, 0, 3, 3)}, 2, 0, -1, {2}},
      {"same insertion, ancestor equivalent", {ch(2, 0, 3, 3)}, {ch(2, 0, 3, 3)}, 0, 0, -1, {1}},
      {"insertions that differ", {ch(1, 0, 19, 19)}, {ch(1, 0, 19, 19)}, 1, 0, -1, {-1}},
      {"overlapping changes", {ch(1, 2, 2, 2)}, {ch(1, 1, 3, 3)}, 1, 0, -1, {-1}},
      {"security 2, one line apart", {ch(1, 1, 2, 2)}, {ch(1, 1, 4, 4)}, 1, 2, -1, {-1, -1}},
      {"security 2, exactly two lines apart", {ch(1, 1, 2, 2)}, {ch(1, 1, 5, 5)}, 1, 2, -1, {1, 2}},
      {"security 2, three lines apart", {ch(1, 1, 2, 2)}, {ch(1, 1, 6, 6)}, 1, 2, -1, {1, 2}},
      {"security 2, two left changes close", {ch(1, 1, 2, 2), ch(1, 1, 4, 4)}, {}, 1, 2, -1, {1, 1}},
      {"security 3, a window carried on by a marked group",
       {ch(1, 1, 2, 2), ch(1, 1, 5, 5)},
       {ch(1, 1, 8, 8)},
       1,
       3,
       -1,
       {-1, -1, -1}},
      {"security -1", {ch(1, 1, 2, 2)}, {ch(1, 1, 8, 8)}, 1, -1, -1, {-1, -1}},
      {"security -2", {ch(1, 1, 2, 2)}, {}, 1, -2, -1, {-1}},
      {"security -2 with a same insertion", {ch(2, 0, 3, 3)}, {ch(2, 0, 3, 3)}, 1, -2, -1, {-1}},
      {"default choice", {ch(1, 2, 2, 2)}, {ch(1, 1, 3, 3)}, 1, 0, 0, {0}},
  };
  Sides sides;
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      QelLCSDiff::ChangeList a, b;
      fill(a, c.a, descending);
      fill(b, c.b, descending);
      QelLCSDiff::ConflictList conflicts;
      EXPECT_EQ(QelLCSDiff::compose_3_sides(a, b, conflicts, false), 0);
      QelLCSDiff::ChoiceList choices;
      // The choices are made for the groups that compose_3_sides() has just built, so both calls
      // must get the same two lists.
      ASSERT_EQ(QelLCSDiff::make_choices(a, b, sides.inputs, conflicts, c.equivalent, c.security, c.default_choice,
                                         choices),
                0);
      // One choice per group, in ascending group order for both list orders; that is why a single
      // expected row serves both runs.
      std::vector<int32_t> got(choices.data(), choices.data() + choices.count());
      EXPECT_EQ(got, c.expected) << c.name << (descending ? " descending" : "");
    }
  }
}

TEST(ThreeSides, SwapHelpersExchangeLeftAndRight) {
  QelLCSDiff::ChoiceList choices;
  ASSERT_TRUE(choices.reallocate(4));
  // One of each possible choice: the conflict and the ancestor must stay as they are, while 1 and
  // 2 change places.
  const int32_t values[4] = {-1, 0, 1, 2};
  std::copy(values, values + 4, choices.data());
  QelLCSDiff::swap_choice_sides(choices);
  EXPECT_EQ(std::vector<int32_t>(choices.data(), choices.data() + 4), (std::vector<int32_t>{-1, 0, 2, 1}));
  QelLCSDiff::ConflictList conflicts;
  // Twelve different numbers make any wrong exchange visible. The pairs 0/1, 2/3, 5/6 and 8/9
  // trade places, and 4, 7, 10 and 11, which belong to neither left nor right, stay.
  conflicts.push_back(SConflict{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  QelLCSDiff::swap_conflict_sides(conflicts);
  EXPECT_EQ(*conflicts.get(0), (SConflict{1, 0, 3, 2, 4, 6, 5, 7, 9, 8, 10, 11}));
}

std::vector<SOutput> to_pieces(const QelLCSDiff::OutputList& list) {
  std::vector<SOutput> out;
  for (uint32_t k = 0; k < list.count(); ++k) out.push_back(*list.get(k));
  return out;
}

// Kinds 0, 1 and 2 name the side the lines come from, with start and count in that side's lines.
// Kind 3 is a marker, whose start tells which marker it is. The change is -1 for pieces that
// belong to none.
SOutput piece(uint32_t kind, uint32_t start, uint32_t count, uint8_t ignored = 0, uint8_t in_change = 0,
              int32_t change = -1, uint8_t filler = 0) {
  SOutput p;
  p.kind = kind;
  p.start = start;
  p.count = count;
  p.ignored = ignored;
  p.in_change = in_change;
  p.change = change;
  p.filler = filler;
  return p;
}

TEST(ThreeSides, TwoWayOutputsInBothOrders) {
  // 10 lines against 11: line 2 replaced by two, line 6 ignored, line 8 deleted.
  const Changes changes = {ch(2, 1, 2, 2), ch(1, 1, 6, 7, true), ch(0, 1, 8, 9)};
  for (bool descending : {false, true}) {
    QelLCSDiff::ChangeList list;
    fill(list, changes, descending);
    // Pieces name a change by its index in the list, which runs backwards when the list is
    // descending: of three changes, the first is then at 2.
    auto index = [&](int32_t k) { return descending ? 2 - k : k; };
    QelLCSDiff::OutputList out;
    QelLCSDiff::ConflictList records;
    // The mask 27 has bits 0, 1, 3 and 4 set, and these are the starts of the marker pieces: 0 and
    // 1 before a side, 3 and 4 after it. The deletion has no right lines, so it gets markers 0 and
    // 3 but neither 1 nor 4.
    QelLCSDiff::make_outputs(list, 10, 11, out, 0, true, true, 27, &records, false);
    const std::vector<SOutput> expected = {
        piece(0, 0, 2),
        piece(3, 0, 1, 0, 1),
        piece(0, 2, 1, 0, 1, index(0)),
        piece(3, 3, 1, 0, 1),
        piece(3, 1, 1, 0, 1),
        piece(1, 2, 2, 0, 1, index(0)),
        piece(3, 4, 1, 0, 1),
        piece(0, 3, 5),  // the ignored change is not one
        piece(3, 0, 1, 0, 1),
        piece(0, 8, 1, 0, 1, index(2)),
        piece(3, 3, 1, 0, 1),
        piece(0, 9, 1),
    };
    EXPECT_EQ(to_pieces(out), expected) << (descending ? "descending" : "ascending");
    // Two records for three changes, as the ignored one gets no record.
    ASSERT_EQ(records.count(), 2u);
    EXPECT_EQ(records.get(0)->first_a, index(0));
    // The end index lies one step beyond the first in list direction, so for a descending list the
    // range is 2 down to 1 and not 2 up to 3.
    EXPECT_EQ(records.get(0)->end_a, descending ? index(0) - 1 : 1);
    // Piece 0 is the common run before the change. The 6 pieces are two runs of lines with a
    // marker on either side of each.
    EXPECT_EQ(records.get(0)->first_output, 1);
    EXPECT_EQ(records.get(0)->output_count, 6);
    // Markers count as one item each: 2 common lines, 7 items of the first change (4 markers and 3
    // lines), 5 common lines, 3 items of the deletion and 1 last line.
    EXPECT_EQ(QelLCSDiff::count_items(out), 2u + 7 + 5 + 3 + 1);

    // The plain form of the right side, then one change alone with ignored ones.
    out.release_blocks();
    QelLCSDiff::make_outputs(list, 10, 11, out, 1, nullptr, 0, 0, nullptr, false);
    EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(1, 0, 2), piece(1, 4, 5), piece(1, 9, 2)}));
    out.release_blocks();
    // The last argument picks one change by index. For the ignored one its right line comes out
    // alone, flagged as ignored and without markers.
    QelLCSDiff::make_outputs(list, 10, 11, out, 0, false, true, 0, nullptr, true, index(1));
    EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(1, 7, 1, 1, 1, index(1))}));
  }
}

TEST(ThreeSides, ThreeSideOutputsTakeChoicesAndKeepOnlyConflicts) {
  // Ancestor 10 items, left 10, right 11.
  NumberInput ancestor(std::vector<uint32_t>(10, 0));
  NumberInput left(std::vector<uint32_t>(10, 1));
  NumberInput right(std::vector<uint32_t>(11, 1));
  QelLCSDiff::Input* inputs[3] = {&ancestor, &left, &right};
  // A left-only change at 1, a conflict at 5 (left replaces, right inserts two).
  const Changes a = {ch(1, 1, 1, 1), ch(1, 1, 5, 5)};
  const Changes b = {ch(2, 1, 5, 5)};
  // The order in which a conflict shows the sides: left, ancestor, right.
  const int32_t order[3] = {1, 0, 2};
  for (bool descending : {false, true}) {
    QelLCSDiff::ChangeList la, lb;
    fill(la, a, descending);
    fill(lb, b, descending);
    QelLCSDiff::OutputList out;
    QelLCSDiff::ConflictList conflicts;
    // The mask 43 has bits 0, 1, 3 and 5 set: markers before ancestor and left, and after ancestor
    // and right. Bits 0 to 2 stand before sides 0 to 2 and bits 3 to 5 after them, so the pieces
    // below carry the markers 1, 0, 3 and 5 in that order. A conflict does not change the return
    // value of 0.
    ASSERT_EQ(QelLCSDiff::make_3_sides_outputs(la, lb, inputs, out, conflicts, 1, 0, false, order, 3, 43), 0);
    const int32_t left_change = descending ? 1 : 0;
    const std::vector<SOutput> expected = {
        piece(1, 0, 1),
        piece(1, 1, 1, 0, 0, left_change),
        piece(1, 2, 3),
        // The conflict's pieces name it by its index in the list returned
        // (0), not by its group (1).
        piece(3, 1, 1, 0, 1),
        piece(1, 5, 1, 0, 1, 0),
        piece(3, 0, 1, 0, 1),
        piece(0, 5, 1, 0, 1, 0),
        piece(3, 3, 1, 0, 1),
        piece(2, 5, 2, 0, 1, 0),
        piece(3, 5, 1, 0, 1),
        piece(1, 6, 4),
    };
    EXPECT_EQ(to_pieces(out), expected) << (descending ? "descending" : "ascending");
    ASSERT_EQ(conflicts.count(), 1u);
    EXPECT_EQ(conflicts.get(0)->start0, 5);
    EXPECT_EQ(conflicts.get(0)->first_output, 3);
    EXPECT_EQ(conflicts.get(0)->output_count, 7);
  }
  // The ancestor as equivalent side: common text comes from it.
  QelLCSDiff::ChangeList la, lb;
  // The right has no changes at all here; its list is left empty. The changed line still comes
  // from the left, between ancestor runs.
  fill(la, {ch(1, 1, 1, 1)}, false);
  QelLCSDiff::OutputList out;
  QelLCSDiff::ConflictList conflicts;
  ASSERT_EQ(QelLCSDiff::make_3_sides_outputs(la, lb, inputs, out, conflicts, 0, 0, false, order, 3, 43), 0);
  EXPECT_EQ(to_pieces(out),
            (std::vector<SOutput>{piece(0, 0, 1), piece(1, 1, 1, 0, 0, 0), piece(0, 2, 8)}));
  EXPECT_EQ(conflicts.count(), 0u);
}

TEST(ThreeSides, TwoPaneFillers) {
  const Changes changes = {ch(3, 1, 2, 2), ch(0, 2, 6, 8)};
  for (bool descending : {false, true}) {
    QelLCSDiff::ChangeList list;
    fill(list, changes, descending);
    const int32_t first = descending ? 1 : 0, second = descending ? 0 : 1;
    QelLCSDiff::OutputList out;
    QelLCSDiff::make_alignment_fillers(list, out, false, false);
    EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(1, 2, 1, 0, 0, first, 1), piece(1, 8, 2, 0, 0, second, 1)}));
    QelLCSDiff::make_alignment_fillers(list, out, false, true);
    EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(1, 2, 1, 0, 0, first, 1), piece(1, 9, 2, 0, 0, second, 1)}));
    QelLCSDiff::make_alignment_fillers(list, out, true, true);
    // Composite: the first change leaves the left 2 items longer, the
    // second evens them out.
    EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(0, 3, 2, 0, 0, first, 1), piece(1, 8, 2, 0, 0, second, 1)}));
  }
}

TEST(ThreeSides, ThreePaneFillers) {
  QelLCSDiff::ChangeList a, b;
  fill(a, {ch(3, 1, 2, 2)}, false);
  fill(b, {ch(0, 2, 6, 6)}, false);
  QelLCSDiff::OutputList out;
  QelLCSDiff::get_common_line_numbering(a, b, out, false);
  // Left gains two lines at ancestor 3; right loses two at ancestor 8.
  EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(0, 3, 2, 0, 0, -1, 1), piece(2, 3, 2, 0, 0, -1, 1),
                                                  piece(2, 6, 2, 0, 0, -1, 1)}));
  QelLCSDiff::get_common_line_numbering(a, b, out, true);
  EXPECT_EQ(to_pieces(out), (std::vector<SOutput>{piece(0, 3, 2, 0, 0, -1, 1), piece(2, 3, 2, 0, 0, -1, 1),
                                                  piece(2, 8, 2, 0, 0, -1, 1)}));

  // Two changes are needed here, since a list with a single one has no direction that could be
  // refused. The other list stays as it was.
  fill(a, {ch(1, 1, 1, 1), ch(3, 1, 5, 5)}, true);
  try {
    QelLCSDiff::get_common_line_numbering(a, b, out, false);
    // Reached only when nothing was thrown, which would otherwise let the test pass unnoticed.
    FAIL() << "a descending couple was taken";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
    // The description is compared letter by letter, so its wording is part of what this test
    // fixes.
    EXPECT_EQ(utf8_of(QelError::get_thread_description().text),
              "change list must be in foward order for get_common_line_numbering(3 sides)");
  }
}

// The lists are indexed by kind, and pieces keep their relative order within each. The marker of
// kind 3 goes to none of the three lists, though count_items() does include it: 2 + 1 + 3 + 1 + 1
// = 8.
TEST(ThreeSides, SplitOutputsByKind) {
  QelLCSDiff::OutputList pieces, lists[3];
  for (const SOutput& p : {piece(0, 0, 2), piece(3, 1, 1), piece(1, 2, 3), piece(2, 0, 1), piece(1, 7, 1)})
    pieces.push_back(p);
  QelLCSDiff::split_outputs(pieces, lists);
  EXPECT_EQ(to_pieces(lists[0]), (std::vector<SOutput>{piece(0, 0, 2)}));
  EXPECT_EQ(to_pieces(lists[1]), (std::vector<SOutput>{piece(1, 2, 3), piece(1, 7, 1)}));
  EXPECT_EQ(to_pieces(lists[2]), (std::vector<SOutput>{piece(2, 0, 1)}));
  EXPECT_EQ(QelLCSDiff::count_items(pieces), 8u);
}

}  // namespace
