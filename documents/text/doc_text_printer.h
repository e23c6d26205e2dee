#pragma once
// The text report printer: a headless styled text buffer per side of a
// text comparison report, coloured by the styled text control's lexers
// (Scintilla, the release the viewers are built from, so the style numbers
// are the viewers'), with the difference kind of every line and character,
// the report marks of every line, and the per-row functions, the row
// cursor, the class codes and the XML text writers the report rows use.
//
// Nothing here makes a window or needs a display: the lexers read the text
// through a document interface of our own (doc_text_printer.cpp).
//
// Positions. Lines are those of the styled text control: a line ends after
// LF, CR LF or a lone CR, and a text that ends with a line end has one
// more, empty, line. Columns are byte offsets from a line's start in the
// buffer's UTF-8 text, the unit in which the comparison engine counts its
// in-line changes of texts in memory; a column past the line's end reaches
// into the lines after it.
//
// Kinds (a byte, QxTextDiffKind): 0 inserted, 1 deleted, 2 none (never
// drawn), 3 changed, 4 unchanged, 5 ignored; 7 only as a decoding result.
//
// Line mark word (QxLineMark): bits 0-3 the layer-0 kind (inserted,
// deleted, changed, ignored), bits 4-7 the same in layer 1, bits 8, 9 and 10
// the report marks (of interest, shown, conflict). A line without bits 0-7
// is unchanged. In the per-row functions a side the report does not have
// gives 0xFFFF, a side with no line at the row (a gap) 0.
//
// Report sides. The printers of a report are indexed 0 ancestor, 1 left,
// 2 right. The row cursor, the per-row functions and the block marking
// index sides in the order of the report's line numbering: 0 the first
// text (the ancestor in three-way reports, the left text in two-way ones),
// 1 the left text (three-way only), 2 the last text (the right one); so in
// a two-way report side 0 is drawn on printer 1 (qx_report_printer_of_side).
//
// A printer is used by one thread at a time; printers on different threads
// work at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/text/options_text_decorations.h"
#include "xml/xml_serializer.h"

namespace QxTextDiffKind {
inline constexpr uint8_t kInserted = 0;
inline constexpr uint8_t kDeleted = 1;
inline constexpr uint8_t kNone = 2;
inline constexpr uint8_t kChanged = 3;
inline constexpr uint8_t kUnchanged = 4;
inline constexpr uint8_t kIgnored = 5;
inline constexpr uint8_t kInvalid = 7;
}  // namespace QxTextDiffKind

namespace QxLineMark {
inline constexpr uint32_t kInserted = 1u << 0;  // layer 0; layer 1 is each << 4
inline constexpr uint32_t kDeleted = 1u << 1;
inline constexpr uint32_t kChanged = 1u << 2;
inline constexpr uint32_t kIgnored = 1u << 3;
inline constexpr uint32_t kLayerShift = 4;
inline constexpr uint32_t kLayerBits = 0x0Fu;  // one layer's kind bits
inline constexpr uint32_t kKindBits = 0xFFu;   // both layers
// Report marks by bit number and as bits.
inline constexpr int32_t kInterestBit = 8;
inline constexpr int32_t kShownBit = 9;
inline constexpr int32_t kConflictBit = 10;
inline constexpr uint32_t kInterest = 1u << kInterestBit;
inline constexpr uint32_t kShown = 1u << kShownBit;
inline constexpr uint32_t kConflict = 1u << kConflictBit;
inline constexpr uint32_t kAll = 0x7FFu;  // the 11 bits a line keeps
// Mark words of the per-row functions.
inline constexpr uint32_t kAbsentSide = 0xFFFFu;
inline constexpr uint32_t kGap = 0;
}  // namespace QxLineMark

// The kinds of mark_report_lines: they set marks 8, 9 and 10.
namespace QxReportMark {
inline constexpr int32_t kInterest = 0;
inline constexpr int32_t kShown = 1;
inline constexpr int32_t kConflict = 2;
}  // namespace QxReportMark

// The kind of a line change: ignored when flagged so; else changed when
// both sides have lines, inserted when only the second side has, deleted
// when only the first has, changed when neither has.
uint8_t qx_line_change_kind(const QelLCSDiff::SChange& change);
// The kind of an in-line change: changed when both sides have characters,
// inserted when only the second has, deleted when only the first has,
// unchanged when neither has.
uint8_t qx_inline_change_kind(const QelLCSDiff::SChange& change);

// What a side's view of a comparison is told of the differences: the
// report printer and the text viewers of the coordinator alike.
class IQxTextDiffViewer {
 public:
  virtual ~IQxTextDiffViewer() = default;
  // The run of lines gets the kind in the layer (0 or 1): display_kind is
  // the kind drawn, real_kind the kind the change has (they differ when
  // changed blocks are drawn as inserted and deleted).
  virtual void mark_lines(int32_t first_line, int32_t line_count, uint8_t display_kind, int32_t layer,
                          uint8_t real_kind) = 0;
  // The characters of the line from start_column up to (not including)
  // end_column get the kind in the layer.
  virtual void style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind,
                          int32_t layer) = 0;
};

class QxTextDiffPrinter final : public IQxTextDiffViewer {
 public:
  // One run of characters of equal style (get_style_run).
  struct SStyleRun {
    int32_t end_column = 0;  // the column after the run
    uint8_t syntax_style = 0;
    uint8_t kind0 = QxTextDiffKind::kUnchanged;  // 0, 1, 3, 4 or 7
    uint8_t kind1 = QxTextDiffKind::kUnchanged;
  };
  using KeywordsList = SQxSyntaxColouringOptions::KeywordsList;
  static constexpr int32_t kKeywordLists = 10;

  // An empty UTF-8 buffer without lexer or keyword lists.
  QxTextDiffPrinter();
  ~QxTextDiffPrinter() override;
  QxTextDiffPrinter(const QxTextDiffPrinter&) = delete;
  QxTextDiffPrinter& operator=(const QxTextDiffPrinter&) = delete;

  // The buffer's text becomes the text (converted to UTF-8 when it is in
  // another encoding): every character gets syntax style 0 and the kind
  // unchanged in both layers, every line no mark. A lexer already set
  // colours the new text. 0, the conversion's code, or
  // QEL_ERR_NOT_SUPPORTED for a text of 2^31 bytes or more (the buffer is
  // then left empty).
  [[nodiscard]] int32_t set_text(const QelDescStr& text);
  // Nothing when enabled is false. Otherwise the lexer of that name (the
  // lexer names of the syntax-colouring settings: "cpp", "xml", ...; a name
  // no lexer carries takes the plain "null" lexer, as the control does)
  // colours the whole buffer with the keyword lists and the properties.
  void set_language(bool enabled, const QelDescStr& lexer_name);
  // Makes the ten keyword lists and fills list k with the words of every
  // entry of index k (an index outside 0-9 is left out); a lexer already
  // set colours the buffer again.
  void set_keywords(const KeywordsList& keywords);
  // A lexer property (the control's property set, empty at first); a
  // lexer already set colours the buffer again.
  void set_property(const char* key, const char* value);
  // Whether the comparison has in-line differences (the report tells each
  // printer; false at first).
  void set_has_inline_differences(bool value) noexcept { m_has_inline_differences = value; }
  bool has_inline_differences() const noexcept { return m_has_inline_differences; }
  // Marks take the real kind instead of the display kind (false at first).
  void set_mark_real_kind(bool value) noexcept { m_mark_real_kind = value; }
  bool marks_real_kind() const noexcept { return m_mark_real_kind; }

  // The line's mark bits 0-10 (0 for a line the buffer does not have).
  uint32_t get_line_marks(int32_t line) const;
  // Kinds 0, 1 and 2 add the report marks 8, 9 and 10 to the lines from
  // first_line up to (not including) end_line; another kind below 16 adds
  // the mark of that number.
  void mark_report_lines(int32_t first_line, int32_t end_line, int32_t kind);
  // From start_column, the run of characters with one style word (syntax
  // style and both kinds), ending at most at line_length and at the end of
  // the buffer's line; its kinds decoded as 0, 1, 3 or 4, any other as 7.
  // A start at or past that end gives an empty run there.
  SStyleRun get_style_run(int32_t line, int32_t start_column, int32_t line_length) const;

  // For every line of the run, the layer's kind bits go, then the bit of
  // the mark kind (the display kind, or the real kind when marks take it)
  // comes, unless the display kind is unchanged. Lines the buffer does not
  // have are left out; a layer other than 0 and 1 changes nothing.
  void mark_lines(int32_t first_line, int32_t line_count, uint8_t display_kind, int32_t layer,
                  uint8_t real_kind) override;
  // Nothing for the kind none (2) or one above 5, an empty column range, or
  // a layer other than 0 and 1; otherwise the characters from the line's
  // start plus start_column to its start plus end_column (cut at the end of
  // the text) take the kind in the layer, their other bits kept.
  void style_span(int32_t line, int32_t start_column, int32_t end_column, uint8_t kind, int32_t layer) override;

  // --- what the buffer holds ------------------------------------------------------
  int32_t line_count() const;
  // The byte position of the line's start (the length for lines past the
  // last), and its length with its line end.
  int32_t line_start(int32_t line) const;
  int32_t line_length(int32_t line) const;
  int32_t length() const;
  // The UTF-8 text.
  const char* text() const;
  // The syntax style of the byte at the position (0 outside the text).
  uint8_t syntax_style_at(int32_t position) const;
  // The decoded kind of the byte in the layer (kUnchanged outside).
  uint8_t kind_at(int32_t position, int32_t layer) const;
  // The bits the syntax style takes: 8 with a lexer (the control's styles
  // are bytes), 0 without.
  int32_t style_bits() const;
  // The name of the lexer colouring the buffer, or an empty text.
  QelDescStr lexer_name() const;

  struct Buffer;

 private:
  std::unique_ptr<Buffer> m_buffer;
  bool m_mark_real_kind = false;
  bool m_has_inline_differences = false;
};

// The printer of a report export: owned or borrowed.
class QxTextDiffPrinterHolder {
 public:
  // A new printer, owned.
  QxTextDiffPrinterHolder();
  // From a printer (or none): with create set and no printer, a new one.
  // Mode 1 owns the printer always, mode 2 only one it created, mode 0 none
  // it is given; a printer it created is always its own (nobody else could
  // destroy it).
  QxTextDiffPrinterHolder(QxTextDiffPrinter* printer, bool create, int32_t mode);
  ~QxTextDiffPrinterHolder();
  QxTextDiffPrinterHolder(const QxTextDiffPrinterHolder&) = delete;
  QxTextDiffPrinterHolder& operator=(const QxTextDiffPrinterHolder&) = delete;
  QxTextDiffPrinterHolder(QxTextDiffPrinterHolder&& other) noexcept;
  QxTextDiffPrinterHolder& operator=(QxTextDiffPrinterHolder&& other) noexcept;

  QxTextDiffPrinter* get() const noexcept { return m_printer; }
  QxTextDiffPrinter* operator->() const noexcept { return m_printer; }
  bool owns() const noexcept { return m_owns; }

 private:
  QxTextDiffPrinter* m_printer = nullptr;
  bool m_owns = false;
};

// --- colouring a pair of sides ------------------------------------------------------
// For every line change in list order: the first side's lines get the
// kind K of the change (deleted when treat_changed_as_inserted_deleted is
// set and K is not ignored), the second side's lines the same (inserted
// instead of deleted); the real kind is K. With stacked, the second side
// shows the first side's lines of each change before its own: its run
// starts at the change's second-side start plus the first-side lines of the
// changes before and covers the first-side plus the second-side lines.
void colour_line_changes(const QelLCSDiff::ChangeList& changes, IQxTextDiffViewer& first,
                         IQxTextDiffViewer& second, bool stacked, int32_t layer,
                         bool treat_changed_as_inserted_deleted);
// For every in-line change of every block: style_span on the block's
// first-side start line over the change's first-side characters, and on
// its second-side start line over its second-side characters, with the
// change's kind (with treat_changed_as_inserted_deleted, deleted on the
// first side and inserted on the second).
void colour_inline_changes(const QelTextDiffMerge::InlineChangesList& blocks, IQxTextDiffViewer& first,
                           IQxTextDiffViewer& second, int32_t layer, bool treat_changed_as_inserted_deleted);

// --- report marking -----------------------------------------------------------------
// The changes [first_index, end_index) of the list that are of interest
// (ignored_of_interest and an ignored change, conflict_of_interest and
// in_conflict, difference_of_interest and not in_conflict) get, on both
// sides j (0 the list's first side, printers[j]): mark 8 on their lines and
// mark 9 on context_outside_of_interest lines before them (not below
// lower[j]) and after them (not at or past upper[j], the side's line
// count); -1 means no context lines. lower[j] then moves to the end of what
// was marked after the change when that is above it. Nothing for an empty
// list.
void mark_changes_of_interest(QxTextDiffPrinter* const printers[2], const int32_t upper[2],
                              const QelLCSDiff::ChangeList& changes, int32_t first_index, int32_t end_index,
                              bool in_conflict, int32_t lower[2], const STextReportOptions& options);

// The line numbering of a report's sides: per side (numbering order), its
// gaps, rows where it has no line, in row order; and its line count.
struct SReportGap {
  int32_t row = 0;    // the gap's first row
  int32_t count = 0;  // its rows
  friend bool operator==(const SReportGap&, const SReportGap&) = default;
};
struct SReportLineNumbering {
  bool three_way = false;
  std::vector<SReportGap> gaps[3];
  int32_t line_counts[3] = {0, 0, 0};

  // Rows of the report: the lines and gap rows of side 0.
  int32_t row_count() const;
  // The gaps from the engine's alignment fillers with absolute starts (the
  // start is the row): three-way, get_common_line_numbering's kinds 0, 1, 2
  // are sides 0, 1, 2; two-way, the kinds 0 and 1 of make_alignment_fillers
  // (composite, so that the sides align) are sides 0 and 2. Pieces that are no fillers are left out; gaps meeting on
  // a side become one. The line counts are left as they are.
  void set_gaps_from_fillers(const QelLCSDiff::OutputList& fillers);
};

// A row of the report and, per side, its next gap and the gap rows passed
// (side 1 only in three-way reports).
struct SReportRowCursor {
  const SReportLineNumbering* numbering = nullptr;
  int32_t row = 0;
  uint32_t next_gap[3] = {0, 0, 0};
  int32_t gap_rows_passed[3] = {0, 0, 0};

  // At row 0.
  explicit SReportRowCursor(const SReportLineNumbering& line_numbering);
  // The next row.
  void advance();
  bool at_end() const { return row >= numbering->row_count(); }
  // Whether the row lies in the side's next gap; gap_end gets that gap's
  // end row (the row after it).
  bool in_gap(int32_t side, int32_t* gap_end = nullptr) const;
  // The side is in a gap, or its line number is its line count.
  bool side_has_no_line(int32_t side) const;
  // The side's line at the row: the row less the gap rows passed; inside a
  // gap, the line after it.
  int32_t line_of(int32_t side) const;
  bool side_in_report(int32_t side) const { return side != 1 || numbering->three_way; }
};

// The printer index (0 ancestor, 1 left, 2 right) of a numbering side.
int32_t qx_report_printer_of_side(int32_t side, bool three_way);

// For each side whose start is not -1 (side 1 only in three-way reports),
// mark 9 on count lines from its start, on its printer.
void mark_context_lines(QxTextDiffPrinter* const printers[3], bool three_way, const int32_t starts[3],
                        int32_t count);

// The shortening of a long block of rows [first_row, end_row): start is
// the cursor at first_row, last the cursor at the block's last row
// (end_row - 1); shown_before_end is the end row of the shown area before
// the block and shown_after_start the start row of the shown area after it
// (each -1 when there is none); limit > 0 is the block's length limit.
// head = max(shown_before_end - first_row, limit / 2), tail =
// max(end_row - shown_after_start, limit - limit / 2); when head + tail
// (plus 1 with show_skipped_lines) reaches the block's rows the whole block
// gets mark 9, else its first head rows and its last tail rows do, on the
// sides that have a line there.
void mark_block_context(QxTextDiffPrinter* const printers[3], bool three_way, const SReportRowCursor& start,
                        const SReportRowCursor& last, int32_t first_row, int32_t end_row,
                        int32_t shown_before_end, int32_t shown_after_start, int32_t limit,
                        const STextReportOptions& options);

// --- per-row functions --------------------------------------------------------------
// The three mark words of the cursor's row: 0 for a side in a gap, the
// marks of its line on its printer otherwise, 0xFFFF for side 1 of a
// two-way report.
void get_side_row_marks(const SReportRowCursor& cursor, QxTextDiffPrinter* const printers[3], bool three_way,
                        uint32_t marks[3]);
// Some side with a line has the mark bit (8, 9, 10) set.
bool any_side_has_mark(const uint32_t marks[3], int32_t bit);
// The kind bytes (bits 0-7) of two rows are equal side by side.
bool same_layer_marks(const uint32_t a[3], const uint32_t b[3]);
// Over the sides the report has (a gap counts as an unchanged line): 4
// inserted or deleted and changed seen, 1 inserted or deleted only, 3
// changed only, 0 an unchanged line seen, else 5 (only ignored lines).
uint8_t classify_row_marks(const uint32_t marks[3]);
// The layer kinds of a mark word: deleted for bit 1, else inserted for
// bit 0, else changed for bit 2, else ignored for bit 3, else unchanged;
// layer 1 from bits 5, 4, 6 and 7.
void decode_line_marks(uint32_t marks, uint8_t& kind0, uint8_t& kind1);
// The length limit of a block by its row's class: 0 unchanged, 1 inserted,
// 3 changed, 4 the larger of inserted and changed when both are above 0;
// -1 (no limit) for a limit not above 0 and for every other class.
int32_t get_block_length_limit(const uint32_t marks[3], const STextReportOptions& options);
// The two-letter US-ASCII class code of two kinds ("A" inserted, "R"
// deleted, "C" changed, "U" unchanged, "I" ignored, in alphabetical
// order), empty when either is none (2). Kinds must lie in 0-5.
const char* get_line_class_code(uint8_t kind0, uint8_t kind1);

// --- XML text ---------------------------------------------------------------------------
// Writes the line's text as mixed content of node: runs of characters
// above the space as text, "s" for a space, "t" with "width" for a tab
// (the column modulo the tab width when the tab width is below the column,
// else the tab width; a tab width below 1 counts as 1), "cr" and "lf", "cc"
// with "name" the control code's abbreviation, and "brk" before a
// character at a non-zero multiple of 12 columns (once per column). column
// advances by 1 per character above the space and per space, by the width
// per tab; visible becomes true with a character above the space, "cr" or
// "lf". A byte that starts no UTF-8 character, and U+FFFE and U+FFFF, are
// written as U+FFFD, one column each. 0, or the first serializer code of
// QEL_ERR_FIRST or more, which ends the writing there.
int32_t write_line_text(XmlSerializer& serializer, XmlSerializer::Node* node, int32_t tab_width,
                        const QelDescStr& text, int32_t& column, bool& visible, bool force);
// Appends "line" to parent, which line then names (null when it could not
// be made), with "conflict-start", "conflict-middle" and "conflict-last" =
// "yes" for the flags set; the caller ends it. 0 or the first serializer
// code of QEL_ERR_FIRST or more.
int32_t begin_report_line(XmlSerializer& serializer, XmlSerializer::Node* parent, bool conflict_start,
                          bool conflict_middle, bool conflict_last, bool force, XmlSerializer::Node*& line);
// The same line followed by "skipped" = the row count, ended. 0 or the
// first serializer code of QEL_ERR_FIRST or more.
int32_t write_skipped_rows_line(XmlSerializer& serializer, XmlSerializer::Node* parent, bool conflict_start,
                                bool conflict_middle, bool conflict_last, int32_t skipped_rows, bool force);
