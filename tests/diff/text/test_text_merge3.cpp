// The three-way merge and the merged text: regions and choices, both output
// variants, markers, masks, delimiters, conflict ranges and escapement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

namespace {

using Merge = QelTextDiffMerge;

std::string merged(const Merge& merge, const SMergedTextSettings* settings, int32_t* code = nullptr) {
  QelDescStr text;
  const int32_t result = merge.build_merged_text(text, settings).code();
  if (code) *code = result;
  return result == 0 ? utf8_of(text) : "<" + std::to_string(result) + ">";
}

SMergedTextSettings with_conflicts(bool marked) {
  SMergedTextSettings settings;
  settings.allow_conflicts = true;
  settings.mark_conflicts = marked;
  return settings;
}

std::vector<std::string> strings_of(const Merge::LineList& list) {
  std::vector<std::string> out;
  for (const QelDescStr& s : list) out.push_back(utf8_of(s));
  return out;
}

int32_t merge3(Merge& merge, const std::string& ancestor, const std::string& left, const std::string& right,
               uint32_t mode = 0, const STextComparisonOptions& options = STextComparisonOptions(),
               const Merge::SMergeAddenda& addenda = Merge::SMergeAddenda()) {
  return merge.realize_3ways_merge(utf8_text(ancestor), utf8_text(left), utf8_text(right), mode, options, nullptr,
                                   addenda).code();
}

const char* const kMarked3 = "<<<<<<<<<<<<<<<<\n";
const char* const kAncestorMark = "----------------\n";
const char* const kRightMark = ">>>>>>>>>>>>>>>>\n";

TEST(ThreeWayMerge, ChoicesOfTheRegionsInBothModes) {
  struct Case {
    const char* name;
    const char* ancestor;
    const char* left;
    const char* right;
    int32_t result;
    const char* plain;   // outputs A, conflicts allowed
    const char* marked;  // outputs B
  };
  const std::string block = std::string(kMarked3) + "L\n" + kAncestorMark + "b\n" + kAncestorMark + "R\n" + kRightMark;
  const std::vector<Case> cases = {
      {"three equal texts", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nc\n", 0, "a\nb\nc\n", "a\nb\nc\n"},
      {"the same change on both sides", "a\nb\nc\n", "a\nX\nc\n", "a\nX\nc\n", 0, "a\nX\nc\n", "a\nX\nc\n"},
      {"left only", "a\nb\nc\n", "a\nL\nc\n", "a\nb\nc\n", 0, "a\nL\nc\n", "a\nL\nc\n"},
      {"right only", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nR\n", 0, "a\nb\nR\n", "a\nb\nR\n"},
      {"changes apart", "a\nb\nc\nd\ne\n", "a\nL\nc\nd\ne\n", "a\nb\nc\nd\nR\n", 0, "a\nL\nc\nd\nR\n",
       "a\nL\nc\nd\nR\n"},
      {"overlapping changes", "a\nb\nc\n", "a\nL\nc\n", "a\nR\nc\n", QEL_ERR_CONFLICT, "a\nc\n", nullptr},
  };
  for (uint32_t mode : {0u, 1u}) {
    for (const Case& c : cases) {
      Merge merge;
      EXPECT_EQ(merge3(merge, c.ancestor, c.left, c.right, mode), c.result) << c.name << " mode " << mode;
      const Merge::SLCSMergeContext& context = *merge.get_context();
      EXPECT_EQ(context.conflicts_a.count(), c.result == 0 ? 0u : 1u) << c.name;
      EXPECT_EQ(context.changes[2].count(), 0u) << "couple 2 waits for compute_couple";
      const SMergedTextSettings plain = with_conflicts(false), marked = with_conflicts(true);
      EXPECT_EQ(merged(merge, &plain), c.plain) << c.name << " mode " << mode;
      EXPECT_EQ(merged(merge, &marked), c.marked ? std::string(c.marked) : "a\n" + block + "c\n")
          << c.name << " mode " << mode;
      if (c.result == QEL_ERR_CONFLICT) {
        // Conflicts are no failure: the description stays empty.
        EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
      }
    }
  }
}

TEST(ThreeWayMerge, RefusedModesSidesAndCoupleTwoOnDemand) {
  Merge merge;
  STextComparisonOptions options;
  EXPECT_EQ(merge3(merge, "a\n", "b\n", "c\n", 2, options), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8_of(QelError::get_thread_description().text), "in QelTextDiffMerge::realize_3ways_merge");
  EXPECT_EQ(merge.get_context(), nullptr);
  // The status carries its own description, which outlives the thread's.
  const QelSavedError refused = merge.realize_3ways_merge(utf8_text("a\n"), utf8_text("b\n"), utf8_text("c\n"), 2,
                                                          options, nullptr, Merge::SMergeAddenda());
  QelError::clear_thread_description();
  EXPECT_EQ(refused.code(), QEL_ERR_INCONSISTENT);
  ASSERT_NE(refused.description(), nullptr);
  EXPECT_EQ(utf8_of(refused.description()->text), "in QelTextDiffMerge::realize_3ways_merge");
  for (int32_t side : {-1, 3}) {
    options.equivalent_texts_source_side3 = side;
    EXPECT_EQ(merge3(merge, "a\n", "b\n", "c\n", 0, options), QEL_ERR_INVALID_PARAMETER) << side;
  }
  options.equivalent_texts_source_side3 = 1;
  ASSERT_EQ(merge3(merge, "a\nb\n", "a\nL\n", "a\nb\n", 1, options), 0);
  ASSERT_EQ(merge.compute_couple(2, nullptr), 0);
  EXPECT_EQ(merge.get_context()->changes[2].count(), 1u);
  // Exchanging left and right keeps the merge consistent.
  ASSERT_EQ(merge.swap_sides(1, 2, nullptr), 0);
  EXPECT_EQ(merged(merge, nullptr), "a\nL\n");
  EXPECT_EQ(merge.get_context()->changes[1].count(), 1u);
}

TEST(ThreeWayMerge, IgnorableChangeNextToARealOneTakesTheRealOne) {
  // The left only edits a comment that touches the right's real change.
  Merge::SMergeAddenda addenda;
  for (auto& file : addenda.files) {
    file = new Merge::SFileAddendum();
    file->ignore_lines_matching = utf8_text("^//");
  }
  Merge merge;
  ASSERT_EQ(merge3(merge, "a\n// x\nb\nc\n", "a\n// y\nb\nc\n", "a\n// x\nB\nc\n", 0, STextComparisonOptions(),
                   addenda),
            0);
  EXPECT_EQ(merged(merge, nullptr), "a\n// x\nB\nc\n");
}

TEST(ThreeWayMerge, SecuritySpaceAndTheEquivalentSide) {
  // A left-only change at line 1, a right-only change at line 3, a second
  // left-only change at line 6.
  const char* ancestor = "0\n1\n2\n3\n4\n5\n6\n7\n";
  const char* left = "0\nL1\n2\n3\n4\n5\nL6\n7\n";
  const char* right = "0\n1\n2\nR3\n4\n5\n6\n7\n";
  const char* two_left = "0\nL1\n2\nL3\n4\n5\n6\n7\n";
  struct Case {
    int32_t space;
    const char* left;
    uint32_t conflicts;
  };
  const std::vector<Case> cases = {
      {0, left, 0},       // never a conflict from the spacing
      {2, left, 2},       // 3 starts one line after 1 ends: both conflict; 6 is 2 lines after 3
      {3, left, 3},       // with 3 lines, 6 joins
      {1, left, 0},       // less than one line between: nothing
      {3, two_left, 0},   // two left-only changes close together stay automatic
      {-1, left, 3},      // every one-sided change
      {-2, left, 3},      // every region
  };
  for (const Case& c : cases) {
    STextComparisonOptions options;
    options.security_space = c.space;
    Merge merge;
    const int32_t result = merge3(merge, ancestor, c.left, c.left == two_left ? ancestor : right, 0, options);
    EXPECT_EQ(merge.get_context()->conflicts_a.count(), c.conflicts) << c.space;
    EXPECT_EQ(result, c.conflicts ? QEL_ERR_CONFLICT : 0) << c.space;
  }
  {
    // -2: even the same change on both sides conflicts.
    STextComparisonOptions options;
    options.security_space = -2;
    Merge merge;
    EXPECT_EQ(merge3(merge, "a\nb\n", "a\nX\n", "a\nX\n", 0, options), QEL_ERR_CONFLICT);
  }
  {
    // The ancestor as the equivalent side: unchanged runs come from it, and
    // the same change on both sides still takes the left text.
    STextComparisonOptions options;
    options.equivalent_texts_source_side3 = 0;
    Merge merge;
    ASSERT_EQ(merge3(merge, "a\nb\nc\n", "a\nX\nc\n", "a\nX\nc\n", 0, options), 0);
    const QelLCSDiff::OutputList& items = merge.get_context()->outputs_a;
    ASSERT_EQ(items.count(), 3u);
    EXPECT_EQ(items.get(0)->kind, 0u);
    EXPECT_EQ(items.get(1)->kind, 1u);
    EXPECT_EQ(items.get(2)->kind, 0u);
    EXPECT_EQ(merged(merge, nullptr), "a\nX\nc\n");
  }
}

TEST(MergedText, ConflictsNeedLeaveAndTwoWayMarkers) {
  Merge merge;
  ASSERT_EQ(merge.realize_diff(utf8_text("a\nb\nc\n"), utf8_text("a\nB\nc\n"), 0, STextComparisonOptions(), nullptr,
                               {}, {}, {}).code(),
            0);
  // Default settings: the two-way changes are conflicts, nothing written.
  Merge::LineList lines;
  bool must_end = true;
  EXPECT_EQ(merge.build_merged_lines(lines, must_end, nullptr), QEL_ERR_CONFLICT);
  EXPECT_TRUE(lines.is_empty());
  const SMergedTextSettings plain = with_conflicts(false), marked = with_conflicts(true);
  EXPECT_EQ(merged(merge, &plain), "a\nc\n");
  EXPECT_EQ(merged(merge, &marked),
            "a\n<<<<<<<<<<<<<<<<\nb\n<<<<<<<<<<<<<<<<\n>>>>>>>>>>>>>>>>\nB\n>>>>>>>>>>>>>>>>\nc\n");
  // Each marker is its own string, its delimiter another.
  ASSERT_EQ(merge.build_merged_lines(lines, must_end, &marked), 0);
  EXPECT_EQ(strings_of(lines), (std::vector<std::string>{"a\n", "<<<<<<<<<<<<<<<<", "\n", "b\n", "<<<<<<<<<<<<<<<<",
                                                         "\n", ">>>>>>>>>>>>>>>>", "\n", "B\n", ">>>>>>>>>>>>>>>>",
                                                         "\n", "c\n"}));
  EXPECT_FALSE(must_end);
  // Other masks rebuild the items: 9 = before and after the left only.
  SMergedTextSettings left_only = marked;
  left_only.conflict_markers2 = 9;
  EXPECT_EQ(merged(merge, &left_only), "a\n<<<<<<<<<<<<<<<<\nb\n<<<<<<<<<<<<<<<<\nB\nc\n");
  // No context, or a mode without merged text.
  Merge none;
  EXPECT_EQ(none.build_merged_lines(lines, must_end, nullptr), QEL_ERR_INCONSISTENT);
}

TEST(MergedText, ThreeWayMasksRangesAndEscapement) {
  Merge merge;
  ASSERT_EQ(merge3(merge, "x\na\ny\nb\nz\n", "x\nL&\ny\nL2\nz\n", "x\nR<\ny\nR2\nz\n"), QEL_ERR_CONFLICT);
  SMergedTextSettings settings = with_conflicts(true);
  SMergedTextSettings::ConflictRangeList ranges;
  settings.conflict_ranges = &ranges;
  // Markers around the left lines only; the rebuilt items give the same
  // regions.
  settings.conflict_markers3 = (1 << 1) | (8 << 1);
  settings.conflict_before_left = qel_lit("<<<<<<< left");
  settings.conflict_after_left = qel_lit(">>>>>>> left");
  EXPECT_EQ(merged(merge, &settings),
            "x\n<<<<<<< left\nL&\n>>>>>>> left\na\nR<\ny\n<<<<<<< left\nL2\n>>>>>>> left\nb\nR2\nz\n");
  // One range per block, counting lines and markers of the merged text.
  ASSERT_EQ(ranges.count(), 2u);
  EXPECT_EQ(ranges.get(0)->first, 1);
  EXPECT_EQ(ranges.get(0)->count, 5);
  EXPECT_EQ(ranges.get(1)->first, 7);
  EXPECT_EQ(ranges.get(1)->count, 5);
  // The escapement takes no part in the equality of look and feel; the
  // markers and masks do.
  SInclusiveTextLookAndFeel a, b;
  b.text_escapement = SInclusiveTextLookAndFeel::kEscapeXml;
  EXPECT_TRUE(a.is_equal(b));
  b.conflict_markers3 = 42;
  EXPECT_FALSE(a.is_equal(b));
  b = a;
  b.inline_conflict_after_right = qel_lit(" >> ");
  EXPECT_FALSE(a.is_equal(b));
  // escape_text: & and < only.
  EXPECT_EQ(utf8_of(escape_text(SInclusiveTextLookAndFeel::kEscapeXml, utf8_text("a&b<c>d&amp;"))),
            "a&amp;b&lt;c>d&amp;amp;");
  EXPECT_EQ(utf8_of(escape_text(SInclusiveTextLookAndFeel::kEscapeNone, utf8_text("a&<"))), "a&<");
  EXPECT_TRUE(escape_text(SInclusiveTextLookAndFeel::kEscapeXml, QelDescStr()).is_empty());
  // read_change_text: the region's lines on one side, escaped.
  QelDescStr text;
  merge.get_context()->read_change_text(1, *merge.get_context()->conflicts_a.get(0), text,
                                        SInclusiveTextLookAndFeel::kEscapeXml);
  EXPECT_EQ(utf8_of(text), "L&amp;\n");
}

TEST(MergedText, Delimiters) {
  struct Case {
    const char* name;
    const char* ancestor;
    const char* left;
    const char* right;
    int32_t delimiter;
    bool end_with_delimiter;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"CR LF sides keep their ends, markers take CR LF", "a\r\nb\r\n", "a\r\nL\r\n", "a\r\nR\r\n", 100, true,
       "a\r\n<<<<<<<<<<<<<<<<\r\nL\r\n----------------\r\nb\r\n----------------\r\nR\r\n>>>>>>>>>>>>>>>>\r\n"},
      {"no delimiter anywhere: kind 0 after the markers", "a", "L", "R", 100, true,
       "<<<<<<<<<<<<<<<<\nL\n----------------\na\n----------------\nR\n>>>>>>>>>>>>>>>>\n"},
      {"kind 1 imposed on LF texts", "a\nb\nc\n", "a\nL\nc\n", "a\nb\nc\n", 1, true, "a\r\nL\r\nc\r\n"},
      {"kind 2 imposed on LF texts", "a\nb\nc\n", "a\nL\nc\n", "a\nb\nc\n", 2, true, "a\rL\rc\r"},
      {"kind 1 on a text without a last line end", "a\nb\nc", "a\nL\nc", "a\nb\nc", 1, true, "a\r\nL\r\nc\r\n"},
      {"... without end_with_delimiter", "a\nb\nc", "a\nL\nc", "a\nb\nc", 1, false, "a\r\nL\r\nc"},
      {"kind 1 on a conflict: markers are lines", "a\nb\n", "a\nL\n", "a\nR\n", 1, true,
       "a\r\n<<<<<<<<<<<<<<<<\r\nL\r\n----------------\r\nb\r\n----------------\r\nR\r\n>>>>>>>>>>>>>>>>\r\n"},
      {"kind 3 on mixed ends", "a\r\nb\n", "a\r\nL\n", "a\r\nb\n", 3, true, "a\nL\n"},
  };
  for (const Case& c : cases) {
    Merge merge;
    static_cast<void>(merge3(merge, c.ancestor, c.left, c.right));
    SMergedTextSettings settings = with_conflicts(true);
    settings.line_delimiter = c.delimiter;
    settings.end_with_delimiter = c.end_with_delimiter;
    EXPECT_EQ(merged(merge, &settings), c.expected) << c.name;
  }
}

}  // namespace
