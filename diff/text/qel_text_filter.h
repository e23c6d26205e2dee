#pragma once
// Text filters rewrite a text into another as a stream of pieces, each
// knowing the input range it comes from; line filter settings tell, per side
// of a comparison, which columns and which matched parts of a line the line
// comparison skips and which lines are ignorable.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_break.h"

namespace Qel {
class TextEditor;
}  // namespace Qel

class QelTextFilter : public Qel::StreamRestartableAlgorithm {
 public:
  // Codes of the piece operations besides errors.
  static constexpr int32_t kPiece = 0;      // a piece (or replacement) is returned
  static constexpr int32_t kNoMore = 1;     // no piece is left
  static constexpr int32_t kNeedMore = QEL_ERR_NEED_MORE;  // more input or the end-of-input signal first

  // Modes of filter_text's collection.
  static constexpr int32_t kJoinPastLimit = 1;  // joins the tail whenever it passes the limit
  static constexpr int32_t kOneString = 2;      // one string grown by appending

  virtual ~QelTextFilter() = default;

  bool stream_query_a(uint32_t, void*) override { return false; }
  bool stream_query_b(uint32_t, void*) override { return false; }
  // Filters restart by forgetting everything.
  bool restart(uint64_t position) override {
    reset(position);
    return true;
  }
  bool restart_with_state(uint64_t, const Qel::StreamRestartState&) override { return false; }

  virtual bool query(uint32_t, void*) { return false; }
  // The filter leaves every text unchanged.
  virtual bool is_neutral() const { return false; }
  // Forgets all input and output; positions count from base.
  virtual void reset(uint64_t base) = 0;
  // The chunk is appended to the pending input and emptied. 0 with a piece,
  // its source range and whether it is the input unchanged; 1 when none is
  // left; QEL_ERR_NEED_MORE when more input or the end of input is needed; else an error.
  virtual int32_t get_next_piece(QelDescStr& text, QelDescStr& chunk, uint64_t& source_start,
                                 uint64_t& source_end, uint32_t& unchanged) = 0;
  virtual int32_t filter_in_place(Qel::TextEditor& text, uint32_t option);
  virtual void set_end_of_input() = 0;
  // No piece is produced before the end of input is signalled.
  virtual bool needs_whole_input() const { return false; }
  virtual int32_t get_next_replacement(uint64_t& start, uint64_t& end, QelDescStr& replacement,
                                       int64_t& delta_before, QelDescStr& chunk);
  // get_next_replacement gives the filter's work as replacements of an
  // editor's text, each range in the text as the earlier ones left it.
  virtual bool edits_in_place() const { return false; }

  // The whole filtered text of an input. 0 with the result in out; a filter
  // error (from QEL_ERR_FIRST up, QEL_ERR_NEED_MORE aside) is returned, and QEL_ERR_INCONSISTENT for a filter
  // still wanting input after its end; out is then left as it was.
  // limit -1: the mode's default (1000 strings for mode 1, the input length
  // for mode 2).
  static int32_t filter_text(QelDescStr& out, QelTextFilter& filter, const QelDescStr& input, int32_t mode,
                             int64_t limit = -1);

 protected:
  QelTextFilter() = default;
};

// Per-side line filters and ignore patterns.
class QelLineFilterSettings {
 public:
  using Range = SQelRangeT<int32_t>;

  QelDescStr ignore_lines_matching;
  QelDescStr ignore_lines_covered_by_multiline_pattern;
  QelDescStr columns_to_ignore;  // "1-3;7": columns from 1
  QelDescStr lines_filter;
  // 1: the parts matched by lines_filter are ignored; 0: only they are
  // compared; 2: no lines filter.
  int32_t lines_filter_removes = 2;
  bool lines_filter_use_sub_expression = false;

  // Built by compile.
  Qel::RegularExpression compiled_lines_filter;
  std::vector<Range> column_ranges;  // {first column from 0, count}
  Qel::RegularExpression ignorable_expression;
  bool nothing_ignorable = true;

  // The four strings (exactly) and the two scalars.
  bool operator==(const QelLineFilterSettings& other) const;
  bool operator!=(const QelLineFilterSettings& other) const { return !(*this == other); }

  // Builds the compiled members from the strings. An expression that does
  // not compile disables its mechanism; a column text that does not parse
  // adds no column ranges.
  void compile();
  // A lines filter is in use.
  bool has_active_lines_filter() const {
    return lines_filter_removes != 2 && !lines_filter.is_empty() && compiled_lines_filter.is_compiled();
  }
  // Nothing of a line is ever skipped.
  bool skips_nothing() const { return column_ranges.empty() && !has_active_lines_filter(); }
  // The ordered, merged code-unit ranges {start, length} of the line to
  // skip. Column ranges stop before the line's ending.
  void get_skipped_ranges(const QelDescStr& line, std::vector<SQelRangeT<int64_t>>& ranges) const;
};
