// Selections of the column views: ranges and trimming, the handler that
// mirrors a 1-byte column into a 4-byte one through convert_coordinate, the
// repaints it asks of the interactions, rectangles and the limits source.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/diff/hexedit/hexedit_views.h"

using namespace VqBinary;
using namespace VqBinaryTest;
using Qel::Text::SAnnotationLimit;
using Qel::Text::SVisualPosition;

namespace {

// Records what the handler asks: the lines of each rectangle, each refresh.
class FakeInteractions final : public View::Interactions {
 public:
  explicit FakeInteractions(SelectionHandler* handler) : m_handler(handler) {}
  wxRect line_rect(int64_t first, int64_t last) override {
    lines.emplace_back(first, last);
    return wxRect(0, int(first * 16), 100, int((last - first + 1) * 16));
  }
  void refresh_rect(const wxRect& rect) override { refreshed.push_back(rect); }
  SelectionHandler* selection_handler() override { return m_handler; }
  GridPosition caret() override { return {}; }
  std::vector<std::pair<int64_t, int64_t>> lines;
  std::vector<wxRect> refreshed;

 private:
  SelectionHandler* m_handler;
};

// The editor's transformer: a position of one column as the other's.
class ColumnTransformer final : public SelectionHandler::Transformer {
 public:
  explicit ColumnTransformer(std::vector<TabularView*> views) : m_views(std::move(views)) {}
  // The indices count into m_views, so that vector must list the views in the order in which they
  // were added to the handler.
  void transform_position(GridPosition& out, uint32_t target, uint32_t source, const GridPosition& p) override {
    out = m_views[source]->convert_coordinate(p, *m_views[target]);
  }

 private:
  std::vector<TabularView*> m_views;
};

// 128 bytes, 16 a line; column 0 in bytes, column 1 in 4-byte words.
struct Columns {
  explicit Columns(bool transformed) : g(&data, 16, 8) {
    g.attach(bytes, 1, &plain);
    g.attach(words, 4, &plain);
    bytes.set_interactions(&bytes_ui);
    words.set_interactions(&words_ui);
    // The transformer decides whether views get selections of their own, so it is set before they
    // are added. Without it both views have index 0 and share one selection.
    if (transformed) handler.set_transformer(&transformer);
    handler.add_view(&bytes);
    handler.add_view(&words);
  }
  // Packs the item above the low 16 bits and the character into them, the layout of a visual
  // position.
  GridPosition at(TabularView& view, int64_t item, uint32_t character = 0) {
    return view.make_view_coordinate(SVisualPosition{(item << 16) | character}, 1, false);
  }
  // The caret's item comes first and the anchor's second, so a pair such as (4, 9) is a reversed
  // range. A position without a coordinate reads as -1.
  std::pair<int64_t, int64_t> items(TabularView& view, const SelectionRange& r) {
    return {item_and_character(view, r.caret).first, item_and_character(view, r.anchor).first};
  }
  // Declaration order matters: the grid fixture takes the address of data in its initializer, so
  // data is built before it and destroyed after it.
  MemoryData data{128};
  GridFixture g;
  PlainMovementsController plain;
  ColumnView bytes, words;
  SelectionHandler handler;
  ColumnTransformer transformer{{&bytes, &words}};
  FakeInteractions bytes_ui{&handler}, words_ui{&handler};
};

using Items = std::pair<int64_t, int64_t>;

}  // namespace

TEST(Selection, NewCopiedMovedAndResized) {
  Columns c(true);
  Selection s;
  ASSERT_EQ(s.count(), 1u);
  EXPECT_TRUE(s.is_empty());
  EXPECT_FALSE(s.caret_coordinate());
  EXPECT_EQ(s.mode, kSelectionStream);
  // Ranges are written caret first, then anchor. A new selection already holds one empty range, so
  // two additions make three and the last, index 2, is the main one.
  s.add_range({c.at(c.bytes, 9), c.at(c.bytes, 3)});
  s.add_range({c.at(c.bytes, 20), c.at(c.bytes, 30)});
  s.mode = kSelectionRectangle;
  s.move_extends = true;
  const Selection copy = s;
  EXPECT_EQ(copy.count(), s.count());
  EXPECT_EQ(copy.main, 2u);
  EXPECT_TRUE(copy.move_extends);
  EXPECT_EQ(c.items(c.bytes, copy.bounds()), Items(-1, 30));  // the new selection's range has no coordinates
  Selection moved = std::move(s);
  EXPECT_EQ(moved.count(), 3u);
  EXPECT_EQ(s.count(), 1u);  // the source is cleared
  EXPECT_FALSE(s.move_extends);
  EXPECT_EQ(s.mode, kSelectionStream);
  // The mode came over as rectangle with the move. In stream mode main_or_bounds gives the main
  // range, 20 to 30, and not the bounds seen above.
  moved.mode = kSelectionStream;
  EXPECT_EQ(c.items(c.bytes, moved.main_or_bounds()), Items(20, 30));
  // The main index was 2 and would point past the single range left, so it has to fall back to 0.
  moved.resize(1, {});
  EXPECT_EQ(moved.count(), 1u);
  EXPECT_EQ(moved.main, 0u);
  moved.resize(0, {});
  EXPECT_EQ(moved.count(), 1u);  // never empty
}

// The main range is never trimmed; a range that only touches the cut at an
// end point keeps every selected byte.
TEST(Selection, TrimCutsOtherRanges) {
  Columns c(true);
  // Takes the caret first, so the cases cover both directions. Trimming keeps the direction: caret
  // 30, anchor 10 cut by 20 to 40 becomes caret 20, anchor 10. A range that strictly contains the
  // cut is removed, not split in two.
  const auto r = [&](int64_t caret, int64_t anchor) { return SelectionRange{c.at(c.bytes, caret), c.at(c.bytes, anchor)}; };
  struct Case {
    const char* what;
    SelectionRange range;
    std::vector<Items> after;  // the other range after trim (20, 40), nothing when removed
  } cases[] = {
      {"apart", r(0, 10), {{0, 10}}},
      {"touching the start", r(10, 20), {{10, 20}}},
      {"touching the end", r(50, 40), {{50, 40}}},
      {"strictly inside", r(25, 30), {}},
      {"strictly containing", r(10, 50), {}},
      {"equal", r(40, 20), {}},
      {"over the start, reversed", r(30, 10), {{20, 10}}},
      {"over the end", r(30, 50), {{40, 50}}},
      {"from the start inside", r(20, 30), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Selection s;
    s.set_single_range(k.range);
    // The second range is made the main one, so the case's range at index 0 is open to trimming,
    // while 60 to 70 must come through unchanged.
    s.append(r(60, 70));
    s.main = 1;
    s.trim(r(20, 40));
    std::vector<Items> others;
    for (uint32_t i = 0; i < s.count(); ++i)
      if (i != s.main) others.push_back(c.items(c.bytes, s.range(i)));
    EXPECT_EQ(others, k.after);
    EXPECT_EQ(c.items(c.bytes, s.main_range()), Items(60, 70));
  }
  // Here the main range itself overlaps the cut and still stays whole.
  Selection s;
  s.set_single_range(r(20, 40));
  s.trim(r(25, 30));
  EXPECT_EQ(c.items(c.bytes, s.main_range()), Items(20, 40));
}

TEST(SelectionHandler, WithoutATransformerEveryViewSharesOneSelection) {
  Columns c(false);
  EXPECT_EQ(c.handler.view_index(&c.words), 0);
  EXPECT_EQ(&c.handler.selection_of(&c.bytes), &c.handler.selection_of(&c.words));
  // Set through one view and read through the other: the items come back as 8 and 4, with no
  // conversion between the columns.
  c.handler.set_selection(&c.words, c.at(c.words, 8), c.at(c.words, 4));
  EXPECT_EQ(c.items(c.bytes, c.handler.selection_of(&c.bytes).main_range()), Items(8, 4));
  EXPECT_EQ(c.handler.selection_count(), 1u);
}

TEST(SelectionHandler, MirrorsTheOneByteColumnIntoTheFourByteOne) {
  Columns c(true);
  EXPECT_EQ(c.handler.reference_count(), 0);
  // Allocated on the heap because the last release deletes the handler. The one inside Columns is
  // a plain member with a count of 0 and must not be released this way.
  auto* counted = new SelectionHandler;
  counted->add_reference();
  EXPECT_TRUE(counted->release());  // the last reference deletes it
  EXPECT_EQ(c.handler.view_index(&c.words), 1);
  // A view that was never added has index -1, and asking for its selection throws instead of
  // returning some other view's.
  ColumnView stranger;
  EXPECT_EQ(c.handler.view_index(&stranger), -1);
  EXPECT_THROW(c.handler.selection_of(&stranger), QelError);
  // Each end goes to the nearest 4-byte boundary: (13 + 2) / 4 * 4 = 12 and (5 + 2) / 4 * 4 = 4.
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 13), c.at(c.bytes, 5));
  EXPECT_EQ(c.items(c.words, c.handler.selection_of(&c.words).main_range()), Items(12, 4));
  EXPECT_EQ(c.handler.current_view(), 0u);
  // Extending in the other view makes it the current one and starts from its own anchor. That
  // anchor was rounded to 4, so the byte column's anchor moves from 5 to 4 as well.
  c.handler.extend_to(&c.words, c.at(c.words, 24));
  EXPECT_EQ(c.handler.current_view(), 1u);
  EXPECT_EQ(c.items(c.bytes, c.handler.selection_of(&c.bytes).main_range()), Items(24, 4));
}

TEST(SelectionHandler, RepaintsExactlyTheTouchedLines) {
  Columns c(true);
  c.handler.set_empty_selection(&c.bytes, c.at(c.bytes, 20));  // line 1
  // Clears what the empty selection left pending, so the flags checked below come from the next
  // call alone.
  c.bytes.take_pending_changes();
  c.words.take_pending_changes();
  // Only the line lists are cleared; the refreshed rectangles stay, which explains the extra one
  // counted below.
  c.bytes_ui.lines.clear();
  c.words_ui.lines.clear();
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 50), c.at(c.bytes, 20));  // to line 3
  EXPECT_EQ(c.bytes_ui.lines, (std::vector<Items>{{1, 3}}));
  EXPECT_EQ(c.words_ui.lines, (std::vector<Items>{{1, 3}}));
  ASSERT_EQ(c.bytes_ui.refreshed.size(), c.bytes_ui.lines.size() + 1);  // the empty selection's repaint too
  EXPECT_EQ(c.bytes_ui.refreshed.back(), wxRect(0, 16, 100, 48));
  EXPECT_EQ(c.bytes.take_pending_changes(), View::kSelectionChanged);
  EXPECT_EQ(c.words.take_pending_changes(), View::kSelectionChanged);

  // The same single range again: no repaint; with two ranges: always.
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 50), c.at(c.bytes, 20));
  EXPECT_EQ(c.bytes_ui.lines.size(), 1u);
  c.handler.add_dragged_range(&c.bytes, {c.at(c.bytes, 100), c.at(c.bytes, 90)});
  // Ends the drag, so the call below meets a selection of two ranges with nothing saved from
  // before.
  c.handler.forget_saved_ranges();
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 100), c.at(c.bytes, 90));
  ASSERT_EQ(c.bytes_ui.lines.size(), 2u);
  EXPECT_EQ(c.bytes_ui.lines.back(), Items(1, 6));  // every range of the selection
}

TEST(SelectionHandler, CaretMovementsCollapseOrExtend) {
  Columns c(true);
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 10), c.at(c.bytes, 2));
  // With no selection mode the range collapses onto the new caret. In the word column 30 rounds up
  // to 32, the first cell of the next line.
  c.handler.move_position_to(&c.bytes, c.at(c.bytes, 30), kSelectionNone);
  EXPECT_EQ(c.items(c.bytes, c.handler.selection_of(&c.bytes).main_range()), Items(30, 30));
  EXPECT_EQ(c.items(c.words, c.handler.selection_of(&c.words).main_range()), Items(32, 32));
  // This flag makes a plain movement extend: the caret goes to 40 and the anchor stays at 30.
  c.handler.selection_of(&c.bytes).move_extends = true;
  c.handler.move_position_to(&c.bytes, c.at(c.bytes, 40), kSelectionNone);
  EXPECT_EQ(c.items(c.bytes, c.handler.selection_of(&c.bytes).main_range()), Items(40, 30));
  c.handler.move_position_to(&c.bytes, c.at(c.bytes, 44), kSelectionStream);
  EXPECT_EQ(c.items(c.bytes, c.handler.selection_of(&c.bytes).main_range()), Items(44, 30));
}

TEST(SelectionHandler, RectanglesGiveOneRangePerLine) {
  Columns c(true);
  // The stream selection's main range becomes the rectangle, caret corner
  // its caret: from line 1, cell 3 to line 4, cell 9.
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 16 + 3), c.at(c.bytes, 16 + 3));
  c.handler.move_position_to(&c.bytes, c.at(c.bytes, 64 + 9), kSelectionRectangle);
  // The reference stays bound to the handler's own selection, so the checks below see what later
  // handler calls do to it.
  Selection& s = c.handler.selection_of(&c.bytes);
  EXPECT_EQ(s.mode, kSelectionRectangle);
  EXPECT_EQ(c.items(c.bytes, s.rectangle), Items(64 + 9, 16 + 3));
  ASSERT_EQ(s.count(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.items(c.bytes, s.range(i)), Items(16 * (i + 1) + 9, 16 * (i + 1) + 3));
  // The main range is the one on the caret's line, here the last.
  EXPECT_EQ(s.main, 3u);
  EXPECT_EQ(c.bytes.line_of(s.main_range().caret), 4u);
  EXPECT_EQ(c.handler.selection_of(&c.words).count(), 4u);
  // Corners on one line: one range; upward: lines in decreasing order.
  c.handler.extend_to(&c.bytes, c.at(c.bytes, 16 + 12));
  EXPECT_EQ(s.count(), 1u);
  c.handler.extend_to(&c.bytes, c.at(c.bytes, 0 + 1));
  ASSERT_EQ(s.count(), 2u);
  EXPECT_EQ(c.items(c.bytes, s.range(0)), Items(16 + 1, 16 + 3));
  EXPECT_EQ(c.items(c.bytes, s.main_range()), Items(1, 3));
  // Back to a stream: the main range alone.
  c.handler.move_position_to(&c.bytes, c.at(c.bytes, 5), kSelectionStream);
  EXPECT_EQ(s.mode, kSelectionStream);
  EXPECT_EQ(s.count(), 1u);
  EXPECT_EQ(c.items(c.bytes, s.main_range()), Items(5, 3));
}

TEST(SelectionHandler, DragsRestartFromTheSavedRangesAndAssignmentsMirror) {
  Columns c(true);
  c.handler.set_selection(&c.bytes, c.at(c.bytes, 10), c.at(c.bytes, 0));
  // The dragged range covers 8 to 60 and overlaps the first one, which is trimmed from 0 to 10
  // down to 0 to 8.
  c.handler.add_dragged_range(&c.bytes, {c.at(c.bytes, 60), c.at(c.bytes, 8)});
  Selection& s = c.handler.selection_of(&c.bytes);
  ASSERT_EQ(s.count(), 2u);
  EXPECT_EQ(c.items(c.bytes, s.range(0)), Items(8, 0));
  c.handler.add_dragged_range(&c.bytes, {c.at(c.bytes, 40), c.at(c.bytes, 30)});  // from the saved ranges again
  ASSERT_EQ(s.count(), 2u);
  // The first range is back at 10: each drag step trims a fresh copy of the saved ranges, so a
  // drag that shrinks again gives back what it had covered.
  EXPECT_EQ(c.items(c.bytes, s.range(0)), Items(10, 0));
  EXPECT_EQ(c.items(c.bytes, s.main_range()), Items(40, 30));
  EXPECT_TRUE(s.saved_ranges_valid);
  c.handler.forget_saved_ranges();
  EXPECT_FALSE(s.saved_ranges_valid);

  Selection script;
  script.set_single_range({c.at(c.bytes, 5), c.at(c.bytes, 1)});
  script.append({c.at(c.bytes, 70), c.at(c.bytes, 66)});
  // Picks the first range as the main one, to show that the mirrored selection takes over the
  // index as well as the ranges.
  script.main = 0;
  c.handler.assign_selection(&c.bytes, script);
  const Selection& mirrored = c.handler.selection_of(&c.words);
  ASSERT_EQ(mirrored.count(), 2u);
  EXPECT_EQ(c.items(c.words, mirrored.range(0)), Items(4, 0));
  EXPECT_EQ(c.items(c.words, mirrored.range(1)), Items(72, 68));
  EXPECT_EQ(mirrored.main, 0u);
  // The argument is the very object being assigned to, so it must not be cleared before it has
  // been read; both ranges have to remain.
  c.handler.assign_selection(&c.bytes, c.handler.selection_of(&c.bytes));  // itself
  EXPECT_EQ(c.handler.selection_of(&c.bytes).count(), 2u);
}

TEST(SelectionLimitsSource, SortedRangeAndCaretLimits) {
  Columns c(true);
  // Writes each limit as its item, "o" if it opens, "c" if it closes, and its kind. An empty range
  // or a caret does both at one place, hence "oc".
  const auto drain = [](SelectionLimitsSource& source) {
    std::vector<std::string> out;
    for (SAnnotationLimit l; source.next(l);)
      out.push_back(std::to_string(l.at.item()) + (l.is_start ? "o" : "") + (l.is_end ? "c" : "") + " " +
                    std::to_string(l.info.kind));
    return out;
  };
  Selection empty;
  // With an empty selection and a caret position without a coordinate there is nothing to report,
  // so the first call already returns false.
  SelectionLimitsSource nothing(c.bytes, empty, GridPosition(), 0);
  SAnnotationLimit limit;
  EXPECT_FALSE(nothing.next(limit));
  SelectionLimitsSource caret_only(c.bytes, empty, c.at(c.bytes, 7), 1);
  EXPECT_EQ(drain(caret_only), (std::vector<std::string>{"7oc 97"}));

  Selection s;
  s.set_single_range({c.at(c.bytes, 20), c.at(c.bytes, 10)});
  s.append({c.at(c.bytes, 30), c.at(c.bytes, 20)});
  // An empty range exactly where the first range ends and the second starts, with the caret there
  // too, so the order of limits at one item is put to the test.
  s.append({c.at(c.bytes, 20), c.at(c.bytes, 20)});
  c.words.focused = true;  // any view of the handler
  SelectionLimitsSource source(c.bytes, s, c.at(c.bytes, 20), 1);
  // At item 20 the opening limits come first, then the empty range and the caret, and the closing
  // limit of 10 to 20 last. The caret's kind is 225 here and was 97 before focus was set.
  EXPECT_EQ(drain(source), (std::vector<std::string>{"10o 160", "20o 160", "20oc 160", "20oc 225", "20c 160", "30c 160"}));
}
