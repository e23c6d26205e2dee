// The find adapters of a text pane and its find entry, over a pane held in
// memory: status messages, replacements with escapes and groups, a refused
// replacement that does not stop the engine, replace-all as one undo
// bracket, marks, the selection, and the differences searched "within
// differences" (a changed line with in-line differences gives its
// highlighted runs only).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "documents/text/doc_text_find_panes.h"
#include "documents/text/doc_text_find_replace_memory.h"
#include "tests/documents_text/find_test_options.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using Engine = QxFindReplaceEngine;
using Range = Engine::Range;

using FakePane = QxTextMemoryPane;

using find_test::options;

TEST(TextPaneFind, StatusMessagesOfFindWrapCountAndReturn) {
  FakePane pane("ab ab\nab\n");
  Engine::SSearchState state;
  Engine::SOptions o = options("ab");
  o.wrap = true;
  // Three matches down, then past the end back to the first one.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(qx_text_pane_find(pane, o, Engine::find_next, state), QEL_OK);
  EXPECT_EQ(pane.status.log, (std::vector<std::string>{"", "", "", "Search: passed end of document !",
                                                   "Search: reached the starting point of the search !"}));
  EXPECT_EQ(pane.selection_start, 0);
  EXPECT_EQ(pane.selection_end, 2);
  pane.status.log.clear();
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::mark_all, state), QEL_OK);
  EXPECT_EQ(pane.status.log, std::vector<std::string>{"3 occurrences"});
  // Lines 0 and 1 carry the mark (marker 7) once each.
  EXPECT_EQ(pane.markers, (std::map<int64_t, uint32_t>{{0, 1u << 7}, {1, 1u << 7}}));
  EXPECT_EQ(qx_text_pane_find(pane, options("zz"), Engine::find_next, state), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(qx_text_pane_find(pane, options("(", "", true), Engine::find_next, state) >= QEL_ERR_FIRST, true);
}

TEST(TextPaneFind, FindAgainNeedsFilledOptionsAndTakesItsOwnDirection) {
  FakePane pane("one two one\n");
  Engine::SSearchState state;
  Engine::SOptions never;
  never.text_to_find = QelDescStr("one");
  EXPECT_EQ(qx_text_pane_find_again(pane, never, false, state), QEL_OK);
  EXPECT_EQ(pane.selection_end, 0);
  EXPECT_FALSE(state.anchor_set);
  Engine::SOptions o = options("one");
  pane.set_selection(5, 5);
  ASSERT_EQ(qx_text_pane_find_again(pane, o, false, state), QEL_OK);
  EXPECT_EQ(pane.selection_start, 8);
  ASSERT_EQ(qx_text_pane_find_again(pane, o, true, state), QEL_OK);
  EXPECT_EQ(pane.selection_start, 0);
}

TEST(TextPaneFind, ReplacementsDecodeEscapesThenExpandGroups) {
  struct Case {
    const char* find;
    const char* replace;
    bool regular;
    const char* expected;
  } cases[] = {
      // Literal: the replacement as typed.
      {"a=b", "\\t$1", false, "x \\t$1 y\n"},
      // Escapes decoded, then "$" expanded; a group beyond the expression's.
      {"(\\w)=(\\w)", "$2\\t$1\\x21$3", true, "x b\ta![substring 3 does not exist] y\n"},
      // An escaped dollar is decoded first and then expands.
      {"(\\w)=(\\w)", "\\x241\\u00e9", true, "x a\u00e9 y\n"},
      // "$$" is a dollar; a group that took no part is empty.
      {"(\\w)=(z)?(\\w)", "[$2]$$", true, "x []$ y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replace);
    FakePane pane("x a=b y\n");
    Engine::SSearchState state;
    ASSERT_EQ(qx_text_pane_find(pane, options(c.find, c.replace, c.regular), Engine::replace_all, state), QEL_OK);
    EXPECT_EQ(pane.text(), c.expected);
    EXPECT_EQ(pane.undo_actions, 1);
    EXPECT_EQ(pane.open_actions, 0);
  }
}

TEST(TextPaneFind, ARefusedReplacementChangesNothingAndTheEngineGoesOn) {
  FakePane pane("aa b aa\n");
  pane.editable = false;
  Engine::SSearchState state;
  pane.set_selection(1, 1);
  ASSERT_EQ(qx_text_pane_find(pane, options("aa", "ccc"), Engine::replace_all, state), QEL_OK);
  EXPECT_EQ(pane.text(), "aa b aa\n");
  EXPECT_EQ(pane.replacements, 2);
  EXPECT_EQ(pane.status.log, std::vector<std::string>{"2 occurrences"});
  // Without a range found the selection stays.
  EXPECT_EQ(pane.selection_start, 1);
  EXPECT_EQ(pane.selection_end, 1);
  EXPECT_EQ(pane.open_actions, 0);
  // Replace and find next on the refused match: the selection runs to the
  // match end, and the next match is found.
  pane.set_selection(0, 2);
  ASSERT_EQ(qx_text_pane_find(pane, options("aa", "ccc"), Engine::replace_and_find_next, state), QEL_OK);
  EXPECT_EQ(pane.text(), "aa b aa\n");
  EXPECT_EQ(pane.selection_start, 5);
  EXPECT_EQ(pane.selection_end, 7);
}

TEST(TextPaneFind, ReplaceAllInTheSelectionAdjustsIt) {
  FakePane pane("ab ab ab ab\n");
  Engine::SSearchState state;
  Engine::SOptions o = options("ab", "xyz");
  o.selection_only = true;
  pane.set_selection(3, 8);
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::replace_all, state), QEL_OK);
  EXPECT_EQ(pane.text(), "ab xyz xyz ab\n");
  EXPECT_EQ(pane.selection_start, 3);
  EXPECT_EQ(pane.selection_end, 10);
}

TEST(TextPaneFindRanges, DifferencesAndInLineRuns) {
  // Lines: 0 "same foo\n" (0-8), 1 "chg foo foo\n" (9-20), 2 "del foo\n"
  // (21-28), 3 "same foo\n" (29-37).
  const std::string text = "same foo\nchg foo foo\ndel foo\nsame foo\n";
  struct Case {
    bool inline_differences;
    int64_t start, length;
    bool up;
    Range expected;
  } cases[] = {
      // Line 1 carries marker 3: its highlighted run 17-20 alone ("foo").
      {true, 0, 38, false, {17, 3}},
      {true, 18, 20, false, {18, 2}},
      // Past the run: the next marked line, a deleted one, whole.
      {true, 20, 18, false, {21, 8}},
      // Backwards: the last marked line first, then the run from its end.
      {true, 0, 38, true, {21, 8}},
      {true, 0, 21, true, {17, 3}},
      {true, 0, 17, true, {0, 0}},
      // Without in-line differences a marker-3 line counts whole.
      {false, 0, 38, false, {9, 12}},
      // The range ends at the start of line 3: that line is not asked.
      {true, 29, 0, false, {0, 0}},
      {true, 30, 8, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length) + (c.up ? " up" : ""));
    FakePane pane(text);
    pane.inline_differences = c.inline_differences;
    pane.markers = {{1, 1u << 3}, {2, 1u << 1}, {3, 1u << 6}};
    pane.highlight(17, 20);
    QxTextFindRangeEnumerator ranges(pane);
    const Range found = ranges.next_range(Range{c.start, c.length}, c.up);
    EXPECT_EQ(found.start, c.expected.start);
    EXPECT_EQ(found.count, c.expected.count);
  }
}

TEST(TextPaneFindRanges, WithinDifferencesFindsOnlyInsideTheRuns) {
  FakePane pane("same foo\nchg foo foo\ndel foo\nsame foo\n");
  pane.markers = {{1, 1u << 3}, {2, 1u << 1}};
  pane.highlight(17, 20);
  Engine::SSearchState state;
  Engine::SOptions o = options("foo");
  o.within_differences = true;
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::mark_all, state), QEL_OK);
  EXPECT_EQ(pane.status.log, std::vector<std::string>{"2 occurrences"});
  EXPECT_EQ(pane.selection_start, 17);
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::find_next, state), QEL_OK);
  EXPECT_EQ(pane.selection_start, 25);
  o.search_up = true;
  pane.set_selection(38, 38);
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::find_next, state), QEL_OK);
  EXPECT_EQ(pane.selection_start, 25);
  ASSERT_EQ(qx_text_pane_find(pane, o, Engine::find_next, state), QEL_OK);
  EXPECT_EQ(pane.selection_start, 17);
  EXPECT_EQ(qx_text_pane_find(pane, o, Engine::find_next, state), QEL_ERR_NOT_FOUND);
}

TEST(TextPaneFind, SelectionAfterABound) {
  FakePane pane("0123456789\n");
  QxTextFindSelection selection(pane);
  pane.set_selection(4, 7);
  Range got;
  bool ends_after = true;
  EXPECT_TRUE(selection.get_selection_after(-1, got, ends_after));
  EXPECT_FALSE(ends_after);
  EXPECT_EQ(got.start, 4);
  EXPECT_EQ(got.count, 3);
  EXPECT_TRUE(selection.get_selection_after(4, got, ends_after));
  EXPECT_TRUE(selection.get_selection_after(6, got, ends_after));
  EXPECT_TRUE(ends_after);
  EXPECT_FALSE(selection.get_selection_after(7, got, ends_after));
}

}  // namespace
