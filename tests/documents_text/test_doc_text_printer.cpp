// The text report printer: line and character kinds, the colouring of a
// pair of sides, report marks, the line numbering's cursor, the per-row
// functions, class codes, the XML text writers, and the headless colouring
// against the styled text control's own.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/text/doc_text_printer.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "options/syntax/options_syntax_colouring.h"
#include "xml/xml_serializer.h"

namespace {

namespace fs = std::filesystem;
using namespace QxTextDiffKind;

// The length goes in explicitly, so a NUL inside the string is part of the text. The control code
// case of the XML tests depends on that, as it writes a NUL in the middle of a run.
QelDescStr u8text(const std::string& text) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()), QelEncoding::utf8);
}
// Converts to UTF-8 first, so a text held in UTF-16 compares as the same bytes as a UTF-8 one. The
// converted text stays in a local while its bytes are copied out by length, which also keeps
// embedded NULs.
std::string bytes_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// The arguments run side by side: start and count on the first side, then start and count on the
// second. The line tests count in lines and the in-line tests count in characters, so change(2, 3,
// 2, 1) can mean either three lines against one or three characters against one.
QelLCSDiff::SChange change(int32_t line0, int32_t deleted, int32_t line1, int32_t inserted, bool ignored = false) {
  QelLCSDiff::SChange out;
  out.line0 = line0;
  out.deleted = deleted;
  out.line1 = line1;
  out.inserted = inserted;
  out.set_ignored(ignored);
  return out;
}
// Keeps the order of the records. The callers list them by rising position, and the stacked
// colouring and the context marking are checked against results that build up from one record to
// the next.
QelLCSDiff::ChangeList changes(std::initializer_list<QelLCSDiff::SChange> records) {
  QelLCSDiff::ChangeList out;
  for (const QelLCSDiff::SChange& record : records) *out.append_new() = record;
  return out;
}

// A printer of n lines "lineK\n" (plus the empty line after the last end).
std::unique_ptr<QxTextDiffPrinter> printer_of_lines(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += "line" + std::to_string(k) + "\n";
  auto printer = std::make_unique<QxTextDiffPrinter>();
  EXPECT_EQ(printer->set_text(u8text(text)), QEL_OK);
  return printer;
}

// Reads through the bounds-checked getter, so asking for more lines than the printer holds yields
// zeros. Callers pass n + 1 to include the empty line at the end.
std::vector<uint32_t> marks_of(const QxTextDiffPrinter& printer, int lines) {
  std::vector<uint32_t> out;
  for (int line = 0; line < lines; ++line) out.push_back(printer.get_line_marks(line));
  return out;
}

// Records what a side is told.
class RecordingViewer final : public IQxTextDiffViewer {
 public:
  // Writes "mark first+count display/real Llayer". Runs of zero lines are recorded too, so the
  // lists show exactly what a viewer is told, including calls that would leave no mark on a
  // printer.
  void mark_lines(int32_t first_line, int32_t line_count, uint8_t display_kind, int32_t layer,
                  uint8_t real_kind) override {
    calls.push_back("mark " + std::to_string(first_line) + "+" + std::to_string(line_count) + " " +
                    std::to_string(display_kind) + "/" + std::to_string(real_kind) + " L" + std::to_string(layer));
  }
  // Writes "span line:start-end kind Llayer". The end column is exclusive, so "2-5" covers columns
  // 2, 3 and 4, and "7-7" covers nothing.
  void style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind, int32_t layer) override {
    calls.push_back("span " + std::to_string(line) + ":" + std::to_string(start_column) + "-" +
                    std::to_string(end_column) + " " + std::to_string(kind) + " L" + std::to_string(layer));
  }
  // The calls in the order they came, so comparing the list also checks the order of the blocks.
  std::vector<std::string> calls;
};

// --- kinds ------------------------------------------------------------------------------------------

TEST(TextPrinter, KindsOfLineAndInlineChanges) {
  struct Case {
    QelLCSDiff::SChange change;
    uint8_t line_kind;
    uint8_t inline_kind;
  };
  // Lines on both sides make a change, lines on one side an insertion or a deletion. With none on
  // either side the two functions differ: changed for lines, unchanged for characters. The ignored
  // flag alters the line kind only; the in-line kind of the last case is still changed.
  const Case cases[] = {
      {change(0, 2, 0, 3), kChanged, kChanged},   {change(0, 0, 0, 3), kInserted, kInserted},
      {change(0, 2, 0, 0), kDeleted, kDeleted},   {change(0, 0, 0, 0), kChanged, kUnchanged},
      {change(0, 2, 0, 3, true), kIgnored, kChanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qx_line_change_kind(c.change), c.line_kind) << c.change.deleted << "/" << c.change.inserted;
    EXPECT_EQ(qx_inline_change_kind(c.change), c.inline_kind) << c.change.deleted << "/" << c.change.inserted;
  }
}

// --- the buffer ---------------------------------------------------------------------------------

TEST(TextPrinter, LinesFollowTheControlsLineEnds) {
  QxTextDiffPrinter printer;
  // A printer that was given no text already has one empty line, just as an empty text control
  // has.
  EXPECT_EQ(printer.line_count(), 1);
  EXPECT_EQ(printer.length(), 0);
  // CR LF, a lone CR and a lone LF each end a line, and the end belongs to the line's length.
  // "a\r\n" takes bytes 0 to 2, "bb\r" bytes 3 to 5 and "c\n" bytes 6 and 7, which leaves an empty
  // fourth line at byte 8.
  ASSERT_EQ(printer.set_text(u8text("a\r\nbb\rc\n")), QEL_OK);
  EXPECT_EQ(printer.line_count(), 4);
  EXPECT_EQ(printer.line_start(1), 3);
  EXPECT_EQ(printer.line_length(1), 3);
  EXPECT_EQ(printer.line_start(3), 8);
  EXPECT_EQ(printer.line_length(3), 0);
  // A text in another encoding is held in UTF-8.
  ASSERT_EQ(printer.set_text(QEL_STR(u"\u00e9t\u00e9\n")), QEL_OK);
  // Positions count bytes of the UTF-8 text, not characters: each accented letter takes two, so
  // these four characters are six bytes long.
  EXPECT_EQ(std::string(printer.text()), "\xc3\xa9t\xc3\xa9\n");
  EXPECT_EQ(printer.line_count(), 2);
  EXPECT_EQ(printer.kind_at(0, 0), kUnchanged);
  EXPECT_EQ(printer.kind_at(0, 1), kUnchanged);
}

TEST(TextPrinter, MarkLinesReplacesTheLayersKindOnly) {
  auto printer = printer_of_lines(4);
  printer->mark_lines(0, 3, kInserted, 0, kInserted);
  printer->mark_lines(1, 2, kChanged, 1, kChanged);
  printer->mark_report_lines(0, 4, QxReportMark::kShown);
  EXPECT_EQ(marks_of(*printer, 4), (std::vector<uint32_t>{0x201, 0x241, 0x241, 0x200}));
  // A new kind replaces the layer's bits; unchanged leaves none; the other
  // layer and the report marks stay.
  printer->mark_lines(0, 2, kIgnored, 0, kIgnored);
  printer->mark_lines(2, 1, kUnchanged, 0, kDeleted);
  EXPECT_EQ(marks_of(*printer, 4), (std::vector<uint32_t>{0x208, 0x248, 0x240, 0x200}));
  // Lines past the buffer and other layers change nothing.
  printer->mark_lines(3, 100, kDeleted, 0, kDeleted);
  printer->mark_lines(0, 4, kDeleted, 2, kDeleted);
  EXPECT_EQ(marks_of(*printer, 5), (std::vector<uint32_t>{0x208, 0x248, 0x240, 0x202, 0x002}));
  EXPECT_EQ(printer->get_line_marks(5), 0u);
  EXPECT_EQ(printer->get_line_marks(-1), 0u);

  // With the real kind taken, the mark is the real kind's.
  auto real = printer_of_lines(2);
  real->set_mark_real_kind(true);
  real->mark_lines(0, 1, kDeleted, 0, kChanged);
  EXPECT_EQ(real->get_line_marks(0), QxLineMark::kChanged);
}

TEST(TextPrinter, ReportMarksByKind) {
  auto printer = printer_of_lines(5);
  printer->mark_report_lines(0, 2, QxReportMark::kInterest);
  printer->mark_report_lines(1, 3, QxReportMark::kShown);
  printer->mark_report_lines(2, 4, QxReportMark::kConflict);
  printer->mark_report_lines(4, 9, 7);  // another kind is its own mark number
  printer->mark_report_lines(3, 1, QxReportMark::kInterest);  // empty range
  EXPECT_EQ(marks_of(*printer, 5), (std::vector<uint32_t>{0x100, 0x300, 0x600, 0x400, 0x080}));
}

TEST(TextPrinter, StyleSpansAndTheirRuns) {
  QxTextDiffPrinter printer;
  ASSERT_EQ(printer.set_text(u8text("abcdefgh\nijkl\nmn")), QEL_OK);
  // The layers are kept apart for every byte. Column 4 is in both spans and so reads as changed in
  // layer 0 and inserted in layer 1, while columns 2 and 3 have only the first and column 5 only
  // the second.
  printer.style_span(0, 2, 5, kChanged, 0);
  printer.style_span(0, 4, 6, kInserted, 1);
  // No kind, a kind past ignored, an empty range and a layer 2: nothing.
  printer.style_span(0, 0, 8, kNone, 0);
  printer.style_span(0, 0, 8, 6, 0);
  printer.style_span(0, 5, 5, kDeleted, 0);
  printer.style_span(0, 6, 2, kDeleted, 0);
  printer.style_span(0, 0, 8, kDeleted, 2);
  // Past the line's end the span reaches into the next lines.
  printer.style_span(0, 7, 11, kDeleted, 0);
  // Ignored in-line characters decode as no valid kind.
  printer.style_span(1, 3, 4, kIgnored, 1);

  struct Run {
    int32_t end;
    uint8_t kind0;
    uint8_t kind1;
  };
  // Walks a line from run to run. A run covers the longest stretch from the column on in which
  // nothing changes, so its end is the next column to ask for, until the line's length is reached.
  auto runs = [&](int32_t line) {
    std::vector<std::tuple<int32_t, int, int>> out;
    const int32_t length = printer.line_length(line);
    for (int32_t column = 0; column < length;) {
      const QxTextDiffPrinter::SStyleRun run = printer.get_style_run(line, column, length);
      EXPECT_GT(run.end_column, column);
      // A run that does not move forward would make the loop endless. The expectation above
      // reports it, and this lets the test finish.
      if (run.end_column <= column) break;
      out.emplace_back(run.end_column, run.kind0, run.kind1);
      column = run.end_column;
    }
    return out;
  };
  using R = std::vector<std::tuple<int32_t, int, int>>;
  EXPECT_EQ(runs(0), (R{{2, 4, 4}, {4, 3, 4}, {5, 3, 0}, {6, 4, 0}, {7, 4, 4}, {9, 1, 4}}));
  EXPECT_EQ(runs(1), (R{{2, 1, 4}, {3, 4, 4}, {4, 4, 7}, {5, 4, 4}}));
  EXPECT_EQ(runs(2), (R{{2, 4, 4}}));
  // A run ends at the given length, and a start at or past it is empty.
  EXPECT_EQ(printer.get_style_run(0, 0, 1).end_column, 1);
  // A start equal to the limit gives back the limit as the end. A line that does not exist gives
  // 0, so a caller looping as above stops there too.
  EXPECT_EQ(printer.get_style_run(0, 3, 3).end_column, 3);
  EXPECT_EQ(printer.get_style_run(7, 0, 3).end_column, 0);
  // A new text is unchanged again.
  ASSERT_EQ(printer.set_text(u8text("abcdefgh\n")), QEL_OK);
  // One run over all nine bytes: both layers were reset along with the text, so no kind of the old
  // text shows at the same positions in the new one.
  EXPECT_EQ(runs(0), (R{{9, 4, 4}}));
}

TEST(TextPrinter, HolderOwnsByMode) {
  // A given printer is owned only in mode 1, and it wins over the create flag. A created one is
  // owned in each of the modes listed, and with neither a printer nor the flag the holder is empty
  // and owns nothing.
  struct Case {
    bool given;
    bool create;
    int32_t mode;
    bool has_printer;
    bool owns;
  };
  // A printer the holder makes is always its own: nobody else could free it.
  const Case cases[] = {
      {true, false, 0, true, false},  {true, false, 1, true, true},   {true, false, 2, true, false},
      {true, true, 2, true, false},   {false, false, 1, false, false}, {false, true, 1, true, true},
      {false, true, 2, true, true},   {false, true, 0, true, true},
  };
  for (const Case& c : cases) {
    QxTextDiffPrinter* given = c.given ? new QxTextDiffPrinter : nullptr;
    {
      // The inner scope ends the holder's life before the delete below, so an owned printer has
      // been freed by then and a borrowed one must still be alive.
      QxTextDiffPrinterHolder holder(given, c.create, c.mode);
      EXPECT_EQ(holder.get() != nullptr, c.has_printer) << c.given << c.create << c.mode;
      EXPECT_EQ(holder.owns(), c.owns) << c.given << c.create << c.mode;
      if (c.given) {
        EXPECT_EQ(holder.get(), given);
      }
    }
    if (c.given && !c.owns) delete given;  // the sanitizer sees a double free or a leak
  }
  QxTextDiffPrinterHolder own;
  EXPECT_TRUE(own.owns());
  // Moving hands over both the pointer and the ownership. The source must be left empty, or both
  // destructors would free the same printer.
  QxTextDiffPrinterHolder moved(std::move(own));
  EXPECT_TRUE(moved.owns());
  EXPECT_FALSE(own.owns());
  EXPECT_EQ(own.get(), nullptr);
}

// --- colouring a pair ---------------------------------------------------------------------------

TEST(TextPrinter, LineChangesColourBothSides) {
  // The four records are a replacement of two lines by one, an insertion of two lines, a deletion
  // of one line and an ignored replacement. All the expected lists below follow this order.
  const QelLCSDiff::ChangeList list =
      changes({change(1, 2, 1, 1), change(4, 0, 3, 2), change(6, 1, 7, 0), change(8, 1, 8, 1, true)});
  {
    RecordingViewer first, second;
    // Both sides are told of every change, even the side where it has no lines: the insertion
    // reaches the first side as "4+0" and the deletion the second side as "7+0". Each side gets
    // the same kind.
    colour_line_changes(list, first, second, false, 1, false);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"mark 1+2 3/3 L1", "mark 4+0 0/0 L1", "mark 6+1 1/1 L1",
                                                     "mark 8+1 5/5 L1"}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"mark 1+1 3/3 L1", "mark 3+2 0/0 L1", "mark 7+0 1/1 L1",
                                                      "mark 8+1 5/5 L1"}));
  }
  {
    // Changed blocks drawn as deleted and inserted; the ignored one stays
    // ignored; stacked, the second side's runs move by the first side's
    // lines before them and cover both sides' lines.
    RecordingViewer first, second;
    colour_line_changes(list, first, second, true, 0, true);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"mark 1+2 1/3 L0", "mark 4+0 1/0 L0", "mark 6+1 1/1 L0",
                                                     "mark 8+1 5/5 L0"}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"mark 1+3 0/3 L0", "mark 5+2 0/0 L0", "mark 9+1 0/1 L0",
                                                      "mark 11+2 5/5 L0"}));
  }
  // On printers.
  auto a = printer_of_lines(10), b = printer_of_lines(10);
  colour_line_changes(list, *a, *b, false, 0, true);
  EXPECT_EQ(marks_of(*a, 10), (std::vector<uint32_t>{0, 2, 2, 0, 0, 0, 2, 0, 8, 0}));
  EXPECT_EQ(marks_of(*b, 10), (std::vector<uint32_t>{0, 1, 0, 1, 1, 0, 0, 0, 8, 0}));
}

TEST(TextPrinter, InlineChangesStyleTheirCharacters) {
  QelTextDiffMerge::InlineChangesList blocks;
  QelTextDiffMerge::SInlineChanges* block = blocks.append_new();
  block->span = change(1, 2, 0, 1);
  *block->changes.append_new() = change(2, 3, 2, 1);  // changed
  *block->changes.append_new() = change(7, 0, 5, 2);  // inserted
  *block->changes.append_new() = change(9, 4, 8, 0);  // deleted, on the block's second line
  QelTextDiffMerge::SInlineChanges* empty_block = blocks.append_new();
  // A block with no in-line changes produces no calls: only three spans are expected on each side
  // below.
  empty_block->span = change(5, 1, 5, 1);
  {
    RecordingViewer first, second;
    // Each span names the block's first line, also when its columns lie further on: "1:9-13" is on
    // the second line of the block. This works because style_span lets a span run on past the
    // line's end.
    colour_inline_changes(blocks, first, second, 0, false);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"span 1:2-5 3 L0", "span 1:7-7 0 L0", "span 1:9-13 1 L0"}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"span 0:2-3 3 L0", "span 0:5-7 0 L0", "span 0:8-8 1 L0"}));
  }
  {
    RecordingViewer first, second;
    // With the last switch on, the kind depends on the side alone: deleted on the first, inserted
    // on the second, whatever the change itself is. The empty spans take part in this as well.
    colour_inline_changes(blocks, first, second, 1, true);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"span 1:2-5 1 L1", "span 1:7-7 1 L1", "span 1:9-13 1 L1"}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"span 0:2-3 0 L1", "span 0:5-7 0 L1", "span 0:8-8 0 L1"}));
  }
  QxTextDiffPrinter first;
  ASSERT_EQ(first.set_text(u8text("zero\nabcdefg\nhijkl\n")), QEL_OK);
  QxTextDiffPrinter second;
  ASSERT_EQ(second.set_text(u8text("abXdeYYfg\n")), QEL_OK);
  // On the first side "zero\n" fills bytes 0 to 4 and the block starts at byte 5. Columns 2 to 4
  // are bytes 7 to 9. Columns 9 to 12 are bytes 14 to 17, the "ijkl" of the line that starts at
  // byte 13.
  colour_inline_changes(blocks, first, second, 0, false);
  // Line 1 is "abcdefg\n": columns 2-4 changed; column 9 is line 2's second character.
  std::string kinds_first, kinds_second;
  // One digit per byte, the number of its kind: 0 inserted, 1 deleted, 3 changed, 4 unchanged. The
  // expected string is split at the line ends to make it easier to read.
  for (int32_t p = 0; p < first.length(); ++p) kinds_first += char('0' + first.kind_at(p, 0));
  for (int32_t p = 0; p < second.length(); ++p) kinds_second += char('0' + second.kind_at(p, 0));
  EXPECT_EQ(kinds_first, "44444" "44333444" "411114");
  EXPECT_EQ(kinds_second, "4434400444");
}

// --- report marking -------------------------------------------------------------------------------

TEST(TextPrinter, ChangesOfInterestAndTheirContext) {
  const QelLCSDiff::ChangeList list = changes({change(3, 1, 3, 2), change(10, 0, 11, 1), change(18, 1, 19, 1, true)});
  struct Case {
    int32_t context;
    bool in_conflict;
    bool differences, conflicts, ignored;
    std::string first;  // per line: '.' none, 'i' 8, 's' 9
    // The bounds of both sides after the call, starting from 0. With context 2 they are 18 + 1 + 2
    // = 21 and 19 + 1 + 2 = 22. When no change is of interest they stay at 0.
    std::vector<int32_t> lower;
  };
  const Case cases[] = {
      // Context 2, differences of interest: the ignored one is a difference too.
      {2, false, true, true, false, ".ssiss..ssss....ssiss", {21, 22}},
      {1, false, true, true, false, "..sis....ss......sis.", {20, 21}},
      // -1: no context lines, the bounds move to the changes' ends.
      {-1, false, true, false, false, "...i..............i..", {19, 20}},
      // In a conflict only conflicts of interest count.
      {0, true, false, true, false, "...i..............i..", {19, 20}},
      {0, true, true, false, false, ".....................", {0, 0}},
      // Ignored of interest alone takes the ignored change only.
      {1, false, false, false, true, ".................sis.", {20, 21}},
  };
  for (const Case& c : cases) {
    auto a = printer_of_lines(21), b = printer_of_lines(22);
    QxTextDiffPrinter* printers[2] = {a.get(), b.get()};
    // The upper bounds are the line counts without the empty line at the end of each printer, so
    // context after a change near the end never reaches that line.
    const int32_t upper[2] = {21, 22};
    int32_t lower[2] = {0, 0};
    STextReportOptions options;
    options.context_outside_of_interest = c.context;
    options.difference_of_interest = c.differences;
    options.conflict_of_interest = c.conflicts;
    options.ignored_of_interest = c.ignored;
    // The lower bounds go in and come out: the call reads them as the first line it may still mark
    // and moves them past what it has marked. This lets successive calls continue where the last
    // one stopped.
    mark_changes_of_interest(printers, upper, list, 0, 3, c.in_conflict, lower, options);
    std::string first;
    for (int line = 0; line < 21; ++line) {
      const uint32_t m = a->get_line_marks(line);
      // Interest is tested first, so a line that one change takes as its own and another as
      // context would read as 'i'.
      first += (m & QxLineMark::kInterest) ? 'i' : (m & QxLineMark::kShown) ? 's' : '.';
    }
    EXPECT_EQ(first, c.first) << c.context;
    EXPECT_EQ(std::vector<int32_t>(lower, lower + 2), c.lower) << c.context;
  }
  // The lower bound keeps context lines from going back over what is marked.
  auto a = printer_of_lines(10), b = printer_of_lines(10);
  QxTextDiffPrinter* printers[2] = {a.get(), b.get()};
  const int32_t upper[2] = {10, 10};
  int32_t lower[2] = {6, 0};
  STextReportOptions options;
  options.context_outside_of_interest = 3;
  mark_changes_of_interest(printers, upper, changes({change(7, 1, 7, 1)}), 0, 1, false, lower, options);
  EXPECT_EQ(marks_of(*a, 10), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0x200, 0x100, 0x200, 0x200}));
  EXPECT_EQ(lower[0], 10);
  // An empty list marks nothing.
  mark_changes_of_interest(printers, upper, QelLCSDiff::ChangeList(), 0, 5, false, lower, options);
}

// --- line numbering and the row functions ---------------------------------------------------------

// Two-way: 9 left lines, 11 right lines, aligned by the engine's fillers:
// left 2-3 replaced by right 2-5, left 6 deleted, right 9 inserted before
// left 8.
SReportLineNumbering two_way_numbering() {
  // The fillers make both sides equally long: 9 left lines and 3 gap rows, or 11 right lines and 1
  // gap row, are 12 rows either way. Both counts must agree with the gaps, or the two sides would
  // end at different rows.
  const QelLCSDiff::ChangeList list = changes({change(2, 2, 2, 4), change(6, 1, 8, 0), change(8, 0, 9, 1)});
  QelLCSDiff::OutputList fillers;
  QelLCSDiff::make_alignment_fillers(list, fillers, true, true);
  SReportLineNumbering numbering;
  numbering.three_way = false;
  numbering.set_gaps_from_fillers(fillers);
  // In a two-way numbering the left side is index 0 and the right side index 2. Index 1 stays
  // without gaps and is filled in only for three sides.
  numbering.line_counts[0] = 9;
  numbering.line_counts[2] = 11;
  return numbering;
}

// Gives one entry per row, -1 where the side has a gap. The explicit check is needed because
// line_of still answers with a line number inside a gap.
std::vector<int32_t> lines_of_side(const SReportLineNumbering& numbering, int32_t side) {
  std::vector<int32_t> out;
  for (SReportRowCursor cursor(numbering); !cursor.at_end(); cursor.advance())
    out.push_back(cursor.side_has_no_line(side) ? -1 : cursor.line_of(side));
  return out;
}

TEST(TextPrinter, RowCursorWalksTheGaps) {
  const SReportLineNumbering numbering = two_way_numbering();
  EXPECT_EQ(numbering.gaps[0], (std::vector<SReportGap>{{4, 2}, {10, 1}}));
  EXPECT_EQ(numbering.gaps[2], (std::vector<SReportGap>{{8, 1}}));
  EXPECT_TRUE(numbering.gaps[1].empty());
  EXPECT_EQ(numbering.row_count(), 12);
  EXPECT_EQ(lines_of_side(numbering, 0), (std::vector<int32_t>{0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, 8}));
  EXPECT_EQ(lines_of_side(numbering, 2), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, -1, 8, 9, 10}));
  SReportRowCursor cursor(numbering);
  // Five steps lead to row 5, the second row of the left gap {4, 2}. The reported end is
  // exclusive, 4 + 2 = 6, so it names the first row where the side has a line again.
  for (int k = 0; k < 5; ++k) cursor.advance();
  int32_t gap_end = -1;
  EXPECT_TRUE(cursor.in_gap(0, &gap_end));
  EXPECT_EQ(gap_end, 6);
  EXPECT_FALSE(cursor.in_gap(2));
  // Inside a gap the line is the one after it.
  EXPECT_EQ(cursor.line_of(0), 4);

  // Three sides: the common numbering of (ancestor, left) and (ancestor, right).
  const QelLCSDiff::ChangeList a = changes({change(1, 0, 1, 2)});  // left inserts 2 lines after ancestor 0
  const QelLCSDiff::ChangeList b = changes({change(3, 1, 3, 0)});  // right deletes ancestor 3
  QelLCSDiff::OutputList fillers;
  QelLCSDiff::get_common_line_numbering(a, b, fillers, true);
  SReportLineNumbering three;
  three.three_way = true;
  three.set_gaps_from_fillers(fillers);
  // With three sides index 0 is the ancestor, 1 the left and 2 the right side. Index 0 was the
  // left side in the two-way numbering above, so an index means nothing without the three_way
  // flag.
  three.line_counts[0] = 5;
  three.line_counts[1] = 7;
  three.line_counts[2] = 4;
  EXPECT_EQ(three.row_count(), 7);
  EXPECT_EQ(lines_of_side(three, 0), (std::vector<int32_t>{0, -1, -1, 1, 2, 3, 4}));
  EXPECT_EQ(lines_of_side(three, 1), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(lines_of_side(three, 2), (std::vector<int32_t>{0, -1, -1, 1, 2, -1, 3}));
}

TEST(TextPrinter, SideRowMarks) {
  const SReportLineNumbering numbering = two_way_numbering();
  auto left = printer_of_lines(9), right = printer_of_lines(11);
  colour_line_changes(changes({change(2, 2, 2, 4), change(6, 1, 8, 0), change(8, 0, 9, 1)}), *left, *right,
                      false, 0, false);
  // Only the left side gets the shown mark, so a left line is told from a left gap in the rows
  // below: a line has 0x200, a gap has 0.
  left->mark_report_lines(0, 9, QxReportMark::kShown);
  // The printers are placed differently from the marks. In a two-way report the left printer sits
  // in slot 1 and the first slot is null, yet its marks come out at index 0, with index 1 reported
  // as absent.
  QxTextDiffPrinter* printers[3] = {nullptr, left.get(), right.get()};
  std::vector<std::vector<uint32_t>> rows;
  for (SReportRowCursor cursor(numbering); !cursor.at_end(); cursor.advance()) {
    // Starting from 1 instead of 0 makes sure that all three entries are written for each row: an
    // entry left alone would read as inserted.
    uint32_t marks[3] = {1, 1, 1};
    get_side_row_marks(cursor, printers, false, marks);
    rows.push_back({marks[0], marks[1], marks[2]});
  }
  const uint32_t absent = QxLineMark::kAbsentSide;
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{
                      {0x200, absent, 0}, {0x200, absent, 0}, {0x204, absent, 4}, {0x204, absent, 4},
                      {0, absent, 4},     {0, absent, 4},     {0x200, absent, 0}, {0x200, absent, 0},
                      {0x202, absent, 0}, {0x200, absent, 0}, {0, absent, 1},     {0x200, absent, 0}}));
}

TEST(TextPrinter, RowMarkPredicatesAndClasses) {
  const uint32_t absent = QxLineMark::kAbsentSide;
  struct Case {
    std::vector<uint32_t> marks;
    uint8_t row_class;
  };
  // The classes are 0 unchanged, 1 inserted or deleted, 3 changed, 4 changed together with
  // inserted or deleted, and 5 nothing but ignored lines or no side. A real change outweighs an
  // unchanged side, and an unchanged side outweighs an ignored one. Marks of both layers count
  // alike.
  const Case cases[] = {
      {{absent, 0, 0}, 0},            // unchanged, and a gap counts as unchanged
      {{0, 0, absent}, 0},
      {{0x008, absent, 0x080}, 5},    // only ignored lines
      {{absent, absent, absent}, 5},  // no side at all
      {{0x001, absent, 0}, 1},        // inserted beside a gap
      {{0x020, 0, 0}, 1},             // deleted in layer 1
      {{0x004, absent, 0x040}, 3},    // changed
      {{0x004, 0x002, 0}, 4},         // changed and deleted
      {{0x044, absent, 0x010}, 4},
      {{0x008, 0x300, 0}, 0},         // report marks do not count
  };
  for (const Case& c : cases) EXPECT_EQ(classify_row_marks(c.marks.data()), c.row_class) << c.marks[0];

  // Bits 8, 9 and 10 are interest, shown and conflict. The first two are on the first side and the
  // third on the last, so each query has to look across all sides.
  const uint32_t row[3] = {0x301, absent, 0x400};
  EXPECT_TRUE(any_side_has_mark(row, 8));
  EXPECT_TRUE(any_side_has_mark(row, 9));
  EXPECT_TRUE(any_side_has_mark(row, 10));
  const uint32_t absent_only[3] = {0, absent, 0};
  EXPECT_FALSE(any_side_has_mark(absent_only, 8));
  // Only the layer bits are compared. The first sides 0x301 and 0x001 agree in them although their
  // report marks differ, while 0x002 stands for another kind.
  const uint32_t same[3] = {0x001, absent, 0x100};
  const uint32_t other[3] = {0x002, absent, 0};
  EXPECT_TRUE(same_layer_marks(row, same));
  EXPECT_FALSE(same_layer_marks(row, other));

  struct Decode {
    uint32_t marks;
    uint8_t kind0, kind1;
  };
  // When a layer has several bits, deleted wins over inserted, inserted over changed and changed
  // over ignored. In 0x0D5 each layer has inserted and changed, and layer 1 ignored as well, so
  // both read as inserted. Report bits, such as the 0x100 in 0x1C4, play no part.
  const Decode decodes[] = {{0x000, kUnchanged, kUnchanged}, {0x003, kDeleted, kUnchanged},
                            {0x005, kInserted, kUnchanged}, {0x00C, kChanged, kUnchanged},
                            {0x008, kIgnored, kUnchanged}, {0x030, kUnchanged, kDeleted},
                            {0x0D5, kInserted, kInserted}, {0x1C4, kChanged, kChanged},
                            {0x080, kUnchanged, kIgnored}};
  for (const Decode& d : decodes) {
    // 9 is no kind, so an output the call failed to set cannot pass for a right answer.
    uint8_t k0 = 9, k1 = 9;
    decode_line_marks(d.marks, k0, k1);
    EXPECT_EQ(k0, d.kind0) << d.marks;
    EXPECT_EQ(k1, d.kind1) << d.marks;
  }
}

TEST(TextPrinter, BlockLengthLimitByClass) {
  STextReportOptions options;
  options.unchanged_block_max_length = 5;
  options.inserted_block_max_length = 30;
  options.changed_block_max_length = 40;
  const uint32_t absent = QxLineMark::kAbsentSide;
  const uint32_t unchanged[3] = {0, absent, 0};
  const uint32_t inserted[3] = {0x001, absent, 0};
  const uint32_t changed[3] = {0x004, absent, 0x004};
  const uint32_t both[3] = {0x004, absent, 0x002};
  const uint32_t ignored[3] = {0x008, absent, 0x008};
  EXPECT_EQ(get_block_length_limit(unchanged, options), 5);
  EXPECT_EQ(get_block_length_limit(inserted, options), 30);
  EXPECT_EQ(get_block_length_limit(changed, options), 40);
  // A row that is both changed and deleted gets 40, the larger of the limits 30 and 40.
  EXPECT_EQ(get_block_length_limit(both, options), 40);
  // -1 means no limit. Ignored rows get it whatever the options say, since none of the three
  // lengths is meant for them.
  EXPECT_EQ(get_block_length_limit(ignored, options), -1);
  // A length of 0 turns the limit off, and it does so for the mixed row as well, although the
  // length for changed blocks is still 40. Negative lengths act the same, as the -3 below shows.
  options.inserted_block_max_length = 0;
  EXPECT_EQ(get_block_length_limit(inserted, options), -1);
  EXPECT_EQ(get_block_length_limit(both, options), -1);
  options.unchanged_block_max_length = -3;
  EXPECT_EQ(get_block_length_limit(unchanged, options), -1);
}

TEST(TextPrinter, ClassCodes) {
  // Indexed by the kind's number. The zero stands at kNone, which has no letter, and a pair that
  // contains it has an empty code.
  const char letters[6] = {'A', 'R', 0, 'C', 'U', 'I'};
  for (uint8_t a = 0; a < 6; ++a)
    for (uint8_t b = 0; b < 6; ++b) {
      const std::string code = get_line_class_code(a, b);
      EXPECT_EQ(code, get_line_class_code(b, a));
      if (a == kNone || b == kNone) {
        EXPECT_EQ(code, "") << int(a) << int(b);
      } else {
        std::string expected{letters[a], letters[b]};
        // The two letters are in alphabetical order, so a pair has one code whichever side comes
        // first: deleted 'R' and inserted 'A' give "AR" both ways.
        if (expected[0] > expected[1]) std::swap(expected[0], expected[1]);
        EXPECT_EQ(code, expected) << int(a) << int(b);
      }
    }
  EXPECT_STREQ(get_line_class_code(kDeleted, kInserted), "AR");
  EXPECT_STREQ(get_line_class_code(kInserted, kDeleted), "AR");
  EXPECT_STREQ(get_line_class_code(kUnchanged, kNone), "");
  EXPECT_STREQ(get_line_class_code(kChanged, kUnchanged), "CU");
  EXPECT_STREQ(get_line_class_code(kDeleted, kIgnored), "IR");
}

// The lines of a side marked shown, as a string of '.' and 's'.
std::string shown_lines(const QxTextDiffPrinter& printer, int lines) {
  std::string out;
  for (int line = 0; line < lines; ++line) out += (printer.get_line_marks(line) & QxLineMark::kShown) ? 's' : '.';
  return out;
}

TEST(TextPrinter, LongBlocksShowTheirHeadAndTail) {
  // One unchanged block of rows [2, 14) of a two-way report without gaps.
  SReportLineNumbering numbering;
  // Without gaps a row number equals the line number on both sides, so the shown strings can be
  // read as rows and must be the same left and right.
  numbering.line_counts[0] = 16;
  numbering.line_counts[2] = 16;
  struct Case {
    int32_t limit;
    bool show_skipped;
    int32_t before_end, after_start;
    std::string shown;
  };
  // An odd limit gives the extra row to the tail: 5 splits into 2 and 3, 11 into 5 and 6. With a
  // line for the skipped rows, hiding the one row left over from 12 would save nothing, so the
  // block is shown whole. Without that line row 7 stays hidden.
  const Case cases[] = {
      {5, true, -1, -1, "..ss.......sss.."},   // head 2, tail 3
      {5, false, -1, -1, "..ss.......sss.."},
      {11, true, -1, -1, "..ssssssssssss.."},  // 11 + 1 rows reach the block's 12: shown whole
      {11, false, -1, -1, "..sssss.ssssss.."},
      {4, true, 6, 11, "..ssss.....sss.."},    // the shown areas before and after widen head and tail
  };
  for (const Case& c : cases) {
    auto left = printer_of_lines(16), right = printer_of_lines(16);
    QxTextDiffPrinter* printers[3] = {nullptr, left.get(), right.get()};
    // One cursor stands on the block's first row, 2, and the other on its last row, 13. The row
    // range passed beside them is half open, so its end is 14.
    SReportRowCursor start(numbering), last(numbering);
    for (int k = 0; k < 2; ++k) start.advance();
    for (int k = 0; k < 13; ++k) last.advance();
    STextReportOptions options;
    options.show_skipped_lines = c.show_skipped;
    mark_block_context(printers, false, start, last, 2, 14, c.before_end, c.after_start, c.limit, options);
    EXPECT_EQ(shown_lines(*left, 16), c.shown) << c.limit << c.show_skipped;
    EXPECT_EQ(shown_lines(*right, 16), c.shown) << c.limit << c.show_skipped;
  }
  // A side with no line at the block's start or end takes no part there.
  SReportLineNumbering gapped;
  gapped.gaps[2] = {{0, 3}};
  gapped.line_counts[0] = 10;
  gapped.line_counts[2] = 7;
  auto left = printer_of_lines(10), right = printer_of_lines(7);
  QxTextDiffPrinter* printers[3] = {nullptr, left.get(), right.get()};
  SReportRowCursor start(gapped), last(gapped);
  for (int k = 0; k < 9; ++k) last.advance();
  STextReportOptions options;
  options.show_skipped_lines = false;
  mark_block_context(printers, false, start, last, 0, 10, -1, -1, 4, options);
  EXPECT_EQ(shown_lines(*left, 10), "ss......ss");
  EXPECT_EQ(shown_lines(*right, 7), ".....ss");
}

// --- XML text ------------------------------------------------------------------------------------

struct WrittenLine {
  std::string xml;
  int32_t column;
  bool visible;
};

// Writes each run into a span of its own under one line element. The column and the visible flag
// are kept from run to run, because tab widths and break positions depend on everything before
// them in the line.
WrittenLine write_line(const std::vector<std::string>& runs, int32_t tab_width = 4, int32_t column = 0) {
  XmlSerializer serializer;
  XmlSerializer::Node* line = nullptr;
  EXPECT_EQ(serializer.create_child_element(serializer.root(), QEL_STR("line"), &line), QEL_OK);
  bool visible = false;
  for (const std::string& run : runs) {
    XmlSerializer::Node* span = nullptr;
    EXPECT_EQ(serializer.create_child_element(line, QEL_STR("span"), &span), QEL_OK);
    EXPECT_EQ(write_line_text(serializer, span, tab_width, u8text(run), column, visible, false), QEL_OK);
    // The span has to be closed before the next one is created, and the line before its text is
    // read.
    serializer.end_element(span);
  }
  serializer.end_element(line);
  return {bytes_of(serializer.to_text(line)), column, visible};
}

TEST(TextPrinter, LineTextAsXml) {
  struct Case {
    std::vector<std::string> runs;
    std::string xml;
    int32_t column;
    bool visible;
  };
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  // A tab is as wide as the tab width while the column is below it, and the column modulo the
  // width after that. In the first case the column goes 3, 7, 9, 10, 11. Breaks come when the
  // column is a multiple of 12 and more follows. Line ends and control codes do not advance the
  // column.
  const Case cases[] = {
      // A tab at column 3 takes the tab width, at column 9 the column modulo it.
      {{"abc\tde\tx"}, "<line><span>abc<t width=\"4\" />de<t width=\"1\" />x</span></line>", 11, true},
      // 30 characters: breaks before the 13th and the 25th.
      {{thirty}, "<line><span>abcdefghijkl<brk/>mnopqrstuvwx<brk/>yz0123</span></line>", 30, true},
      // The column goes on from run to run.
      {{"abcdefghij", "klmno"}, "<line><span>abcdefghij</span><span>kl<brk/>mno</span></line>", 15, true},
      // Spaces, CR LF and control codes; blanks alone are not visible.
      {{"a b\r\n"}, "<line><span>a<s/>b<cr/><lf/></span></line>", 3, true},
      {{"  \t"}, "<line><span><s/><s/><t width=\"4\" /></span></line>", 6, false},
      {{std::string("\x01\x1b") + '\0' + "\x1f\x7f<&"},
       "<line><span><cc name=\"SOH\" /><cc name=\"ESC\" /><cc name=\"NUL\" /><cc name=\"US\" />\x7f&lt;&amp;</span></line>",
       3, true},
      // A character of several bytes is one column.
      {{"\xc3\xa9\xe2\x82\xac" "12345678901\xf0\x9f\x98\x80"},
       "<line><span>\xc3\xa9\xe2\x82\xac" "1234567890<brk/>1\xf0\x9f\x98\x80</span></line>", 14, true},
      // One break per column, also where nothing advances it.
      {{"abcdefghijkl\r\n"}, "<line><span>abcdefghijkl<brk/><cr/><lf/></span></line>", 12, true},
      {{""}, "<line><span/></line>", 0, false},
      // What XML cannot hold is a replacement character each: a byte that
      // starts no character, an overlong form, a surrogate, a cut sequence,
      // U+FFFE and U+FFFF.
      {{"\xff" "b\xc0\x80" "c\xed\xa0\x80" "\xef\xbf\xbe\xef\xbf\xbf", "\xe2\x82"},
       "<line><span>\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "\xef\xbf\xbd\xef\xbf\xbd</span><span>\xef\xbf\xbd\xef\xbf\xbd</span></line>",
       12, true},
  };
  // The lines are also collected under one root element, so that a single xmllint run can read
  // them all.
  std::string document = "<lines>";
  for (const Case& c : cases) {
    const WrittenLine written = write_line(c.runs);
    EXPECT_EQ(written.xml, c.xml);
    EXPECT_EQ(written.column, c.column) << c.xml;
    EXPECT_EQ(written.visible, c.visible) << c.xml;
    document += written.xml;
  }
  document += "</lines>";
  // xmllint reads the lines as well-formed XML, and finds the breaks.
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    // The process number keeps test processes that run at the same time from writing to the same
    // file.
    const fs::path file = fs::temp_directory_path() / ("bivane_printer_lines_" + std::to_string(::getpid()) + ".xml");
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(file, std::ios::binary) << document;
    int status = -1;
    const std::string breaks =
        command_output("xmllint --noout '" + file.string() + "' && xmllint --xpath 'count(//brk)' '" +
                           file.string() + "'",
                       &status);
    fs::remove(file);
    EXPECT_EQ(status, 0) << breaks;
    // Two breaks come from the 30 characters, and one each from the split runs, the characters of
    // several bytes and the line end at column 12, which makes 5. The trailing line feed of the
    // output is cut off first, and an empty output gives an empty string.
    EXPECT_EQ(breaks.substr(0, breaks.find_last_not_of("\n") + 1), "5");
  }
  // A tab at column 8 with width 4 is 0 wide (the column is a multiple).
  EXPECT_EQ(write_line({"12345678\t"}).xml, "<line><span>12345678<t width=\"0\" /></span></line>");
  // A tab width below 1 counts as 1.
  EXPECT_EQ(write_line({"ab\t"}, 0).xml, "<line><span>ab<t width=\"0\" /></span></line>");
  // The width counts as 1 here. At column 0 the tab takes that full width, while in the line above
  // it stands at column 2 and gets 2 modulo 1 = 0.
  EXPECT_EQ(write_line({"\t"}, -2).xml, "<line><span><t width=\"1\" /></span></line>");
  // A text in UTF-16 is written as its characters.
  XmlSerializer serializer;
  XmlSerializer::Node* node = nullptr;
  ASSERT_EQ(serializer.create_child_element(serializer.root(), QEL_STR("x"), &node), QEL_OK);
  int32_t column = 0;
  bool visible = false;
  ASSERT_EQ(write_line_text(serializer, node, 4, QEL_STR(u"\u00e9 \u00e8"), column, visible, false), QEL_OK);
  serializer.end_element(node);
  EXPECT_EQ(bytes_of(serializer.to_text(node)), "<x>\xc3\xa9<s/>\xc3\xa8</x>");
  // Three characters make three columns, although their UTF-8 form has five bytes.
  EXPECT_EQ(column, 3);
}

TEST(TextPrinter, SkippedRowsLine) {
  struct Case {
    bool start, middle, last;
    int32_t rows;
    std::string xml;
  };
  // A conflict attribute is written only when its flag is set, with the value "yes". The order is
  // fixed, start, middle, last and then the number of rows, which is always there.
  const Case cases[] = {
      {false, false, false, 12, "<details><line skipped=\"12\" /></details>"},
      {true, true, false, 3, "<details><line conflict-start=\"yes\" conflict-middle=\"yes\" skipped=\"3\" /></details>"},
      {false, true, true, 1, "<details><line conflict-middle=\"yes\" conflict-last=\"yes\" skipped=\"1\" /></details>"},
  };
  for (const Case& c : cases) {
    XmlSerializer serializer;
    XmlSerializer::Node* details = nullptr;
    ASSERT_EQ(serializer.create_child_element(serializer.root(), QEL_STR("details"), &details), QEL_OK);
    EXPECT_EQ(write_skipped_rows_line(serializer, details, c.start, c.middle, c.last, c.rows, false), QEL_OK);
    serializer.end_element(details);
    EXPECT_EQ(bytes_of(serializer.to_text(details)), c.xml);
  }
}

// --- colouring with the lexers ---------------------------------------------------------------------

const QxSyntaxColouringOptions& shipped_syntax_colouring() {
  // The settings are loaded once, at the first call, and kept until the process ends. A failed
  // load is therefore reported only in the test that happens to come first.
  static QxSyntaxColouringOptions* options = [] {
    auto* loaded = new QxSyntaxColouringOptions;
    EXPECT_EQ(loaded->load(QelDescStr(BIVANE_SOURCE_DIR "/data/syntaxcolouring.xml")), QEL_OK);
    return loaded;
  }();
  return *options;
}

// The styles of every byte after colouring the text in the language of the
// shipped settings, with its keywords and lexer.
std::vector<int> printer_styles(const std::string& language, const std::string& text,
                                QxTextDiffPrinter* out_printer = nullptr) {
  const QxSyntaxColouringOptions& settings = shipped_syntax_colouring();
  QxTextDiffPrinter local;
  // A caller that wants to look further, at the lexer's name or the runs, passes its own printer
  // and gets it back coloured. Otherwise a local one is used and only the styles remain.
  QxTextDiffPrinter& printer = out_printer ? *out_printer : local;
  EXPECT_EQ(printer.set_text(u8text(text)), QEL_OK);
  // A language without keywords gives a null pointer, and the printer is then coloured by its
  // lexer alone.
  if (const auto* keywords = settings.get_language_keywords(u8text(language))) printer.set_keywords(*keywords);
  const QelDescStr lexer = settings.get_lexer_name(u8text(language));
  EXPECT_FALSE(lexer.is_empty()) << language;
  printer.set_language(true, lexer);
  std::vector<int> styles;
  // One style for each byte, so a character of several bytes has several entries and the positions
  // match those that std::string::find returns.
  for (int32_t p = 0; p < printer.length(); ++p) styles.push_back(printer.syntax_style_at(p));
  return styles;
}

// The style of the first byte of the first occurrence of what.
int style_of(const std::vector<int>& styles, const std::string& text, const std::string& what) {
  // The first occurrence counts, so the callers choose text that is not found earlier: "answer("
  // and not "answer", which already stands in the documentation comment.
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  // A missing text is reported above, and -1, which is no style, keeps the index inside the
  // vector.
  return at == std::string::npos ? -1 : styles[at];
}

// The comment and the string both contain characters of several bytes, so a lexer that miscounts
// bytes would shift the styles of what follows. The escaped quote checks that the string does not
// end too early.
const std::string kCppSample =
    "#include <vector>\n"
    "/** The answer.\n"
    " * @brief what it is */\n"
    "static int answer(std::vector<int> v) {\n"
    "  // a comment \xc3\xa9t\xc3\xa9\n"
    "  const char* s = \"text \\\" \xe2\x82\xac\";\n"
    "  return v.size() + 42 + 'c';\n"
    "}\n";
// Covers both kinds of quotes, an entity, and a CDATA section holding something that looks like a
// tag but must not be coloured as one.
const std::string kXmlSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- a comment -->\n"
    "<root attr=\"value\" other='single'>text &amp; more<![CDATA[ <raw> ]]>\n"
    "  <empty/>\n"
    "</root>\n";

TEST(TextPrinter, ColoursWithTheControlsStyleNumbersWithoutADisplay) {
  // The style numbers of the styled text control (wxSTC_C_*, wxSTC_H_*).
  constexpr int kCCommentLine = 2, kCCommentDoc = 3, kCNumber = 4, kCWord = 5, kCString = 6, kCCharacter = 7,
                kCPreprocessor = 9, kCOperator = 10, kCIdentifier = 11, kCWord2 = 16, kCCommentDocKeyword = 17;
  constexpr int kHTag = 1, kHAttribute = 3, kHDoubleString = 6, kHSingleString = 7, kHComment = 9, kHEntity = 10,
                kHTagEnd = 11, kHXmlStart = 12, kHXmlEnd = 13, kHCData = 17;
  const char* display = getenv("DISPLAY");
  // The value is copied because the pointer from getenv may no longer hold once the variable is
  // removed.
  const std::string saved = display ? display : "";
  // With no display to connect to, the colouring must manage without a window. The variable is put
  // back as soon as both texts are coloured, so later tests that need a display still find it.
  unsetenv("DISPLAY");
  QxTextDiffPrinter printer;
  const std::vector<int> cpp = printer_styles("C / C++", kCppSample, &printer);
  EXPECT_EQ(bytes_of(printer.lexer_name()), "cpp");
  EXPECT_EQ(printer.style_bits(), 8);
  const std::vector<int> xml = printer_styles("XML", kXmlSample);
  if (display) setenv("DISPLAY", saved.c_str(), 1);

  const std::string& c = kCppSample;
  EXPECT_EQ(style_of(cpp, c, "#include"), kCPreprocessor);
  EXPECT_EQ(style_of(cpp, c, "/**"), kCCommentDoc);
  EXPECT_EQ(style_of(cpp, c, "@brief"), kCCommentDocKeyword);
  EXPECT_EQ(style_of(cpp, c, "static"), kCWord);
  EXPECT_EQ(style_of(cpp, c, "int answer"), kCWord);
  EXPECT_EQ(style_of(cpp, c, "answer("), kCIdentifier);
  EXPECT_EQ(style_of(cpp, c, "std::"), kCWord2);
  EXPECT_EQ(style_of(cpp, c, "// a comment"), kCCommentLine);
  EXPECT_EQ(style_of(cpp, c, "\xc3\xa9t"), kCCommentLine);
  EXPECT_EQ(style_of(cpp, c, "\"text"), kCString);
  EXPECT_EQ(style_of(cpp, c, "\xe2\x82\xac"), kCString);
  EXPECT_EQ(style_of(cpp, c, "42"), kCNumber);
  EXPECT_EQ(style_of(cpp, c, "'c'"), kCCharacter);
  EXPECT_EQ(style_of(cpp, c, "{\n"), kCOperator);

  const std::string& x = kXmlSample;
  EXPECT_EQ(style_of(xml, x, "<?xml"), kHXmlStart);
  EXPECT_EQ(style_of(xml, x, "?>"), kHXmlEnd);
  EXPECT_EQ(style_of(xml, x, "<!--"), kHComment);
  EXPECT_EQ(style_of(xml, x, "root"), kHTag);
  EXPECT_EQ(style_of(xml, x, "attr"), kHAttribute);
  EXPECT_EQ(style_of(xml, x, "\"value\""), kHDoubleString);
  EXPECT_EQ(style_of(xml, x, "'single'"), kHSingleString);
  EXPECT_EQ(style_of(xml, x, "&amp;"), kHEntity);
  EXPECT_EQ(style_of(xml, x, "<![CDATA["), kHCData);
  EXPECT_EQ(style_of(xml, x, "/>"), kHTagEnd);
  EXPECT_EQ(style_of(xml, x, "text"), 0);

  // The runs of a line carry the syntax styles with the kinds.
  printer.style_span(3, 4, 10, kChanged, 0);  // "ic int" of "static int answer"
  // The limit is the whole line, while the loop stops at column 18, after the opening bracket. The
  // runs up to there show every case the test is after.
  const int32_t length = printer.line_length(3);
  std::vector<std::tuple<int32_t, int, int>> runs;
  for (int32_t column = 0; column < 18;) {
    const QxTextDiffPrinter::SStyleRun run = printer.get_style_run(3, column, length);
    runs.emplace_back(run.end_column, run.syntax_style, run.kind0);
    column = run.end_column;
  }
  // A run ends where either the syntax style or the kind changes. "static" is one word to the
  // lexer but breaks at column 4, where the changed span begins, and the space at column 6 is a
  // run of its own with style 0.
  EXPECT_EQ(runs, (std::vector<std::tuple<int32_t, int, int>>{{4, kCWord, 4},
                                                              {6, kCWord, 3},
                                                              {7, 0, 3},
                                                              {10, kCWord, 3},
                                                              {11, 0, 4},
                                                              {17, kCIdentifier, 4},
                                                              {18, kCOperator, 4}}));
}

TEST(TextPrinter, LanguageChangesAndUnknownLexers) {
  QxTextDiffPrinter printer;
  ASSERT_EQ(printer.set_text(u8text("int x;\n")), QEL_OK);
  // Not enabled: nothing.
  printer.set_language(false, QEL_STR("cpp"));
  EXPECT_EQ(printer.style_bits(), 0);
  EXPECT_EQ(printer.syntax_style_at(0), 0);
  printer.set_language(true, QEL_STR("cpp"));
  EXPECT_EQ(printer.syntax_style_at(0), 11);  // no keywords yet: an identifier
  // Keywords given later colour again; so does a new text.
  CQELList<SQxSyntaxColouringKeywords> keywords;
  SQxSyntaxColouringKeywords entry;
  entry.list_index = 0;
  entry.words = QEL_STR("int");
  keywords.push_back(entry);
  // Words for a list number the lexer does not have are passed over: the 'x' is still an
  // identifier, style 11, after the keywords are set.
  entry.list_index = 10;  // no such list
  entry.words = QEL_STR("x");
  keywords.push_back(entry);
  printer.set_keywords(keywords);
  EXPECT_EQ(printer.syntax_style_at(0), 5);
  EXPECT_EQ(printer.syntax_style_at(4), 11);
  ASSERT_EQ(printer.set_text(u8text("/* x */ int\n")), QEL_OK);
  // The keywords and the lexer outlast a change of text. The new one begins with a comment, style
  // 1, and the "int" at byte 8 is still a keyword, style 5, without either being set again.
  EXPECT_EQ(printer.syntax_style_at(0), 1);
  EXPECT_EQ(printer.syntax_style_at(8), 5);
  // A name no lexer carries takes the plain lexer, as the control does.
  printer.set_language(true, QEL_STR("no-such-lexer"));
  EXPECT_EQ(bytes_of(printer.lexer_name()), "null");
  for (int32_t p = 0; p < printer.length(); ++p) EXPECT_EQ(printer.syntax_style_at(p), 0) << p;
}

#ifdef BIVANE_STC_STYLE_DUMP
// What the styled text control gives for the same texts, keywords and
// lexers: one run of the control for all of them.
std::vector<std::vector<int>> control_styles(const std::vector<std::pair<std::string, std::string>>& samples,
                                             const fs::path& dir) {
  const QxSyntaxColouringOptions& settings = shipped_syntax_colouring();
  std::string command = std::string(BIVANE_SOURCE_DIR) + "/tests/common/xvfb_test_run " BIVANE_STC_STYLE_DUMP;
  // For each sample the command takes the lexer's name, the text's file and then pairs of a list
  // number and a file of words. "--" separates the samples. The texts and words go through files,
  // so that their quotes and line feeds need no escaping for the shell.
  for (size_t k = 0; k < samples.size(); ++k) {
    const auto& [language, text] = samples[k];
    const std::string prefix = (dir / std::to_string(k)).string();
    std::ofstream(prefix + ".text", std::ios::binary) << text;
    if (k > 0) command += " --";
    command += " '" + bytes_of(settings.get_lexer_name(u8text(language))) + "' '" + prefix + ".text'";
    if (const auto* keywords = settings.get_language_keywords(u8text(language))) {
      // Several entries may name the same list, so their words are joined with blanks into one
      // text per list number before the files are written.
      std::map<int32_t, std::string> lists;
      for (auto it = keywords->begin(); it != keywords->end(); ++it) {
        std::string& words = lists[it->list_index];
        if (!words.empty()) words += ' ';
        words += bytes_of(it->words);
      }
      for (const auto& [index, words] : lists) {
        const std::string file = prefix + ".words" + std::to_string(index);
        std::ofstream(file, std::ios::binary) << words;
        command += " " + std::to_string(index) + " '" + file + "'";
      }
    }
  }
  int status = -1;
  const std::string output = command_output(command + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << command;
  std::vector<std::vector<int>> out;
  std::istringstream lines(output);
  // Each output line holds the style numbers of one sample, in the order of the command. An empty
  // line still adds an entry, so the results stay in step with the samples.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream numbers(line);
    out.emplace_back();
    for (int style; numbers >> style;) out.back().push_back(style);
  }
  return out;
}

TEST(TextPrinter, ColoursAsTheStyledTextControlInEveryShippedLanguage) {
  // The samples aim at what makes lexers keep state: comments and strings over several lines,
  // here-documents, and script and PHP inside HTML. The names must be those of the shipped
  // settings, since the lexer and the keywords are looked up by them.
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"C / C++", kCppSample},
      {"Java", "/** Doc {@link X} */\npublic final class A { int x = 0x1F; String s = \"a\\tb\"; }\n"},
      {"C#", "using System;\n#region r\nclass B { string s = @\"verb\"\"atim\"; }\n"},
      {"JavaScript", "const re = /a+b/g; // note\nlet t = `tmpl ${x}`;\nfunction f() { return null; }\n"},
      {"XML", kXmlSample},
      {"HTML", "<!DOCTYPE html>\n<html><body class=\"c\">&lt;<script>var x = 1;</script><unknown/>"
               "<?php echo $a; ?></body></html>\n"},
      {"CSS", "@media screen { a:hover, #id > .cls { color: #fff; margin: 0 1px !important; } }\n/* c */\n"},
      {"Python", "def f(a, *b):\n    '''doc'''\n    return a + 0x10  # c\n@deco\nclass C: pass\nx = f\"{a}\"\n"},
      {"Perl", "my $x = qw(a b); # c\nif ($x =~ /ab+c/) { print \"$x\\n\"; }\n__END__\ntext\n"},
      {"Shell", "#!/bin/sh\nfor f in *.txt; do echo \"$f\" ${HOME} $(date); done # c\ncat <<EOF\nhere\nEOF\n"},
      {"Batch file", "@echo off\nrem comment\n:label\nset X=%1\nif exist a.txt goto label\n"},
      {"SQL", "SELECT a, 'text', 42 FROM t WHERE b = \"q\" -- c\n/* block */ ORDER BY a;\n"},
      {"Properties", "[section]\nkey=value\n; comment\n# other\nname : v\n"},
      {"Makefile", "VAR := value # c\nall: dep\n\t$(CC) -o $@ $<\n-include x.mk\n"},
      {"Diff", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-old\n+new\n context\ndiff --git a b\n"},
      {"Lua", "local t = {1, 2} -- c\n--[[ long\ncomment ]]\nfunction f() return [[str]] end\n"},
      {"Pascal", "program P; { c }\n(* c2 *) var x: integer;\nbegin x := $FF; writeln('s'); end.\n"},
      {"Text", "plain text\nline two\n"},
  };
  const fs::path dir = fs::temp_directory_path() / ("bivane_printer_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::vector<int>> control = control_styles(samples, dir);
  // The control has finished by now and its output is in memory, so the files can go before any
  // expectation is checked.
  fs::remove_all(dir);
  // This has to stop the test: the loop below reads control[k] for every sample, and a failed or
  // shortened run would leave it reading past the end.
  ASSERT_EQ(control.size(), samples.size());
  for (size_t k = 0; k < samples.size(); ++k) {
    const auto& [language, text] = samples[k];
    const std::vector<int> ours = printer_styles(language, text);
    EXPECT_EQ(ours, control[k]) << language;
    // Tells a missing or extra style apart from a wrong one, as the vectors compared above would
    // differ in either case.
    EXPECT_EQ(ours.size(), text.size()) << language;
  }
}
#else
TEST(TextPrinter, ColoursAsTheStyledTextControlInEveryShippedLanguage) {
  // Skipping keeps the test visible in the results along with its reason, where leaving it out
  // would look as if the comparison had been made.
  GTEST_SKIP() << "tools/stc_style_dump was not built (wxWidgets' stc library was not found)";
}
#endif

}  // namespace
