// The patch parser: runs of every format and several files, what the
// writer writes read back, GNU's context forms, and every error by line.
#include <gtest/gtest.h>

#include "diff/text/patch_test_util.h"

using namespace patch_test;
namespace ud = QelUnixDiff;

namespace {

std::vector<std::string> texts(const ud::LineList& list) {
  std::vector<std::string> out;
  for (const QelDescStr& line : list) out.push_back(utf8_of(line));
  return out;
}

const ud::SPatch& first(const ud::PatchList& list) { return list.head()->value; }

}  // namespace

TEST(PatchParser, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"--- a\n+++ b\n@@ -1 +1 @@ f\n-a\n", "Patch parsing error: in line 5, number of lines encountered different in "
                                           "patch than what was expect from the header (side: right, actual: 0, expected: 1"},
      {"--- a\n+++ b\n@@ -1,2 +1,1 @@\n-a\n+b\n",
       "Patch parsing error: in line 6, number of lines encountered different in patch than what was expect from "
       "the header (side: left, actual: 1, expected: 2"},
      {"--- a\n+++ b\n@@ -1,1 +1,1\n-a\n+b\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      {"--- a\n+++ b\n@@ -x +1 @@\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      {"--- a\nb\n", "Patch parsing error: in line 2, could not parse unified patch header line"},
      {"--- a", "Patch parsing error: in line 1, could not parse unified patch header line"},
      {"*** a\n+++ b\n", "Patch parsing error: in line 2, could not parse contextual patch header line"},
      {"--- a\n+++ b\n@@ -1,1 +1,1 @@\n\\ No newline at end of file\n",
       "Patch parsing error: in line 4, missing context line"},
      {"--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n\\ No newline at end of file\n b\n",
       "Patch parsing error: in line 6, cannot have a context line after missing line end"},
      {"--- a\n+++ b\n@@ -1,1 +1,1 @@\n-a\n\\ x\n\\ y\n+b\n",
       "Patch parsing error: in line 6, missing end of line symbol (\\) already encountered on left side"},
      {"--- a\n+++ b\n@@ -1,1 +1,1 @@\n a\n\\ x\n\\ y\n",
       "Patch parsing error: in line 6, missing end of line symbol (\\) already encountered on left side"},
      {"--- a\n+++ b\n@@ -1,1 +1,1 @@\n a\n", "Patch parsing error: in line 5, patch ending before even starting!"},
      // An empty line (a context line that lost its blank) ends the hunk.
      {"--- a\n+++ b\n@@ -1,3 +1,3 @@\n-a\n+b\n\n c\n",
       "Patch parsing error: in line 6, number of lines encountered different in patch than what was expect from "
       "the header (side: left, actual: 1, expected: 3"},
      {"2c2\n< a\n> b\n", "Patch parsing error: in line 3, expected '---' separation line"},
      {"2c2\n< a\n", "Patch parsing error: in line 3, expected '---' separation line"},
      {"2,3d1\n< a\nb\n", "Patch parsing error: expected line 3 to begin with < "},
      {"1a2,3\n> a", "Patch parsing error: expected 2 lines for right side, but reached end of patch"},
      {"*** a\n--- b\n***************\n*** 5,7 ****\n  a\n",
       "Patch parsing error: in line 4, header implies more lines than remaining"},
      // A section shorter than its range is rejected, never misread.
      {"*** a\n--- b\n***************\n*** 5,7 ****\n  a\n- b\n--- 5,6 ----\n  a\n  c\n",
       "Patch parsing error: in line 7, the left side's section announced in line 4 ends after 2 of its 3 lines"},
      {"*** a\n--- b\n***************\n*** 1,3 ****\n--- 1,2 ----\n  a\n+ b\n",
       "Patch parsing error: in line 4, the range does not match the 1 context lines of the right side"},
      {"*** a\n--- b\n***************\n*** 7,5 ****\n- a\n",
       "Patch parsing error: in line 4, the range's last line comes before its first"},
      // Hunks whose bodies do not match their headers, and markers where
      // their side goes on, as GNU patch refuses them. GNU patch: "Only
      // garbage was found in the patch input."
      {"---\n+++\n@@-8+1@\n-\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      // GNU patch: "malformed patch at line 5" (the marker, while the left
      // side lacks its line); here the context line after it is one too many
      // for the right side.
      {"--- a\n+++ b\n@@ -1 +9 @@\n+\n\\\n \n",
       "Patch parsing error: in line 7, number of lines encountered different in patch than what was expect from "
       "the header (side: right, actual: 2, expected: 1"},
      {"--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n\\ No newline at end of file\n+b\n x\n",
       "Patch parsing error: in line 5, missing end of line symbol (\\) before the last line of the left side"},
      {"--- a\n+++ b\n@@ -1 +1 @@\n-a\n\\ x\n-b\n+c\n",
       "Patch parsing error: in line 6, a left line after the missing end of line of its side"},
      {"--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n\\ No newline at end of file\n-b\n+c\n",
       "Patch parsing error: in line 6, cannot have a change line after missing line end"},
      // A line to change with no line before it.
      {"--- a\n+++ b\n@@ -1,2 +0,2 @@\n a\n-b\n+B\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      {"--- a\n+++ b\n@@ -0,1 +1 @@\n-a\n+b\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      // Headers GNU patch does not take: no blank after "@@", no closing "@".
      {"--- a\n+++ b\n@@-1 +1 @@\n-a\n+b\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      {"--- a\n+++ b\n@@ -1 +1 x\n-a\n+b\n", "Patch parsing error: in line 3, unexpected patch run header format"},
      // A hunk longer than its header.
      {"--- a\n+++ b\n@@ -1 +1 @@\n-a\n+A\n+Z\n",
       "Patch parsing error: in line 7, number of lines encountered different in patch than what was expect from "
       "the header (side: right, actual: 2, expected: 1"},
      // Context sections that leave lines over: context on one side only.
      {"*** a\n--- b\n***************\n*** 1,2 ****\n  a\n  b\n--- 1 ----\n  a\n",
       "Patch parsing error: in line 6, the left side's section does not match the other side's"},
      // A left-out section of lines from line 0.
      {"*** a\n--- b\n***************\n*** 1,2 ****\n  a\n- b\n--- 0,0 ----\n",
       "Patch parsing error: in line 7, the range's last line comes before its first"},
  };
  for (const Case& c : cases) {
    QelSavedError result;
    parse(c.text, result);
    EXPECT_EQ(result.code(), QEL_ERR_BAD_FORMAT) << c.text;
    EXPECT_EQ(message(result), c.message) << c.text;
  }
}

TEST(PatchParser, UnifiedFilesAndHunks) {
  const std::string text =
      "diff -u a b\n"
      "--- one.txt\t2024-03-01 10:20:30.000 +0000\n+++ one.new\t2024-03-02 10:20:30.000 +0000\n"
      "@@ -1,1 +1,1 @@ function name\n-a\n+b\n"
      "@@ -10,7 +10,8 @@\n c1\n c2\n-d\n+e\n+f\n c3\n c4\n c5\n c6\n"
      "--- two.txt\n+++ two.new\n@@ -3 +3 @@\n-x\n\\ No newline at end of file\n+y\n";
  QelSavedError result;
  ud::SPatchOptions options;
  ud::PatchList list = parse(text, result, &options);
  ASSERT_EQ(result.code(), 0) << message(result);
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(options.format, ud::kFormatUnified);
  EXPECT_EQ(options.context_lines, 4);
  const ud::SPatch& one = first(list);
  EXPECT_EQ(utf8_of(one.names[0]), "one.txt");
  EXPECT_EQ(utf8_of(one.names[1]), "one.new");
  EXPECT_FALSE(one.dates[0].is_nan());
  ASSERT_EQ(one.items.count(), 2u);
  const ud::SPatchItem& second = *one.items.get(1);
  EXPECT_EQ(second.sides[0].start, 11);
  EXPECT_EQ(second.sides[1].count, 2);
  EXPECT_EQ(texts(second.sides[0].before), (std::vector<std::string>{"c1\n", "c2\n"}));
  EXPECT_EQ(texts(second.sides[1].after), (std::vector<std::string>{"c3\n", "c4\n", "c5\n", "c6\n"}));
  // "@@ -3 +3 @@": one line each; the marker after "-x" takes that line's end only.
  const ud::SPatch& two = list.tail()->value;
  EXPECT_EQ(utf8_of(two.names[0]), "two.txt");
  EXPECT_TRUE(two.dates[0].is_nan());
  ASSERT_EQ(two.items.count(), 1u);
  const ud::SPatchItem& item = *two.items.get(0);
  EXPECT_EQ(item.sides[0].start, 2);
  EXPECT_TRUE(item.sides[0].no_eol_lines);
  EXPECT_FALSE(item.sides[1].no_eol_lines);
  EXPECT_EQ(texts(item.sides[0].lines), std::vector<std::string>{"x"});
  EXPECT_EQ(texts(item.sides[1].lines), std::vector<std::string>{"y\n"});

  // Two changes 4 context lines apart in one hunk: 2 and 2.
  ud::PatchList joined = parse("--- a\n+++ b\n@@ -1,6 +1,6 @@\n-a\n+A\n b\n c\n d\n e\n-f\n+F\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  const ud::ItemList& items = first(joined).items;
  ASSERT_EQ(items.count(), 2u);
  EXPECT_TRUE(items.get(0)->joined_to_next);
  EXPECT_EQ(texts(items.get(0)->sides[0].after), (std::vector<std::string>{"b\n", "c\n"}));
  EXPECT_EQ(texts(items.get(1)->sides[1].before), (std::vector<std::string>{"d\n", "e\n"}));
  EXPECT_EQ(items.get(1)->sides[0].start, 5);
  // Inserting into an empty file: the side-0 start is 0 with count 0.
  ud::PatchList insert = parse("--- a\n+++ b\n@@ -0,0 +1,2 @@\n+a\n+b\n", result);
  ASSERT_EQ(result.code(), 0);
  EXPECT_EQ(first(insert).items.get(0)->sides[0].start, 0);
  EXPECT_EQ(first(insert).items.get(0)->sides[1].start, 0);
  EXPECT_EQ(first(insert).items.get(0)->sides[1].count, 2);
}

TEST(PatchParser, NormalRuns) {
  QelSavedError result;
  ud::SPatchOptions options;
  ud::PatchList list = parse("Left file: a\t\nRight file: b\t\n2c2\n< a\n---\n> b\n5a6,7\n> c\n> d\n\\ No newline\n", result,
                             &options);
  ASSERT_EQ(result.code(), 0) << message(result);
  EXPECT_EQ(options.format, ud::kFormatNormal);
  EXPECT_EQ(options.context_lines, 0);
  const ud::ItemList& items = first(list).items;
  ASSERT_EQ(items.count(), 2u);
  EXPECT_EQ(items.get(0)->sides[0].start, 1);
  EXPECT_EQ(items.get(0)->sides[1].start, 1);
  EXPECT_EQ(items.get(0)->sides[0].count, 1);
  EXPECT_EQ(items.get(1)->sides[0].start, 5);
  EXPECT_EQ(items.get(1)->sides[0].count, 0);
  EXPECT_TRUE(items.get(1)->sides[1].no_eol_lines);
  EXPECT_EQ(texts(items.get(1)->sides[1].lines), (std::vector<std::string>{"c\n", "d"}));
  EXPECT_TRUE(first(list).names[0].is_empty());
  // No run header at all: nothing, format 4.
  ud::PatchList none = parse("hello\nworld\n", result, &options);
  EXPECT_EQ(result.code(), 0);
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(options.format, ud::kFormatNone);
}

TEST(PatchParser, ContextRuns) {
  QelSavedError result;
  // Blank lines between hunks are skipped; sections of their announced length.
  ud::PatchList list = parse(
      "*** a\t2024-01-01 00:00:00.000 +0000\n--- b\n***************\n*** 5,7 ****\n  a\n! b\n  c\n--- 5,7 ----\n"
      "  a\n! x\n  c\n\n***************\n*** 20,21 ****\n  p\n- q\n--- 20 ----\n  p\n",
      result);
  ASSERT_EQ(result.code(), 0) << message(result);
  const ud::ItemList& items = first(list).items;
  ASSERT_EQ(items.count(), 2u);
  EXPECT_EQ(items.get(0)->sides[0].start, 5);
  EXPECT_EQ(texts(items.get(0)->sides[1].lines), std::vector<std::string>{"x\n"});
  EXPECT_EQ(items.get(1)->sides[0].start, 20);
  EXPECT_EQ(items.get(1)->sides[1].start, 20);
  EXPECT_EQ(items.get(1)->sides[1].count, 0);

  // GNU's left-out sections: the other section's context lines; "*** 0 ****" into an empty file.
  ud::PatchList gnu = parse(
      "*** a\n--- b\n***************\n*** 1,3 ****\n--- 1,4 ----\n  a\n+ n\n  b\n  c\n"
      "***************\n*** 0 ****\n--- 1 ----\n+ z\n"
      "***************\n*** 4,5 ****\n  c\n- d\n--- 4 ----\n",
      result);
  ASSERT_EQ(result.code(), 0) << message(result);
  const ud::ItemList& g = first(gnu).items;
  ASSERT_EQ(g.count(), 3u);
  EXPECT_EQ(g.get(0)->sides[0].start, 1);
  EXPECT_EQ(g.get(0)->sides[0].count, 0);
  EXPECT_EQ(texts(g.get(0)->sides[0].before), std::vector<std::string>{"a\n"});
  EXPECT_EQ(texts(g.get(0)->sides[0].after), (std::vector<std::string>{"b\n", "c\n"}));
  EXPECT_EQ(g.get(1)->sides[0].start, 0);
  EXPECT_EQ(g.get(1)->sides[0].count, 0);
  EXPECT_EQ(g.get(1)->sides[1].count, 1);
  EXPECT_EQ(g.get(2)->sides[1].start, 4);
  EXPECT_EQ(texts(g.get(2)->sides[1].before), std::vector<std::string>{"c\n"});
  // Our own insertion into an empty file, written without a side-0 range
  // line: side 0 starts at 0 with count 0.
  ud::PatchList bare = parse("*** a\n--- b\n***************\n--- 1,2 ----\n+ a\n+ b\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  ASSERT_EQ(first(bare).items.count(), 1u);
  EXPECT_EQ(first(bare).items.get(0)->sides[0].start, 0);
  EXPECT_EQ(first(bare).items.get(0)->sides[0].count, 0);
  EXPECT_EQ(texts(first(bare).items.get(0)->sides[1].lines), (std::vector<std::string>{"a\n", "b\n"}));
  // A marker after a section takes the line end of that side's last line.
  ud::PatchList marked = parse("*** a\n--- b\n***************\n*** 1 ****\n! a\n\\ No newline\n--- 1 ----\n! b\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  const ud::SPatchItem& m = *first(marked).items.get(0);
  EXPECT_TRUE(m.sides[0].no_eol_lines);
  EXPECT_FALSE(m.sides[1].no_eol_lines);
  EXPECT_EQ(texts(m.sides[0].lines), std::vector<std::string>{"a"});
}

TEST(PatchParser, ReadsWhatTheWriterWrites) {
  const std::string left = numbered(1, 30) + "tail";
  std::string right = left;
  right.replace(right.find("l3\n"), 3, "x3\ny3\n");
  right.replace(right.find("l20\n"), 4, "");
  right += "\n";
  for (int32_t format : {ud::kFormatNormal, ud::kFormatContext, ud::kFormatUnified}) {
    for (int32_t context : {0, 1, 3}) {
      const std::string text = write(left, right, format, context);
      const Applied applied = parse_and_apply(text, left, 0, 0);
      EXPECT_EQ(applied.code, 0) << text;
      EXPECT_TRUE(applied.rejected.empty()) << text;
      EXPECT_EQ(applied.text, right) << text;
    }
  }
}

// The last line of a patch text without a line end keeps its flag in every
// format; a dateless name keeps its blanks; a mail's signature ends a hunk.
TEST(PatchParser, UnterminatedLinesNamesAndSignatures) {
  struct Case {
    const char* text;
    int side;
    bool in_after;  // the flag of `after` rather than of `lines`
    const char* last;
  };
  const Case cases[] = {
      {"--- a\n+++ b\n@@ -1 +1 @@\n-a\n+X", 1, false, "X"},
      {"--- a\n+++ b\n@@ -1 +0,0 @@\n-a", 0, false, "a"},
      {"--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n+b\n x", 1, true, "x"},
      {"1c1\n< a\n---\n> X", 1, false, "X"},
      {"1d0\n< a", 0, false, "a"},
      {"*** a\n--- b\n***************\n*** 1 ****\n! a\n--- 1 ----\n! X", 1, false, "X"},
  };
  for (const Case& c : cases) {
    QelSavedError result;
    ud::PatchList list = parse(c.text, result);
    ASSERT_EQ(result.code(), 0) << c.text << message(result);
    ASSERT_EQ(list.count(), 1u) << c.text;
    const ud::SPatchSide& side = first(list).items.get(first(list).items.count() - 1)->sides[c.side];
    EXPECT_EQ(c.in_after ? side.no_eol_after : side.no_eol_lines, true) << c.text;
    const ud::LineList& lines = c.in_after ? side.after : side.lines;
    ASSERT_FALSE(lines.is_empty()) << c.text;
    EXPECT_EQ(utf8_of(lines.tail()->value), c.last) << c.text;
  }

  // Written as the writers write records without dates.
  QelSavedError result;
  ud::PatchList named = parse("--- a b\t\n+++ c d\t\n@@ -1 +1 @@\n-x\n+y\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  EXPECT_EQ(utf8_of(first(named).names[0]), "a b");
  EXPECT_EQ(utf8_of(first(named).names[1]), "c d");
  EXPECT_TRUE(first(named).dates[0].is_nan());
  // Without a tab the first blank still ends the name.
  ud::PatchList plain = parse("--- a b\n+++ c d\n@@ -1 +1 @@\n-x\n+y\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  EXPECT_EQ(utf8_of(first(plain).names[0]), "a");

  // git format-patch ends its mail with "-- " and the version.
  ud::PatchList mailed = parse("--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n-- \n2.39.5\n\n", result);
  ASSERT_EQ(result.code(), 0) << message(result);
  ASSERT_EQ(first(mailed).items.count(), 1u);
  EXPECT_EQ(texts(first(mailed).items.get(0)->sides[0].after), std::vector<std::string>{"b\n"});
}

// What the parser takes, written in any format, reads back as what writes
// the same text again.
TEST(PatchParser, WriteParseWriteIsStable) {
  const char* const patches[] = {
      "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+X",
      "--- a b\t\n+++ c d\t\n@@ -1 +1 @@\n-x\n+y\n",
      "--- a\t2024-03-01 10:20:30.000 +0000\n+++ b\n@@ -1,2 +1,2 @@\n x\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n",
      "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n+b\n x\n\\ No newline at end of file\n",
      "--- a\n+++ b\n@@ -0,0 +1,2 @@\n+a\n+b\n@@ -5,0 +8 @@\n+c\n",
      "--- a\n+++ b\n@@ -1,6 +1,6 @@\n-a\n+A\n b\n c\n d\n e\n-f\n+F\n",
      "2,3c2\n< a\n< b\n---\n> c\n\\ No newline\n5a7\n> d\n9d9\n< e",
      "*** a\n--- b\n***************\n*** 1,3 ****\n--- 1,4 ----\n  a\n+ n\n  b\n  c\n"
      "***************\n*** 0 ****\n--- 1 ----\n+ z\n",
      "*** a\n--- b\n***************\n*** 1 ****\n! a\n\\ No newline\n--- 1 ----\n! b\n",
  };
  for (const char* text : patches) {
    QelSavedError result;
    const ud::PatchList list = parse(text, result);
    ASSERT_EQ(result.code(), 0) << text << message(result);
    ASSERT_EQ(list.count(), 1u) << text;
    for (int32_t format : {ud::kFormatNormal, ud::kFormatContext, ud::kFormatUnified}) {
      const std::string once = rewritten(first(list), format);
      const ud::PatchList again = parse(once, result);
      ASSERT_EQ(result.code(), 0) << text << "\nas " << format << ":\n" << once << message(result);
      EXPECT_EQ(rewritten(first(again), format), once) << text << "\nas " << format;
    }
  }
}
