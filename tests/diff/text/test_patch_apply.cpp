// Patch application: displacements and their order, offsets carried from
// item to item, context reduction, the first free line, reversed patches,
// rejects and QEL_ERR_BASE_CHANGED, the line ends of added lines, and the
// composition that gives the text's memory back as it passes.
#include <gtest/gtest.h>

#include "diff/text/patch_test_util.h"

using namespace patch_test;
namespace ud = QelUnixDiff;

namespace {

ud::SPatch parsed(const std::string& text) {
  QelSavedError result;
  ud::PatchList list = parse(text, result);
  EXPECT_EQ(result.code(), 0) << message(result);
  EXPECT_EQ(list.count(), 1u);
  return list.count() ? list.head()->value : ud::SPatch();
}

// The base with k lines "p<n>" put in front.
std::string shifted(const std::string& base, int k) { return numbered(1, k, "p") + base; }

}  // namespace

TEST(PatchApply, Displacements) {
  const std::string base = numbered(1, 20);
  const ud::SPatch patch = parsed("--- a\n+++ b\n@@ -5,3 +5,3 @@\n l5\n-l6\n+x6\n l7\n");
  // Found 5 lines further down: applies with 5 moves, not with 4.
  Applied five = apply(shifted(base, 5), patch, 5, 0);
  EXPECT_TRUE(five.rejected.empty());
  EXPECT_EQ(five.offsets, std::vector<int32_t>{5});
  EXPECT_NE(five.text.find("l5\nx6\nl7\n"), std::string::npos);
  EXPECT_EQ(apply(shifted(base, 5), patch, 4, 0).rejected, std::vector<int32_t>{0});
  // Found above its place.
  Applied up = apply(base.substr(base.find("l3\n")), patch, 3, 0);
  EXPECT_EQ(up.offsets, std::vector<int32_t>{-2});
  // A match both 2 above and 2 below takes the one above (GNU patch would take the one below).
  const std::string twice = "l5\nl6\nl7\nq\nl5\nl6\nl7\n";
  const ud::SPatch at5 = parsed("--- a\n+++ b\n@@ -4,3 +4,3 @@\n l5\n-l6\n+x6\n l7\n");
  Applied tie = apply("z\n" + twice, at5, 3, 0);
  EXPECT_EQ(tie.offsets, std::vector<int32_t>{-2});
  EXPECT_EQ(tie.text, "z\nl5\nx6\nl7\nq\nl5\nl6\nl7\n");
  // The order is 0, -1, +1, -2, +2: a match 1 below is taken before one 2 above.
  const Applied order = apply("a\nb\nl5\nl6\nl7\nl5\nl6\nl7\nc\nd\n", patch, 3, 0);
  EXPECT_EQ(order.offsets, std::vector<int32_t>{1});
  EXPECT_EQ(order.text, "a\nb\nl5\nl6\nl7\nl5\nx6\nl7\nc\nd\n");
}

TEST(PatchApply, OffsetCarriesToLaterItems) {
  // Ten lines inserted early shift both items; moves 3 is enough because
  // the first item's offset is the second's start.
  const std::string base = numbered(1, 40);
  std::string right = base;
  right.replace(right.find("l10\n"), 4, "x10\n");
  right.replace(right.find("l30\n"), 4, "x30\n");
  const std::string text = write(base, right, ud::kFormatUnified);
  std::string target = base;
  target.insert(0, numbered(1, 10, "p"));
  const Applied applied = parse_and_apply(text, target, 10, 0);
  EXPECT_TRUE(applied.rejected.empty());
  EXPECT_EQ(applied.offsets, (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(applied.text, numbered(1, 10, "p") + right);
  // Displacement 0 past the end of a text shortened before the last hunk:
  // the displacements upwards are still tried.
  std::string shortened = base;
  shortened.erase(0, shortened.find("l15\n"));
  shortened.erase(shortened.find("l34\n"));
  const std::string tail_patch = write(base, right, ud::kFormatUnified, 3);
  const ud::SPatch patch = parsed(tail_patch);
  Applied cut = apply(shortened, patch, 20, 0);
  EXPECT_EQ(cut.rejected, std::vector<int32_t>{0});
  EXPECT_EQ(cut.offsets, (std::vector<int32_t>{0, -14}));
}

TEST(PatchApply, ContextReduction) {
  const std::string base = numbered(1, 20);
  const ud::SPatch patch = parsed("--- a\n+++ b\n@@ -4,7 +4,7 @@\n l4\n l5\n l6\n-l7\n+x7\n l8\n l9\n l10\n");
  std::string changed = base;
  changed.replace(changed.find("l4\n"), 3, "m4\n");
  changed.replace(changed.find("l5\n"), 3, "m5\n");
  changed.replace(changed.find("l9\n"), 3, "m9\n");
  changed.replace(changed.find("l10\n"), 4, "m10\n");
  // The two outermost context lines of each end differ: reduction 2 applies, 1 does not.
  EXPECT_EQ(apply(changed, patch, 0, 1).rejected, std::vector<int32_t>{0});
  const Applied two = apply(changed, patch, 0, 2);
  EXPECT_TRUE(two.rejected.empty());
  EXPECT_NE(two.text.find("l6\nx7\nl8\n"), std::string::npos);
  // A pure insertion keeps one context line at each end, whatever the reduction.
  const ud::SPatch insert = parsed("--- a\n+++ b\n@@ -5,2 +5,3 @@\n l5\n+n\n l6\n");
  EXPECT_EQ(apply(base, insert, 0, 9).text.find("l5\nn\nl6\n"), std::string("l1\nl2\nl3\nl4\n").size());
  std::string other = base;
  other.replace(other.find("l6\n"), 3, "m6\n");
  EXPECT_EQ(apply(other, insert, 0, 9).rejected, std::vector<int32_t>{0});
  // Context above line 0 at the expected place: not placed with full
  // context, whatever the moves; a level with less context places it.
  ud::SPatch early;
  ud::SPatchItem& item = *early.items.append_new();
  item.sides[0].before.push_back(utf8_text("l1\n"));
  item.sides[0].lines.push_back(utf8_text("l2\n"));
  item.sides[0].count = 1;
  item.sides[1].lines.push_back(utf8_text("x2\n"));
  item.sides[1].count = 1;
  EXPECT_EQ(apply(base, early, 10, 0).rejected, std::vector<int32_t>{0});
  const Applied reduced = apply(base, early, 10, 1);
  EXPECT_TRUE(reduced.rejected.empty());
  EXPECT_EQ(reduced.offsets, std::vector<int32_t>{1});
  EXPECT_EQ(reduced.text.substr(0, 9), "l1\nx2\nl3\n");
  // A negative reduction fails every item.
  EXPECT_EQ(apply(base, insert, 3, -1).rejected, std::vector<int32_t>{0});
}

TEST(PatchApply, ReversedRejectsAndLineEnds) {
  const std::string base = numbered(1, 30);
  std::string right = base;
  right.replace(right.find("l5\n"), 3, "x5\n");
  right.replace(right.find("l25\n"), 4, "x25\n");
  const ud::SPatch patch = parsed(write(base, right, ud::kFormatUnified));
  // Already applied: detected as reversed, every item undone.
  const Applied undone = apply(right, patch, 3, 0, false, true);
  EXPECT_TRUE(undone.rejected.empty());
  EXPECT_EQ(undone.text, base);
  EXPECT_EQ(apply(right, patch, 3, 0, true, false).text, base);
  // An item that fails both ways leaves the directions exchanged; the next
  // failing item, with still none applied, exchanges them back.
  std::string lost = base;
  lost.replace(lost.find("l4\nl5\nl6\n"), 9, "m4\nm5\nm6\n");
  const Applied back = apply(lost, patch, 3, 0, false, true);
  EXPECT_EQ(back.rejected, std::vector<int32_t>{0});
  EXPECT_NE(back.text.find("l24\nx25\nl26\n"), std::string::npos) << back.text;
  // Without detection the first item is rejected, the second too.
  EXPECT_EQ(apply(right, patch, 3, 0).rejected, (std::vector<int32_t>{0, 1}));
  // Without a rejected list the first failure answers QEL_ERR_BASE_CHANGED and keeps the pieces before it.
  std::string half = base;
  half.replace(half.find("l25\n"), 4, "zz\n");
  const Applied stopped = apply(half, patch, 3, 0, false, false, false);
  EXPECT_EQ(stopped.code, QEL_ERR_BASE_CHANGED);
  EXPECT_EQ(stopped.text.substr(0, 12), "l1\nl2\nl3\nl4\n");
  EXPECT_NE(stopped.text.find("x5\n"), std::string::npos);
  EXPECT_EQ(stopped.text.find("zz"), std::string::npos);
  // An empty item list: one piece of the whole text.
  Text text(base);
  ud::ItemList none;
  QelLCSDiff::OutputList pieces;
  ud::StringList added;
  QelSavedError result;
  ud::apply_patch(result, text.array, none, pieces, added, 0, false, false, 0, 0, nullptr, nullptr, nullptr,
                  nullptr, nullptr);
  ASSERT_EQ(pieces.count(), 1u);
  EXPECT_EQ(pieces.get(0)->count, text.array.get_token_count());
  EXPECT_EQ(pieces.get(0)->change, -1);
  // Added lines get CR LF; a last one without line end stays without.
  const ud::SPatch add = parsed("--- a\n+++ b\n@@ -2,1 +2,3 @@\n-b\r\n+x\n+y\r\n+z\n\\ No newline at end of file\n");
  EXPECT_EQ(apply("a\r\nb\r\n", add, 0, 0, false, false, true, QelLineDelimiter::dos).text, "a\r\nx\r\ny\r\nz");
  EXPECT_EQ(apply("a\r\nb\r\n", add, 0, 0).text, "a\r\nx\ny\r\nz");
}

TEST(PatchApply, ComposingWhileReleasingTheText) {
  // A text of several megabytes (its pages go back in steps) changed every
  // 97 lines: longer lines, shorter lines, a line deleted, lines added at
  // the start and the end; the added lines come from a UTF-16 patch.
  std::string base, right;
  for (int k = 0; k < 60000; ++k) {
    const std::string line = "line " + std::to_string(k) + " of a text that spans many pages\n";
    base += line;
    if (k % 97 == 3) continue;
    right += k % 97 == 1 ? "longer " + line : k % 97 == 2 ? line.substr(10) : line;
    if (k % 97 == 5) right += "added \u00e9 " + std::to_string(k) + "\n";
  }
  right = "first\n" + right + "last\n";
  const std::string patch_text = write(base, right, ud::kFormatUnified);
  QelSavedError result;
  ud::PatchList list;
  ud::parse_patch(result, utf8_text(patch_text).get_converted(QelEncoding::utf16, 0), list, nullptr);
  ASSERT_EQ(result.code(), 0) << message(result);
  ASSERT_EQ(list.count(), 1u);

  for (const bool shared : {false, true}) {
    Text text(base);
    // A second holder of the text keeps it whole: nothing is released.
    const QelDescStr other = shared ? text.string : QelDescStr();
    QelLCSDiff::OutputList pieces;
    ud::StringList added;
    ud::apply_patch(result, text.array, list.head()->value.items, pieces, added, 0, false, false, 0, 0, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(result.code(), 0);
    ASSERT_GT(pieces.count(), 1000u);
    const QelDescStr out = ud::compose_applied_releasing(text.array, text.string, pieces, added);
    EXPECT_EQ(out.get_encoding(), QelEncoding::utf8);
    EXPECT_TRUE(utf8_of(out) == right) << "shared " << shared;
    EXPECT_TRUE(text.string.is_empty());
    if (shared) {
      EXPECT_TRUE(utf8_of(other) == base);
    }
  }
}
