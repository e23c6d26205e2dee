// The colouring of a pair of sides from the engine's changes, the report
// marking, the line numbering's cursor, the per-row functions, the class
// codes and the XML writers of a line's text. The printer itself is in
// doc_text_printer_document.cpp.
#include <algorithm>
#include <cassert>
#include <string>

#include "documents/text/doc_text_printer.h"
#include "documents/text/doc_text_utf8.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_unicode.h"

namespace {

using Kind = uint8_t;

// Under as_inserted_deleted a changed block is shown as deleted on the first side and inserted on
// the second. An ignored one keeps its kind, so it stays distinct from a real difference.
Kind shown_first_side(Kind kind, bool as_inserted_deleted) {
  return as_inserted_deleted && kind != QxTextDiffKind::kIgnored ? QxTextDiffKind::kDeleted : kind;
}

Kind shown_second_side(Kind kind, bool as_inserted_deleted) {
  return as_inserted_deleted && kind != QxTextDiffKind::kIgnored ? QxTextDiffKind::kInserted : kind;
}

// Codes below QEL_ERR_FIRST count as success even when they are not QEL_OK, which is why callers
// test with this and not against QEL_OK.
bool is_error(int32_t code) { return code >= QEL_ERR_FIRST; }

}  // namespace

// Returns the number of bytes the character takes, at least 1 on malformed input, so a caller's
// loop moves on. A bad byte is reported as 0xDC80 plus its value, for example 0xFF as 0xDD7F. That
// lies among the surrogates, which valid UTF-8 cannot encode, so xml_character() can tell it apart
// from real text.
int qx_utf8_character(const unsigned char* p, size_t available, int* code_point) {
  uint32_t length = 0;
  const int32_t value = UTF8IteratorBase().read_checked(p, available, length);
  if (value < 0) {
    if (code_point) *code_point = 0xDC80 + p[0];
    return 1;
  }
  if (code_point) *code_point = value;
  return static_cast<int>(length);
}

// The ignored test comes first because an ignored change also has deleted or inserted lines and
// would otherwise take one of the later kinds. A change with neither counts as changed here,
// whereas qx_inline_change_kind() calls it unchanged.
uint8_t qx_line_change_kind(const QelLCSDiff::SChange& change) {
  if (change.ignored()) return QxTextDiffKind::kIgnored;
  if (change.deleted > 0 && change.inserted > 0) return QxTextDiffKind::kChanged;
  if (change.inserted > 0) return QxTextDiffKind::kInserted;
  if (change.deleted > 0) return QxTextDiffKind::kDeleted;
  return QxTextDiffKind::kChanged;
}

// Does not look at ignored(): inside a line the kind follows from the two lengths alone.
uint8_t qx_inline_change_kind(const QelLCSDiff::SChange& change) {
  if (change.deleted > 0 && change.inserted > 0) return QxTextDiffKind::kChanged;
  if (change.inserted > 0) return QxTextDiffKind::kInserted;
  if (change.deleted > 0) return QxTextDiffKind::kDeleted;
  return QxTextDiffKind::kUnchanged;
}

// --- colouring -------------------------------------------------------------------------

void colour_line_changes(const QelLCSDiff::ChangeList& changes, IQxTextDiffViewer& first,
                         IQxTextDiffViewer& second, bool stacked, int32_t layer,
                         bool treat_changed_as_inserted_deleted) {
  // Deleted lines that earlier changes added to the second viewer. When stacked, that viewer holds
  // the deleted lines of a change as well as its inserted ones, so each later change sits lower by
  // this sum. A change at line1 5 with 2 deleted and 1 inserted covers 3 lines from 5; the next,
  // at line1 10, then starts at 12.
  int64_t stacked_lines = 0;
  for (uint32_t k = 0; k < changes.count(); ++k) {
    const QelLCSDiff::SChange& change = *changes.get(k);
    const Kind kind = qx_line_change_kind(change);
    // The kind is passed twice: first as it is to be shown, then as it really is, so the viewer
    // still receives the true kind when changed blocks are shown as inserted and deleted.
    first.mark_lines(change.line0, change.deleted, shown_first_side(kind, treat_changed_as_inserted_deleted),
                     layer, kind);
    const int64_t start = stacked_lines + change.line1;
    const int32_t count = stacked ? change.deleted + change.inserted : change.inserted;
    second.mark_lines(static_cast<int32_t>(start), count, shown_second_side(kind, treat_changed_as_inserted_deleted),
                      layer, kind);
    // Added after the second side is marked, since a change's own deleted lines belong to its
    // block and must shift only the changes after it.
    if (stacked) stacked_lines += change.deleted;
  }
}

void colour_inline_changes(const QelTextDiffMerge::InlineChangesList& blocks, IQxTextDiffViewer& first,
                           IQxTextDiffViewer& second, int32_t layer, bool treat_changed_as_inserted_deleted) {
  for (uint32_t b = 0; b < blocks.count(); ++b) {
    // The block's span gives the line on each side. The line0 and line1 of the changes inside it
    // are positions within that line, passed on as the start and end of the styled span.
    const QelTextDiffMerge::SInlineChanges& block = *blocks.get(b);
    for (uint32_t k = 0; k < block.changes.count(); ++k) {
      const QelLCSDiff::SChange& change = *block.changes.get(k);
      const Kind kind = qx_inline_change_kind(change);
      first.style_span(block.span.line0, change.line0, change.line0 + change.deleted,
                       shown_first_side(kind, treat_changed_as_inserted_deleted), layer);
      second.style_span(block.span.line1, change.line1, change.line1 + change.inserted,
                        shown_second_side(kind, treat_changed_as_inserted_deleted), layer);
    }
  }
}

// --- report marking ----------------------------------------------------------------------

void mark_changes_of_interest(QxTextDiffPrinter* const printers[2], const int32_t upper[2],
                              const QelLCSDiff::ChangeList& changes, int32_t first_index, int32_t end_index,
                              bool in_conflict, int32_t lower[2], const STextReportOptions& options) {
  // Marks the changes in [first_index, end_index) that the options make of interest, with context
  // around them, on both sides. lower[] is read and moved forward, so it must be carried from one
  // call to the next in ascending order of changes; upper[] bounds the context after a change.
  if (changes.count() == 0) return;
  const int32_t context = options.context_outside_of_interest;
  const bool no_context = context == -1;
  const int32_t from = std::max(first_index, 0);
  // The index range is clamped to the list, so it may reach past either end; an empty result skips
  // the loop.
  const int32_t to = std::min<int64_t>(end_index, changes.count());
  for (int32_t k = from; k < to; ++k) {
    const QelLCSDiff::SChange& change = *changes.get(static_cast<uint32_t>(k));
    // The three tests are independent. The conflict and difference options look only at
    // in_conflict, so an ignored change can qualify through them too.
    const bool of_interest = (options.ignored_of_interest && change.ignored()) ||
                             (options.conflict_of_interest && in_conflict) ||
                             (options.difference_of_interest && !in_conflict);
    if (!of_interest) continue;
    for (int j = 0; j < 2; ++j) {
      QxTextDiffPrinter* printer = printers[j];
      const int32_t s = j == 0 ? change.line0 : change.line1;
      const int32_t n = j == 0 ? change.deleted : change.inserted;
      const int32_t e = s + n;
      // A negative context other than -1 counts as none as well.
      const int32_t c = std::max(context, 0);
      if (printer && !no_context) printer->mark_report_lines(std::max(s - c, lower[j]), s, QxReportMark::kShown);
      if (printer) printer->mark_report_lines(s, e, QxReportMark::kInterest);
      // The sum is taken in 64 bits, so a very large context cannot overflow before it is cut to
      // upper[j].
      const int32_t after_end = no_context ? std::min(e, upper[j]) : std::min<int64_t>(int64_t(e) + c, upper[j]);
      if (printer && !no_context) printer->mark_report_lines(std::max(e, lower[j]), after_end, QxReportMark::kShown);
      // The bound only moves forward, and it does so even for a side without a printer.
      if (after_end > lower[j]) lower[j] = after_end;
    }
  }
}

// --- line numbering and its cursor ---------------------------------------------------------

int32_t SReportLineNumbering::row_count() const {
  // Side 0 stands for the whole report: its lines plus its gap rows. 10 lines with gaps of 2 and 3
  // rows make 15 rows. The gaps must therefore be set before the count is asked for.
  int64_t rows = line_counts[0];
  for (const SReportGap& gap : gaps[0]) rows += gap.count;
  return static_cast<int32_t>(rows);
}

// Replaces the gaps of all sides with the filler pieces, whose kind names the side. The result is
// sorted by row and has no touching or overlapping gaps, which SReportRowCursor relies on since it
// looks at one gap at a time.
void SReportLineNumbering::set_gaps_from_fillers(const QelLCSDiff::OutputList& fillers) {
  for (std::vector<SReportGap>& side : gaps) side.clear();
  for (uint32_t k = 0; k < fillers.count(); ++k) {
    const QelLCSDiff::SOutput& piece = *fillers.get(k);
    if (!piece.filler || piece.count == 0 || piece.kind > 2) continue;
    int32_t side = static_cast<int32_t>(piece.kind);
    // A two-way report uses sides 0 and 2 and leaves 1 absent, so pieces of kind 1 go to side 2
    // and those of kind 2 are dropped.
    if (!three_way) {
      if (side == 2) continue;
      side = side == 0 ? 0 : 2;
    }
    gaps[side].push_back({static_cast<int32_t>(piece.start), static_cast<int32_t>(piece.count)});
  }
  for (std::vector<SReportGap>& side : gaps) {
    std::stable_sort(side.begin(), side.end(),
                     [](const SReportGap& a, const SReportGap& b) { return a.row < b.row; });
    // Merges in place: side[0, kept) is the finished part. Gaps {4, 2} and {6, 3} touch at row 6
    // and become {4, 5}. Taking the larger end keeps a gap that lies inside the previous one from
    // shortening it. Unmerged overlaps would have their rows subtracted twice in line_of().
    size_t kept = 0;
    for (size_t k = 0; k < side.size(); ++k) {
      if (kept > 0 && side[kept - 1].row + side[kept - 1].count >= side[k].row) {
        const int32_t end = std::max(side[kept - 1].row + side[kept - 1].count, side[k].row + side[k].count);
        side[kept - 1].count = end - side[kept - 1].row;
      } else {
        side[kept++] = side[k];
      }
    }
    side.resize(kept);
  }
}

// Holds a pointer to the numbering, which must outlive the cursor. Its gaps must not change during
// the walk, because next_gap holds indexes into them.
SReportRowCursor::SReportRowCursor(const SReportLineNumbering& line_numbering) : numbering(&line_numbering) {
  // Gaps of no rows are passed at once.
  for (int32_t side = 0; side < 3; ++side) {
    const std::vector<SReportGap>& gaps = numbering->gaps[side];
    while (next_gap[side] < gaps.size() && gaps[next_gap[side]].count <= 0) ++next_gap[side];
  }
}

void SReportRowCursor::advance() {
  ++row;
  for (int32_t side = 0; side < 3; ++side) {
    if (!side_in_report(side)) continue;
    const std::vector<SReportGap>& gaps = numbering->gaps[side];
    while (next_gap[side] < gaps.size()) {
      const SReportGap& gap = gaps[next_gap[side]];
      if (row < gap.row + gap.count && gap.count > 0) break;
      gap_rows_passed[side] += std::max(gap.count, 0);
      ++next_gap[side];
    }
  }
}

// Looking at the next gap is enough, since advance() has already dropped the ones that ended above
// this row. gap_end is written only when the result is true.
bool SReportRowCursor::in_gap(int32_t side, int32_t* gap_end) const {
  assert(side >= 0 && side < 3);
  const std::vector<SReportGap>& gaps = numbering->gaps[side];
  if (next_gap[side] >= gaps.size()) return false;
  const SReportGap& gap = gaps[next_gap[side]];
  if (row < gap.row || row >= gap.row + gap.count) return false;
  if (gap_end) *gap_end = gap.row + gap.count;
  return true;
}

int32_t SReportRowCursor::line_of(int32_t side) const {
  const std::vector<SReportGap>& gaps = numbering->gaps[side];
  if (next_gap[side] < gaps.size() && row >= gaps[next_gap[side]].row)
    return gaps[next_gap[side]].row - gap_rows_passed[side];
  return row - gap_rows_passed[side];
}

// The second test covers a side that has run out of lines while the report still has rows.
bool SReportRowCursor::side_has_no_line(int32_t side) const {
  return in_gap(side) || line_of(side) >= numbering->line_counts[side];
}

// In a two-way report the pair of printers sits at indexes 1 and 2. Side 1 does not exist there,
// and callers skip it before asking.
int32_t qx_report_printer_of_side(int32_t side, bool three_way) {
  if (three_way) return side;
  return side == 0 ? 1 : 2;
}

// A start of -1 means the side has no line to mark. Starts are line numbers of each side, not
// report rows, and so may differ between sides.
void mark_context_lines(QxTextDiffPrinter* const printers[3], bool three_way, const int32_t starts[3],
                        int32_t count) {
  for (int32_t side = 0; side < 3; ++side) {
    if ((side == 1 && !three_way) || starts[side] == -1) continue;
    QxTextDiffPrinter* printer = printers[qx_report_printer_of_side(side, three_way)];
    if (printer) printer->mark_report_lines(starts[side], starts[side] + count, QxReportMark::kShown);
  }
}

// Shortens a long block to a head and a tail. The cursor start must stand on first_row and last on
// the block's final row, since the line numbers of the two parts are read from them. Without a
// positive limit nothing is marked.
void mark_block_context(QxTextDiffPrinter* const printers[3], bool three_way, const SReportRowCursor& start,
                        const SReportRowCursor& last, int32_t first_row, int32_t end_row,
                        int32_t shown_before_end, int32_t shown_after_start, int32_t limit,
                        const STextReportOptions& options) {
  const int32_t rows = end_row - first_row;
  if (rows <= 0 || limit <= 0) return;
  // The limit is split with the odd row going to the tail: 5 gives 2 and 3. Either part grows if
  // context from a neighbouring block already shows more of it; -1 means there is no such context.
  const int32_t half = limit / 2;
  const int32_t head = std::max(shown_before_end == -1 ? 0 : shown_before_end - first_row, half);
  const int32_t tail = std::max(shown_after_start == -1 ? 0 : end_row - shown_after_start, limit - half);
  int64_t shown = int64_t(head) + tail;
  // The line that reports skipped rows takes a row itself, so hiding a single row would save
  // nothing. For 10 rows and a limit of 9, head 4 and tail 5 make 9, the extra line makes 10, and
  // the whole block is shown instead.
  if (shown < rows)
    shown += options.show_skipped_lines ? 1 : 0;
  else
    shown = rows;
  int32_t starts[3] = {-1, -1, -1};
  for (int32_t side = 0; side < 3; ++side)
    if (start.side_in_report(side) && !start.side_has_no_line(side)) starts[side] = start.line_of(side);
  if (shown == rows) {
    mark_context_lines(printers, three_way, starts, rows);
    return;
  }
  mark_context_lines(printers, three_way, starts, head);
  // The tail ends with the side's line at the block's last row.
  int32_t tail_starts[3] = {-1, -1, -1};
  for (int32_t side = 0; side < 3; ++side)
    if (last.side_in_report(side) && !last.side_has_no_line(side))
      tail_starts[side] = std::max(last.line_of(side) - tail + 1, 0);
  mark_context_lines(printers, three_way, tail_starts, tail);
}

// --- per-row functions -------------------------------------------------------------------

void get_side_row_marks(const SReportRowCursor& cursor, QxTextDiffPrinter* const printers[3], bool three_way,
                        uint32_t marks[3]) {
  // Fills one value per side for the functions below. An absent middle side gets its own value,
  // apart from kGap, because they must skip it, while a gap still takes part in the row.
  for (int32_t side = 0; side < 3; ++side) {
    if (side == 1 && !three_way) {
      marks[side] = QxLineMark::kAbsentSide;
      continue;
    }
    const QxTextDiffPrinter* printer = printers[qx_report_printer_of_side(side, three_way)];
    if (cursor.side_has_no_line(side) || !printer)
      marks[side] = QxLineMark::kGap;
    else
      marks[side] = printer->get_line_marks(cursor.line_of(side));
  }
}

// The bit argument is a bit's position, not a mask. The absent side is compared as a whole value
// first, so that its bits are not read as marks.
bool any_side_has_mark(const uint32_t marks[3], int32_t bit) {
  for (int32_t side = 0; side < 3; ++side)
    if (marks[side] != QxLineMark::kAbsentSide && (marks[side] >> bit) & 1u) return true;
  return false;
}

// Marks outside kKindBits are left out, so two rows that differ only in those still count as
// alike.
bool same_layer_marks(const uint32_t a[3], const uint32_t b[3]) {
  for (int32_t side = 0; side < 3; ++side)
    if ((a[side] & QxLineMark::kKindBits) != (b[side] & QxLineMark::kKindBits)) return false;
  return true;
}

// Joins both layers of all present sides into one class: 4 for inserted or deleted together with
// changed, 1 for inserted or deleted alone, 3 for changed alone, 0 for unchanged. The order
// matters: one side without layer bits does not make the row unchanged if another side is changed.
// 5 remains for rows with other layer bits only, such as ignored; 2 is not returned.
uint8_t classify_row_marks(const uint32_t marks[3]) {
  bool inserted_or_deleted = false;
  bool changed = false;
  bool unchanged = false;
  for (int32_t side = 0; side < 3; ++side) {
    if (marks[side] == QxLineMark::kAbsentSide) continue;
    const uint32_t lo = marks[side] & QxLineMark::kLayerBits;
    const uint32_t hi = (marks[side] >> QxLineMark::kLayerShift) & QxLineMark::kLayerBits;
    const uint32_t inserted_deleted = QxLineMark::kInserted | QxLineMark::kDeleted;
    if ((lo & inserted_deleted) || (hi & inserted_deleted)) inserted_or_deleted = true;
    if ((lo & QxLineMark::kChanged) || (hi & QxLineMark::kChanged)) changed = true;
    if (lo == 0 && hi == 0) unchanged = true;
  }
  if (inserted_or_deleted && changed) return 4;
  if (inserted_or_deleted) return 1;
  if (changed) return 3;
  if (unchanged) return 0;
  return 5;
}

namespace {

// A layer with several bits set yields one kind, by this order: deleted, inserted, changed,
// ignored.
uint8_t decode_layer(uint32_t bits) {
  if (bits & QxLineMark::kDeleted) return QxTextDiffKind::kDeleted;
  if (bits & QxLineMark::kInserted) return QxTextDiffKind::kInserted;
  if (bits & QxLineMark::kChanged) return QxTextDiffKind::kChanged;
  if (bits & QxLineMark::kIgnored) return QxTextDiffKind::kIgnored;
  return QxTextDiffKind::kUnchanged;
}

}  // namespace

void decode_line_marks(uint32_t marks, uint8_t& kind0, uint8_t& kind1) {
  kind0 = decode_layer(marks & QxLineMark::kLayerBits);
  kind1 = decode_layer((marks >> QxLineMark::kLayerShift) & QxLineMark::kLayerBits);
}

// Gives the limit for mark_block_context(), with -1 for no limit. Options of zero or less also
// mean no limit, as do ignored rows.
int32_t get_block_length_limit(const uint32_t marks[3], const STextReportOptions& options) {
  int32_t limit = -1;
  switch (classify_row_marks(marks)) {
    case 0:
      limit = options.unchanged_block_max_length;
      break;
    case 1:
      limit = options.inserted_block_max_length;
      break;
    case 3:
      limit = options.changed_block_max_length;
      break;
    case 4:
      // A mixed block takes the larger limit, and only if both are set: limits 10 and 20 give 20,
      // while 10 and 0 give -1, because an unlimited kind makes the block unlimited.
      if (options.inserted_block_max_length > 0 && options.changed_block_max_length > 0)
        limit = std::max(options.inserted_block_max_length, options.changed_block_max_length);
      break;
    default:
      break;
  }
  return limit > 0 ? limit : -1;
}

// The table is symmetric, so the order of the two kinds does not matter: inserted with deleted is
// AR either way. The kind values serve as indexes, so they and the table must change together.
const char* get_line_class_code(uint8_t kind0, uint8_t kind1) {
  // Rows and columns by kind: inserted, deleted, none, changed, unchanged, ignored.
  static const char* const kCodes[6][6] = {
      {"AA", "AR", "", "AC", "AU", "AI"}, {"AR", "RR", "", "CR", "RU", "IR"}, {"", "", "", "", "", ""},
      {"AC", "CR", "", "CC", "CU", "CI"}, {"AU", "RU", "", "CU", "UU", "IU"}, {"AI", "IR", "", "CI", "IU", "II"},
  };
  assert(kind0 <= 5 && kind1 <= 5);
  // Keeps the lookup inside the table where assert is compiled out.
  if (kind0 > 5 || kind1 > 5) return "";
  return kCodes[kind0][kind1];
}

// --- XML text ---------------------------------------------------------------------------------

namespace {

// Indexed by the byte value, so the order must stay as it is.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

QelDescStr ascii(const char* text) {
  return QelDescStr(QelByteRange{text, static_cast<uint32_t>(std::char_traits<char>::length(text))},
                    QelEncoding::us_ascii);
}

// Whether XML can hold the code point (of a valid UTF-8 character above
// the space): not U+FFFE, U+FFFF, nor the surrogate a byte that starts no
// character is reported as.
bool xml_character(int code_point) {
  return code_point != 0xFFFE && code_point != 0xFFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

// U+FFFD, written for what XML cannot hold.
constexpr uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};

int32_t empty_element(XmlSerializer& serializer, XmlSerializer::Node* node, const char* name) {
  XmlSerializer::Node* child = nullptr;
  const int32_t code = serializer.create_child_element(node, ascii(name), &child);
  if (is_error(code)) return code;
  serializer.end_element(child);
  return QEL_OK;
}

}  // namespace

// Writes text as child nodes of node: runs of characters as text, blanks and control characters as
// elements. column and visible are carried in and out, so a line can be written in several pieces.
// On an error the nodes already written stay in place.
int32_t write_line_text(XmlSerializer& serializer, XmlSerializer::Node* node, int32_t tab_width,
                        const QelDescStr& text, int32_t& column, bool& visible, bool force) {
  QelDescStr bytes_text = text;
  if (!text.is_empty() && text.get_encoding() != QelEncoding::utf8 && text.get_encoding() != QelEncoding::us_ascii) {
    const int32_t code = bytes_text.convert(QelEncoding::utf8, 0);
    if (is_error(code)) return code;
  }
  const uint8_t* bytes = bytes_text.get_data();
  const size_t length = bytes_text.byte_length();
  // Keeps the modulo below from dividing by zero.
  const int32_t tab = std::max(tab_width, 1);
  size_t pending = 0;  // start of the pending run
  size_t at = 0;
  // CR, LF and the other control characters do not move the column. Without this, a line end
  // written right after a break at column 12 would leave the column at 12 and the next character
  // would add a second break.
  int32_t last_break = -1;
  // Writes the run [pending, at) but does not move pending. Each caller has to set it after
  // stepping over what it handled, or the run would be written twice.
  auto flush = [&]() -> int32_t {
    if (at > pending) {
      const int32_t code = serializer.write_text(
          node, QelDescStr(bytes + pending, static_cast<int64_t>(at - pending), QelEncoding::utf8));
      if (is_error(code)) return code;
    }
    return QEL_OK;
  };
  while (at < length) {
    if (column > 0 && column % 12 == 0 && column != last_break) {
      if (const int32_t code = flush(); is_error(code)) return code;
      if (const int32_t code = empty_element(serializer, node, "brk"); is_error(code)) return code;
      last_break = column;
      pending = at;
    }
    const uint8_t c = bytes[at];
    if (c > 32) {
      int code_point = 0;
      const int width = qx_utf8_character(bytes + at, length - at, &code_point);
      visible = true;
      // Columns count characters, not bytes: a three-byte character moves the column by one, as
      // does a byte replaced by U+FFFD.
      ++column;
      if (xml_character(code_point)) {
        at += static_cast<size_t>(width);
        continue;
      }
      // A byte that starts no character, or a character XML cannot hold,
      // is one replacement character: the document stays well-formed.
      if (const int32_t code = flush(); is_error(code)) return code;
      if (const int32_t code = serializer.write_text(node, QelDescStr(kReplacement, 3, QelEncoding::utf8));
          is_error(code))
        return code;
      at += static_cast<size_t>(width);
      pending = at;
      continue;
    }
    if (const int32_t code = flush(); is_error(code)) return code;
    int32_t code = QEL_OK;
    // Blanks and control characters other than line ends leave visible as it was, so a piece made
    // only of spaces and tabs does not set it.
    if (c == ' ') {
      code = empty_element(serializer, node, "s");
      ++column;
    } else if (c == '\t') {
      const int32_t width = tab < column ? column % tab : tab;
      XmlSerializer::Node* element = nullptr;
      code = serializer.create_child_element(node, ascii("t"), &element);
      if (!is_error(code)) {
        code = serializer.write_uint(element, ascii("width"), static_cast<uint32_t>(width), force);
        serializer.end_element(element);
      }
      column += width;
    } else if (c == '\r' || c == '\n') {
      code = empty_element(serializer, node, c == '\r' ? "cr" : "lf");
      visible = true;
    } else {
      // Space, tab, CR and LF are handled above, so c is below 32 here and within kControlNames.
      // The element is closed even if its attribute fails, and the error is returned after that.
      XmlSerializer::Node* element = nullptr;
      code = serializer.create_child_element(node, ascii("cc"), &element);
      if (!is_error(code)) {
        code = serializer.write_string(element, ascii("name"), ascii(kControlNames[c]), force);
        serializer.end_element(element);
      }
    }
    if (is_error(code)) return code;
    ++at;
    pending = at;
  }
  return flush();
}

// line is null only when the element could not be created. If an attribute fails, the error is
// returned with line set and still open, so the caller must end it in that case too.
int32_t begin_report_line(XmlSerializer& serializer, XmlSerializer::Node* parent, bool conflict_start,
                          bool conflict_middle, bool conflict_last, bool force, XmlSerializer::Node*& line) {
  line = nullptr;
  int32_t code = serializer.create_child_element(parent, ascii("line"), &line);
  if (is_error(code)) {
    line = nullptr;
    return code;
  }
  // The attributes are written only when true; a missing one means false. After the first failure
  // the rest are skipped and that error is kept.
  if (conflict_start) code = serializer.write_bool(line, ascii("conflict-start"), true, force);
  if (!is_error(code) && conflict_middle) code = serializer.write_bool(line, ascii("conflict-middle"), true, force);
  if (!is_error(code) && conflict_last) code = serializer.write_bool(line, ascii("conflict-last"), true, force);
  return is_error(code) ? code : QEL_OK;
}

int32_t write_skipped_rows_line(XmlSerializer& serializer, XmlSerializer::Node* parent, bool conflict_start,
                                bool conflict_middle, bool conflict_last, int32_t skipped_rows, bool force) {
  XmlSerializer::Node* line = nullptr;
  int32_t code = begin_report_line(serializer, parent, conflict_start, conflict_middle, conflict_last, force, line);
  // Tests the element and not the code, because an element whose attributes failed still has to be
  // ended below.
  if (!line) return code;
  if (!is_error(code)) code = serializer.write_int(line, ascii("skipped"), skipped_rows, force);
  serializer.end_element(line);
  return is_error(code) ? code : QEL_OK;
}
