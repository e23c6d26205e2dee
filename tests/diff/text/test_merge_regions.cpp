// Resolving one conflict: every resolution kind, the marked block, and the
// character-level merge of a region and of whole texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

namespace {

using Merge = QelTextDiffMerge;
using Strings = std::vector<std::string>;

// Keeps the list's elements apart, so a comparison also checks where the output is split; in kind
// 10 a marker and the line end after it are two elements. joined below hides the split and
// compares the text alone.
Strings strings_of(const Merge::LineList& list) {
  Strings out;
  for (const QelDescStr& s : list) out.push_back(utf8_of(s));
  return out;
}

std::string joined(const Merge::LineList& list) {
  std::string out;
  for (const QelDescStr& s : list) out += utf8_of(s);
  return out;
}

// A three-way merge in the mode; mode 1 with the document's addenda, mode
// 2 is mode 1 without addenda (every level).
void merge3(Merge& merge, const char* ancestor, const char* left, const char* right, uint32_t mode = 0) {
  STextComparisonOptions options;
  Merge::SMergeAddenda addenda;
  // Mode 2 exists only in these tests. It becomes 1 before the call, and taking this branch skips
  // the one that fills the addenda, so the couples keep their default state.
  if (mode == 2) {
    mode = 1;
  } else if (mode == 1) {
    QelSmartPtr<Merge::SAddendum> levels(Merge::SMultiLevelAddendum::from_options(options));
    for (auto& couple : addenda.couples) couple = levels;
  }
  // A failed assertion here returns from this helper only and the calling test goes on. The texts
  // passed in must conflict, since a clean merge fails this check too.
  ASSERT_EQ(merge.realize_3ways_merge(utf8_text(ancestor), utf8_text(left), utf8_text(right), mode, options, nullptr,
                                      addenda).code(),
            QEL_ERR_CONFLICT);
}

// The three texts differ in one word of the second line, which gives exactly one conflict: region
// 0 exists and region 1 does not.
const char* const kAncestor = "a\nthe quick fox\nb\n";
const char* const kLeft = "a\nthe slow fox\nb\n";
const char* const kRight = "a\nthe fast fox\nb\n";

TEST(MergeResult, EveryKindOnOneConflict) {
  struct Case {
    int32_t kind;
    int32_t result;
    Strings expected;
  };
  const std::string before_left = "<<<<<<<<<<<<<<<<", ancestor_mark = "----------------", after_right = ">>>>>>>>>>>>>>>>";
  // Kinds 5, 6 and 7 append the left, right and ancestor lines, 8 and 9 both sides in either
  // order, and 10 the marked block. Kinds 2 and 3 empty the list, while the kinds answered with an
  // error code leave it as it was.
  const std::vector<Case> cases = {
      {0, QEL_ERR_CONFLICT, {"kept"}},
      {1, QEL_ERR_CONFLICT, {"kept"}},
      {2, 0, {}},
      {3, 0, {}},
      {4, QEL_ERR_INVALID_PARAMETER, {"kept"}},
      {5, 0, {"kept", "the slow fox\n"}},
      {6, 0, {"kept", "the fast fox\n"}},
      {7, 0, {"kept", "the quick fox\n"}},
      {8, 0, {"kept", "the slow fox\n", "the fast fox\n"}},
      {9, 0, {"kept", "the fast fox\n", "the slow fox\n"}},
      {10, 0, {"kept", before_left, "\n", "the slow fox\n", ancestor_mark, "\n", "the quick fox\n", ancestor_mark,
               "\n", "the fast fox\n", after_right, "\n"}},
      {16, QEL_ERR_INVALID_PARAMETER, {"kept"}},
  };
  for (uint32_t mode : {0u, 1u}) {
    Merge merge;
    // One merge serves all the cases, so resolving a region with one kind must not change what the
    // next kind reads.
    merge3(merge, kAncestor, kLeft, kRight, mode);
    for (const Case& c : cases) {
      Merge::LineList out;
      // The element already in the list shows whether a kind appends, clears or leaves the list
      // alone; with an empty list, kinds 0 and 2 would look the same.
      out.push_back(utf8_text("kept"));
      bool must_end = false;
      EXPECT_EQ(merge.realize_merge_result(nullptr, 0, c.kind, out, must_end, SMergedTextSettings()), c.result)
          << c.kind;
      EXPECT_EQ(strings_of(out), c.expected) << "kind " << c.kind << " mode " << mode;
    }
    Merge::LineList out;
    bool must_end = false;
    EXPECT_EQ(merge.realize_merge_result(nullptr, 1, 5, out, must_end, SMergedTextSettings()),
              QEL_ERR_INVALID_PARAMETER);
  }
  // No comparison has run on this object, so even a valid kind and index are answered with an
  // error code.
  Merge none;
  Merge::LineList out;
  bool must_end = false;
  EXPECT_EQ(none.realize_merge_result(nullptr, 0, 5, out, must_end, SMergedTextSettings()), QEL_ERR_INCONSISTENT);
}

TEST(MergeResult, CharacterLevelKinds) {
  struct Case {
    int32_t kind;
    const char* expected;
  };
  // The default inline markers carry their own spaces: "the " followed by " <<< " gives the two
  // spaces before the marker. Kinds 12 and 13 write one side with only its own marker, 14 and 15
  // join both sides without the ancestor.
  const std::vector<Case> cases = {
      {11, "the  <<< slow ||| quick ||| fast >>>  fox\n"},
      {12, "the  <<< slow fox\n"},
      {13, "the fast >>>  fox\n"},
      {14, "the  <<< slowfast >>>  fox\n"},
      {15, "the fast >>>  <<< slow fox\n"},
  };
  for (uint32_t mode : {0u, 1u, 2u}) {
    Merge merge;
    merge3(merge, kAncestor, kLeft, kRight, mode);
    for (const Case& c : cases) {
      Merge::LineList out;
      // Starts as true so that the check below proves the call writes it; the merged line already
      // has its end.
      bool must_end = true;
      SMergedTextSettings settings;
      SMergedTextSettings::ConflictRangeList ranges;
      settings.conflict_ranges = &ranges;
      ASSERT_EQ(merge.realize_merge_result(nullptr, 0, c.kind, out, must_end, settings), 0) << c.kind;
      EXPECT_EQ(joined(out), c.expected) << "kind " << c.kind << " mode " << mode;
      EXPECT_FALSE(must_end);
      if (c.kind == 11) {
        // One range over the fragments and markers, in characters.
        ASSERT_EQ(ranges.count(), 1u);
        // The range starts after "the ", at 4, and spans four markers of 5 characters and the
        // words of 4, 5 and 4: 33 in all.
        EXPECT_EQ(ranges.get(0)->first, 4);
        EXPECT_EQ(ranges.get(0)->count, int32_t(std::string(" <<< slow ||| quick ||| fast >>> ").size()));
      }
    }
  }
}

TEST(MergeResult, OneSidedWordsAreTakenAndMarkersEscaped) {
  for (uint32_t mode : {0u, 1u}) {
    Merge merge;
    // Only the left side changes the first word, so ONE is taken without markers; both sides
    // change the third, so it is marked with all three versions.
    merge3(merge, "one two three\n", "ONE two THREE\n", "one two 3\n", mode);
    Merge::LineList out;
    bool must_end = false;
    ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 11, out, must_end, SMergedTextSettings()), 0);
    EXPECT_EQ(joined(out), "ONE two  <<< THREE ||| three ||| 3 >>> \n") << mode;
  }
  Merge merge;
  merge3(merge, "x\na<b\n", "x\na<c&\n", "x\na<d\n");
  SMergedTextSettings settings;
  settings.text_escapement = SInclusiveTextLookAndFeel::kEscapeXml;
  settings.inline_conflict_before_left = qel_lit("[");
  settings.inline_conflict_before_ancestor = qel_lit("|");
  settings.inline_conflict_after_ancestor = qel_lit("|");
  settings.inline_conflict_after_right = qel_lit("]");
  Merge::LineList out;
  bool must_end = false;
  ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 11, out, must_end, settings), 0);
  // The common "a<" stands outside the markers and is escaped like the fragments inside them: "<"
  // becomes "&lt;" and the left side's "&" becomes "&amp;".
  EXPECT_EQ(joined(out), "a&lt;[c&amp;|b|d]\n");
  // Results are appended, so the list must be emptied before the next kind is checked.
  out.clear();
  ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 5, out, must_end, settings), 0);
  EXPECT_EQ(strings_of(out), Strings{"a&lt;c&amp;\n"});
}

TEST(MergeResult, TwoWayContext) {
  Merge merge;
  // A two-way comparison answers 0 although the texts differ, unlike the conflicting three-way
  // merges above, and its change can still be resolved as region 0.
  ASSERT_EQ(merge.realize_diff(utf8_text("a\nthe slow fox\n"), utf8_text("a\nthe fast fox\n"), 0,
                               STextComparisonOptions(), nullptr, {}, {}, {}).code(),
            0);
  Merge::LineList out;
  bool must_end = false;
  // With no ancestor to take lines from, kind 7 succeeds and adds nothing.
  ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 7, out, must_end, SMergedTextSettings()), 0);
  EXPECT_TRUE(out.is_empty());
  // Without an ancestor part between the sides, each side is enclosed in its own marker, written
  // before and after it; kind 11 below does the same within the line.
  ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 10, out, must_end, SMergedTextSettings()), 0);
  EXPECT_EQ(joined(out),
            "<<<<<<<<<<<<<<<<\nthe slow fox\n<<<<<<<<<<<<<<<<\n>>>>>>>>>>>>>>>>\nthe fast fox\n>>>>>>>>>>>>>>>>\n");
  out.clear();
  ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 11, out, must_end, SMergedTextSettings()), 0);
  EXPECT_EQ(joined(out), "the  <<< slow <<<  >>> fast >>>  fox\n");
  // Code 2 (the ancestor) names no side of a two-way context.
  const int32_t ancestor[1] = {2};
  try {
    // A refused code is thrown as a QelError here, whereas realize_merge_result hands back its
    // error code, hence the try block.
    static_cast<void>(merge.merge_texts_inline(nullptr, ancestor, 1, out, must_end, nullptr));
    FAIL() << "code 2 in a two-way context";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INVALID_PARAMETER);
  }
}

TEST(MergeResult, SideCodesThatNameNoSideAreRefused) {
  Merge merge;
  merge3(merge, kAncestor, kLeft, kRight);
  for (int32_t code : {3, 4, -1, 1000}) {
    // The first code is valid, so the refusal must come from the second. The values cover the
    // first one past 2, its neighbour, a negative one and a large one.
    const int32_t codes[2] = {0, code};
    Merge::LineList out;
    bool must_end = false;
    try {
      static_cast<void>(merge.merge_texts_inline(nullptr, codes, 2, out, must_end, nullptr));
      FAIL() << code;
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INVALID_PARAMETER) << code;
    }
  }
}

TEST(MergeResult, WholeTextsAndSidesWithoutALastLineEnd) {
  {
    // merge_texts_inline: the character-level merge of whole texts, clean
    // when the edits touch different words.
    Merge merge;
    // Both sides change the first line, so the line-level merge reports a conflict even though the
    // words they change, b and d, are different ones.
    ASSERT_EQ(merge.realize_3ways_merge(utf8_text("a b c d\ne f\n"), utf8_text("a B c d\ne f\n"),
                                        utf8_text("a b c D\ne f\n"), 0, STextComparisonOptions(), nullptr, {}).code(),
              QEL_ERR_CONFLICT);
    // The array gives the sides taking part and their order, with the ancestor (2) in the middle
    // as in the marked output of kind 11.
    const int32_t all[3] = {0, 2, 1};
    Merge::LineList out;
    bool must_end = true;
    ASSERT_EQ(merge.merge_texts_inline(nullptr, all, 3, out, must_end, nullptr), 0);
    EXPECT_EQ(joined(out), "a B c D\ne f\n");
    EXPECT_FALSE(must_end);
  }
  {
    // The last lines have no end: the marked block still puts every marker
    // on a line of its own; the inline merge asks for a final delimiter.
    Merge merge;
    merge3(merge, "x\na", "x\nL", "x\nR");
    Merge::LineList out;
    bool must_end = false;
    ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 10, out, must_end, SMergedTextSettings()), 0);
    EXPECT_EQ(joined(out),
              "<<<<<<<<<<<<<<<<\nL\n----------------\na\n----------------\nR\n>>>>>>>>>>>>>>>>\n");
    out.clear();
    SMergedTextSettings crlf;
    // Choosing a delimiter kind does not make the inline merge write one: the text still ends
    // after the last marker, and must_end tells the caller that a line end is due.
    crlf.line_delimiter = 1;
    ASSERT_EQ(merge.realize_merge_result(nullptr, 0, 11, out, must_end, crlf), 0);
    EXPECT_EQ(joined(out), " <<< L ||| a ||| R >>> ");
    EXPECT_TRUE(must_end);
  }
}

}  // namespace
