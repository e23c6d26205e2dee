// The patch writer: which changes go in, hunks and their context, the three
// formats' lines, the final line end, and the format names.
#include <gtest/gtest.h>

#include "diff/text/patch_test_util.h"

using namespace patch_test;
namespace ud = QelUnixDiff;

namespace {

// Lines 1..20 with the listed lines replaced by "x<n>".
std::string edited(std::initializer_list<int> changed, int lines = 20) {
  std::string out;
  for (int k = 1; k <= lines; ++k) {
    bool hit = false;
    for (int c : changed) hit = hit || c == k;
    out += (hit ? "x" : "l") + std::to_string(k) + "\n";
  }
  return out;
}

ud::SPatch prepared(Text& a, Text& b, const QelLCSDiff::ChangeList& changes, int32_t format, int32_t context,
                    bool reversed = false) {
  ud::SPatch patch;
  QelSavedError result;
  ud::prepare_patch(result, a.array, b.array, changes, ud::SPatchOptions{format, context}, reversed, patch);
  EXPECT_EQ(result.code(), 0);
  return patch;
}

}  // namespace

TEST(PatchWriter, NormalCommands) {
  // Two lines inserted after line 3, lines 4 and 5 deleted... in one text each.
  EXPECT_EQ(write(numbered(1, 5), "l1\nl2\nl3\nn1\nn2\nl4\nl5\n", ud::kFormatNormal),
            "Left file: a\t\nRight file: b\t\n3a4,5\n> n1\n> n2\n");
  EXPECT_EQ(write(numbered(1, 6), "l1\nl2\nl3\nl6\n", ud::kFormatNormal),
            "Left file: a\t\nRight file: b\t\n4,5d3\n< l4\n< l5\n");
  EXPECT_EQ(write(numbered(1, 8), "l1\nl2\nl3\nl4\nl5\nl6\nx7\nl8\n", ud::kFormatNormal),
            "Left file: a\t\nRight file: b\t\n7c7\n< l7\n---\n> x7\n");
}

TEST(PatchWriter, HunksJoinWithinTwiceTheContext) {
  // 6 unchanged lines between the changes: one hunk; 7: two.
  Text a(numbered(1, 20)), b6(edited({5, 12})), b7(edited({5, 13}));
  ud::SPatch one = prepared(a, b6, compare(a, b6), ud::kFormatUnified, 3);
  ASSERT_EQ(one.items.count(), 2u);
  EXPECT_TRUE(one.items.get(0)->joined_to_next);
  EXPECT_EQ(one.items.get(0)->sides[0].after.count(), 3u);
  EXPECT_EQ(one.items.get(1)->sides[0].before.count(), 3u);
  ud::SPatch two = prepared(a, b7, compare(a, b7), ud::kFormatUnified, 3);
  ASSERT_EQ(two.items.count(), 2u);
  EXPECT_FALSE(two.items.get(0)->joined_to_next);
  // 5 lines between: 2 after the first change, 3 before the second.
  Text b5(edited({5, 11}));
  ud::SPatch five = prepared(a, b5, compare(a, b5), ud::kFormatUnified, 3);
  ASSERT_EQ(five.items.count(), 2u);
  EXPECT_EQ(five.items.get(0)->sides[1].after.count(), 2u);
  EXPECT_EQ(five.items.get(1)->sides[1].before.count(), 3u);
  EXPECT_EQ(write(numbered(1, 20), edited({5, 11}), ud::kFormatUnified),
            "--- a\t\n+++ b\t\n@@ -2,13 +2,13 @@\n l2\n l3\n l4\n-l5\n+x5\n l6\n l7\n l8\n l9\n l10\n-l11\n+x11\n"
            " l12\n l13\n l14\n");
  // The descending list the engine gives by default makes the same patch.
  ud::SPatch descending = prepared(a, b5, compare(a, b5, false), ud::kFormatUnified, 3);
  ASSERT_EQ(descending.items.count(), 2u);
  EXPECT_EQ(descending.items.get(1)->sides[0].start, 10);
}

TEST(PatchWriter, RangesAtTheEdges) {
  // A change of line 1 has no before-context; a one-line range is "5,1".
  EXPECT_EQ(write("a\nb\nc\n", "x\nb\nc\n", ud::kFormatUnified),
            "--- a\t\n+++ b\t\n@@ -1,3 +1,3 @@\n-a\n+x\n b\n c\n");
  EXPECT_EQ(write(numbered(1, 9), "l1\nl2\nl3\nl4\nx5\nl6\nl7\nl8\nl9\n", ud::kFormatUnified, 0),
            "--- a\t\n+++ b\t\n@@ -5,1 +5,1 @@\n-l5\n+x5\n");
  // Into an empty text: side 0 is 0,0; in the context format its range line
  // "*** 0 ****" stands without lines, as GNU diff writes it.
  EXPECT_EQ(write("", "a\nb\n", ud::kFormatUnified), "--- a\t\n+++ b\t\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  EXPECT_EQ(write("", "a\nb\n", ud::kFormatContext),
            "*** a\t\n--- b\t\n***************\n*** 0 ****\n--- 1,2 ----\n+ a\n+ b\n");
  // Every line removed: "--- 0 ----".
  EXPECT_EQ(write("a\nb\n", "", ud::kFormatContext),
            "*** a\t\n--- b\t\n***************\n*** 1,2 ****\n- a\n- b\n--- 0 ----\n");
  // Context sections are written whole, context lines included.
  EXPECT_EQ(write("a\nb\nc\n", "a\nc\n", ud::kFormatContext),
            "*** a\t\n--- b\t\n***************\n*** 1,3 ****\n  a\n- b\n  c\n--- 1,2 ----\n  a\n  c\n");
  EXPECT_EQ(write("a\nb\nc\n", "a\nx\nc\n", ud::kFormatContext),
            "*** a\t\n--- b\t\n***************\n*** 1,3 ****\n  a\n! b\n  c\n--- 1,3 ----\n  a\n! x\n  c\n");
}

TEST(PatchWriter, LastLineWithoutLineEnd) {
  EXPECT_EQ(write("a\nb", "a\nc", ud::kFormatUnified),
            "--- a\t\n+++ b\t\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
            "\\ No newline at end of file\n");
  EXPECT_EQ(write("a\nb", "a\nc", ud::kFormatNormal),
            "Left file: a\t\nRight file: b\t\n2c2\n< b\n\\ No newline at end of file\n---\n> c\n"
            "\\ No newline at end of file\n");
  // The empty remainder after a final line end is no line of the patch.
  EXPECT_EQ(write("a\nb", "a\nb\n", ud::kFormatUnified),
            "--- a\t\n+++ b\t\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n");
  EXPECT_EQ(write("a\nb\n", "a\nb", ud::kFormatNormal),
            "Left file: a\t\nRight file: b\t\n2c2\n< b\n---\n> b\n\\ No newline at end of file\n");
  // Unchanged context without a final line end carries the marker too.
  EXPECT_EQ(write("a\nb", "x\nb", ud::kFormatUnified),
            "--- a\t\n+++ b\t\n@@ -1,2 +1,2 @@\n-a\n+x\n b\n\\ No newline at end of file\n");
}

TEST(PatchWriter, IgnoredChangesEnterNearKeptOnes) {
  Text a(numbered(1, 40)), b(edited({5, 20, 23}, 40));
  QelLCSDiff::ChangeList changes = compare(a, b);
  ASSERT_EQ(changes.count(), 3u);
  // Line 5 ignored and 14 lines from the next change: left out. Line 23
  // ignored and 2 lines after line 20's change: it joins that hunk.
  changes.at(0)->set_ignored(true);
  changes.at(2)->set_ignored(true);
  ud::SPatch patch = prepared(a, b, changes, ud::kFormatUnified, 3);
  ASSERT_EQ(patch.items.count(), 2u);
  EXPECT_EQ(patch.items.get(0)->sides[0].start, 19);
  EXPECT_EQ(patch.items.get(1)->sides[0].start, 22);
  EXPECT_TRUE(patch.items.get(0)->joined_to_next);
  // Only ignored changes: no item at all, the headers alone.
  changes.at(1)->set_ignored(true);
  EXPECT_EQ(prepared(a, b, changes, ud::kFormatUnified, 3).items.count(), 0u);
}

TEST(PatchWriter, ReversedAndSelectedItems) {
  Text a(numbered(1, 20)), b(edited({2, 15}));
  const QelLCSDiff::ChangeList changes = compare(a, b);
  ud::SPatch reversed = prepared(a, b, changes, ud::kFormatUnified, 3, true);
  ASSERT_EQ(reversed.items.count(), 2u);
  EXPECT_EQ(utf8_of(reversed.items.get(0)->sides[0].lines.head()->value), "x2\n");
  EXPECT_EQ(utf8_of(reversed.items.get(0)->sides[1].lines.head()->value), "l2\n");

  Text c(edited({2, 4, 15}));
  ud::SPatch patch = prepared(a, c, compare(a, c), ud::kFormatUnified, 3);
  ASSERT_EQ(patch.items.count(), 3u);
  ASSERT_TRUE(patch.items.get(0)->joined_to_next);
  patch.names[0] = utf8_text("left");
  ud::IndexList indexes;
  for (int32_t k : {0, 2}) indexes.push_back(k);
  ud::SPatch copy;
  ud::copy_selected_items(patch, indexes, copy);
  ASSERT_EQ(copy.items.count(), 2u);
  EXPECT_FALSE(copy.items.get(0)->joined_to_next);
  EXPECT_EQ(copy.items.get(1)->sides[0].start, 14);
  EXPECT_EQ(utf8_of(copy.names[0]), "left");
  // The patch record copies whole.
  ud::SPatch assigned = patch;
  EXPECT_EQ(assigned.items.count(), 3u);
}

TEST(PatchWriter, FormatsAndErrors) {
  EXPECT_EQ(utf8_of(ud::get_format_names(0)), "normal");
  EXPECT_EQ(utf8_of(ud::get_format_names(1)), "context, both sides");
  EXPECT_EQ(utf8_of(ud::get_format_names(2)), "context, unified");
  EXPECT_TRUE(ud::get_format_names(3).is_empty());
  int32_t code = -1;
  EXPECT_TRUE(ud::parse_format_key(utf8_text("unix-diff-unified"), code));
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(ud::parse_format_key(utf8_text("unix-diff-unifie"), code));
  EXPECT_FALSE(ud::parse_format_key(utf8_text("unix-diff-unified "), code));
  EXPECT_EQ(utf8_of(ud::get_format_key(1)), "unix-diff-context");

  Text a("a\n"), b("b\n");
  ud::SPatch patch = prepared(a, b, compare(a, b), ud::kFormatUnified, 3);
  ud::LineList out;
  QelSavedError result;
  ud::write_patch_end(result, ud::SPatchOptions{3, 3}, patch, out);
  EXPECT_EQ(result.code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_TRUE(out.is_empty());

  // Dates: the timestamp with its zone after the tab.
  patch.dates[0] = QelDateTime::now();
  out.clear();
  ud::write_patch_end(result, ud::SPatchOptions{ud::kFormatUnified, 3}, patch, out);
  EXPECT_EQ(result.code(), 0);
  const std::string text = joined(out);
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(first.size(), std::string("--- \t2026-01-01 00:00:00.000 +0000").size()) << first;
}

TEST(PatchWriter, EncodingsOfGeneratedLines) {
  // A UTF-16 patch: every generated text in UTF-16, lines with LF.
  Text a("a\nb\n"), b("a\nc\n");
  ud::SPatch patch = prepared(a, b, compare(a, b), ud::kFormatUnified, 3);
  patch.encoding = QelEncoding::utf16;
  patch.names[0] = utf8_text("na\xc3\xafve");
  ud::LineList out;
  QelSavedError result;
  ud::write_patch_end(result, ud::SPatchOptions{ud::kFormatUnified, 3}, patch, out);
  EXPECT_EQ(result.code(), 0);
  // The generated pieces are UTF-16; the text lines keep theirs.
  EXPECT_EQ(out.head()->value.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(joined(out), "--- na\xc3\xafve\t\n+++ \t\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
  // A name the patch's encoding cannot hold is approximated; an encoding
  // with no conversion at all fails the writer with the conversion's code.
  patch.encoding = QelEncoding::cp1252;
  patch.names[0] = utf8_text("\xe6\x97\xa5.txt");
  out.clear();
  ud::write_patch_end(result, ud::SPatchOptions{ud::kFormatUnified, 3}, patch, out);
  EXPECT_EQ(result.code(), 0);
  const std::string approximated = joined(out);
  EXPECT_EQ(approximated.find("\xe6\x97\xa5"), std::string::npos) << approximated;
  EXPECT_EQ(approximated.substr(approximated.find(".txt\t\n+++ ")), ".txt\t\n+++ \t\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
  patch.encoding = 54321;
  out.clear();
  ud::write_patch_end(result, ud::SPatchOptions{ud::kFormatUnified, 3}, patch, out);
  EXPECT_EQ(result.code(), QEL_ERR_NO_MAPPING);
}
