/*
 * Runs text through a piecewise filter and works out which parts of a line a comparison leaves
 * out. The text filter takes its input as one chunk, is then told that the input has ended, and
 * its pieces are collected into one string. The line filter settings work in two steps: compile
 * turns the textual settings into expressions and column ranges, and get_skipped_ranges applies
 * the lines filter and the columns to one line. Compile must therefore run first. An expression
 * that fails to compile is treated as absent and is not reported.
 */
#include "diff/text/qel_text_filter.h"

#include <algorithm>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_numeric_set.h"
#include "foundation/text/qel_text_enumerator.h"

// --- text filters ------------------------------------------------------------------

int32_t QelTextFilter::filter_in_place(Qel::TextEditor&, uint32_t) { return QEL_ERR_NOT_SUPPORTED; }

// A filter without its own replacement walk answers this code and leaves all four output arguments
// untouched.
int32_t QelTextFilter::get_next_replacement(uint64_t&, uint64_t&, QelDescStr&, int64_t&, QelDescStr&) {
  return QEL_ERR_NOT_SUPPORTED;
}

namespace {

// The collected pieces, held by one of the three modes.
class PieceCollector {
 public:
  // The limit depends on the mode. When joining past a limit it counts strings, with a negative
  // value giving 1000 and zero giving 1. For one string it is only the room reserved beforehand,
  // with a negative value giving the input's length, so a longer result still gets appended.
  PieceCollector(int32_t mode, int64_t limit, const QelDescStr& input) : m_mode(mode) {
    if (mode == QelTextFilter::kJoinPastLimit) {
      m_limit = limit < 0 ? 1000 : std::max<int64_t>(limit, 1);
    } else if (mode == QelTextFilter::kOneString) {
      const int64_t room = limit < 0 ? input.length() : limit;
      if (room > 0 && !m_single.reserve(room, input.get_encoding())) QelError::raise(QEL_ERR_NO_MEMORY);
    }
  }

  void add(const QelDescStr& piece) {
    if (piece.is_empty()) return;
    if (m_mode == QelTextFilter::kOneString) {
      // Without a reservation the string may have no encoding yet, so the first piece that is not
      // empty decides it and later pieces are converted to it.
      if (m_single.is_empty() && m_single.get_encoding() == QelEncoding::unspecified)
        m_single.set_encoding(piece.get_encoding());
      if (!m_single.append_converted_units(piece, 0, -1)) QelError::raise(QEL_ERR_NO_MEMORY);
      return;
    }
    m_list.push_back(piece);
    // The first string is the joined head; the strings after it are joined
    // into it once there are more than the limit.
    if (m_mode == QelTextFilter::kJoinPastLimit && m_list.count() > uint32_t(m_limit) + 1) {
      // With a limit of 2, the fourth piece makes the count 4, above 3, and all four become the
      // new head. Two more pieces can then wait beside it before the next join.
      QelDescStr joined;
      QelDescStr::join(joined, m_list, QelDescStr());
      m_list.clear();
      m_list.push_back(joined);
    }
  }

  void result(QelDescStr& out) const {
    if (m_mode == QelTextFilter::kOneString) {
      out = m_single;
      return;
    }
    QelDescStr joined;
    QelDescStr::join(joined, m_list, QelDescStr());
    out = joined;
  }

 private:
  int32_t m_mode;
  int64_t m_limit = 0;
  CQELList<QelDescStr> m_list;
  QelDescStr m_single;
};

}  // namespace

// The output is assigned only for a neutral filter or after both rounds succeed, so an error code
// leaves it as it was.
int32_t QelTextFilter::filter_text(QelDescStr& out, QelTextFilter& filter, const QelDescStr& input, int32_t mode,
                                   int64_t limit) {
  if (filter.is_neutral()) {
    out = input;
    return QEL_OK;
  }
  try {
    PieceCollector collector(mode, limit, input);
    filter.reset(0);
    QelDescStr chunk = input;
    QelDescStr piece;
    uint64_t start = 0, end = 0;
    uint32_t unchanged = 0;
    // Pieces until the filter has none or wants more; then the end of input
    // and the rest the same way.
    for (int round = 0; round < 2; ++round) {
      // The second round also runs when the first ended with kNoMore, because a filter may hold
      // text back until it knows that the input is over.
      if (round == 1) filter.set_end_of_input();
      for (;;) {
        piece.release();
        const int32_t code = filter.get_next_piece(piece, chunk, start, end, unchanged);
        // The input is handed over once; later calls get an empty chunk and only draw out what the
        // filter still has.
        chunk.release();
        if (code == kPiece) {
          collector.add(piece);
          continue;
        }
        if (code == kNoMore || (code == kNeedMore && round == 0)) break;
        // Still wanting input after its end: what it gave is not the whole.
        if (code == kNeedMore) return QEL_ERR_INCONSISTENT;
        // A failed filter: its partial text is no result.
        return code >= QEL_ERR_FIRST ? code : QEL_ERR_INCONSISTENT;
      }
    }
    collector.result(out);
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

// --- line filter settings ------------------------------------------------------------

bool QelLineFilterSettings::operator==(const QelLineFilterSettings& other) const {
  // Only the source settings are compared. What compile derives from them is left out, so a
  // compiled and an uncompiled record can be equal.
  return ignore_lines_matching == other.ignore_lines_matching &&
         ignore_lines_covered_by_multiline_pattern == other.ignore_lines_covered_by_multiline_pattern &&
         columns_to_ignore == other.columns_to_ignore && lines_filter == other.lines_filter &&
         lines_filter_removes == other.lines_filter_removes &&
         lines_filter_use_sub_expression == other.lines_filter_use_sub_expression;
}

void QelLineFilterSettings::compile() {
  if (lines_filter_removes != 2 && !lines_filter.is_empty()) {
    // A failed compilation leaves the expression empty: no lines filter.
    static_cast<void>(compiled_lines_filter.compile(lines_filter, 0));
  }
  if (!columns_to_ignore.is_empty()) {
    QelNumericSet<int32_t> set;
    const QelError parsed = set.parse(columns_to_ignore, QelDescStr(qel_lit(";")));
    if (!qel_is_error(parsed.code())) {
      FixedStorageS<SQelRangeT<int32_t>> ranges;
      set.to_ranges(ranges);
      column_ranges.clear();
      for (uint32_t i = 0; i < ranges.count(); ++i) {
        Range range = *ranges.item(i);
        // Columns count from 1; a range reaching below column 1 starts there.
        int64_t first = int64_t(range.start) - 1;
        // A range from column -1 with count 4 gives first -2; the count drops to 2 and the start
        // becomes 0, which leaves columns 1 and 2. A range wholly below column 1 ends with a count
        // of zero or less and is dropped.
        int64_t count = range.count;
        if (first < 0) {
          count += first;
          first = 0;
        }
        if (count > 0) column_ranges.push_back({int32_t(first), int32_t(std::min<int64_t>(count, INT32_MAX))});
      }
    }
    QelError::clear_thread_description();
  }
  const bool has_multiline = !ignore_lines_covered_by_multiline_pattern.is_empty();
  const bool has_line = !ignore_lines_matching.is_empty();
  if (!has_multiline && !has_line) {
    nothing_ignorable = true;
    return;
  }
  QelDescStr line_part;
  if (has_line)
    QelDescStr(qel_lit(u8"^.*$0.*$$(\r\n|\n|\r)?")).parameterize(line_part, &ignore_lines_matching, 1);
  const QelDescStr parts[3] = {has_multiline ? ignore_lines_covered_by_multiline_pattern : QelDescStr(),
                               has_multiline && has_line ? QelDescStr(qel_lit(u8"|")) : QelDescStr(), line_part};
  QelDescStr pattern;
  // The repetition lets neighbouring ignorable lines form one match, which matters because a
  // change is ignorable only when its lines lie inside a single match. The optional line ending in
  // the line part lets a match reach the next line.
  QelDescStr(qel_lit(u8"($0$1$2)+")).parameterize(pattern, parts, 3);
  // A pattern that does not compile counts as nothing ignorable, so changes stay visible.
  nothing_ignorable = qel_is_error(ignorable_expression.compile(pattern, Qel::RegularExpression::multi_line));
  QelError::clear_thread_description();
}

void QelLineFilterSettings::get_skipped_ranges(const QelDescStr& line,
                                               std::vector<SQelRangeT<int64_t>>& ranges) const {
  ranges.clear();
  const int64_t length = line.length();
  if (length == 0 || skips_nothing()) return;
  // Positions fit in 32 bits: a token array refuses longer texts.
  QelNumericSet<int32_t> skipped;
  if (has_active_lines_filter()) {
    // Keep mode starts with the whole line skipped and takes the matches out again. For "abcdef"
    // with the filter "cd", 0 to 5 loses 2 to 3, which gives the ranges (0, 2) and (4, 2) as start
    // and length.
    if (lines_filter_removes == 0) skipped.add_interval(0, int32_t(length - 1));
    QelTextEnumerator::Ptr enumerator(new QelDescStrTextEnumerator(line));
    const QelTextEnumerator::Ptr aligned = enumerator->get_aligned();
    TextPieceCursor cursor(aligned.get(), 4);
    const Qel::RegularExpression::Iterator end = cursor.at(cursor.length());
    Qel::RegularExpression::Results results;
    uint64_t from = 0;
    while (from < uint64_t(length)) {
      const Qel::RegularExpression::Iterator begin = cursor.at(from);
      // Past the start of the line, the flag tells the search that a character precedes the
      // position, so anchors and word boundaries are judged in context.
      const uint32_t flags = from > 0 ? Qel::RegularExpression::prev_avail : 0;
      if (!compiled_lines_filter.search_enumerator(begin, end, &results, flags)) break;
      // With sub-expressions on, only the groups count and the whole match at index 0 is passed
      // over.
      const uint32_t first = lines_filter_use_sub_expression ? 1 : 0;
      const uint32_t last = lines_filter_use_sub_expression ? results.count() : std::min<uint32_t>(1, results.count());
      for (uint32_t g = first; g < last; ++g) {
        const Qel::RegularExpression::Range& r = *results.item(g);
        // A group that took no part in the match has the count UINT64_MAX. An empty one would give
        // an end before its start.
        if (r.count == UINT64_MAX || r.count == 0) continue;
        const int32_t lo = int32_t(r.start);
        const int32_t hi = int32_t(r.start + r.count - 1);
        if (lines_filter_removes == 1)
          skipped.add_interval(lo, hi);
        else
          skipped.remove_interval(lo, hi);
      }
      const Qel::RegularExpression::Range& whole = *results.item(0);
      const uint64_t match_end = whole.start + whole.count;
      // An empty match would be found again at the same place forever, so the search moves on by
      // one unit.
      from = whole.count == 0 ? match_end + 1 : match_end;
    }
    QelError::clear_thread_description();
  }
  // Columns are added after the lines filter, so they stay skipped even where keep mode has just
  // kept the text.
  if (!column_ranges.empty()) {
    // Columns are code points of the line's content, before its ending.
    int64_t content = length;
    while (content > 0) {
      int64_t units = 0;
      const uint32_t c = line.get_code_point(content - 1, &units);
      if (c != 13 && c != 10) break;
      --content;
    }
    for (const Range& column : column_ranges) {
      int64_t lo = 0, hi = 0;
      if (!line.code_point_index(column.start, &lo) || lo >= content) continue;
      // An end beyond the content is cut back to it, so the line ending is never skipped by a
      // column. For "abcd" with a line ending and columns 3 to 10, lo is 2 and hi becomes 4, which
      // skips units 2 to 3.
      if (!line.code_point_index(int64_t(column.start) + column.count, &hi) || hi > content) hi = content;
      if (hi > lo) skipped.add_interval(int32_t(lo), int32_t(hi - 1));
    }
  }
  // The set's intervals have inclusive ends, hence the 1 added to turn each into a length.
  auto [starts, ends] = skipped.begin();
  for (; !starts.is_end(); starts.next(), ends.next())
    ranges.push_back({int64_t(*starts), int64_t(*ends) - int64_t(*starts) + 1});
}
