#pragma once
// The XML pretty-print text filter: markup on lines of its own, indented by
// one tab per level (pretty-print mode), or the white space between markup
// removed (compact mode). Only the white space between items changes; every
// output piece knows the input range it replaces. Elements listed (or, in
// pretty-print mode, detected because their content starts or ends with
// white space) keep their content as it is.
//
// Line breaks are the default line delimiter of the text's encoding (LF; CR
// with the EBCDIC line feed for EBCDIC).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diff/text/qel_text_filter.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_storage.h"

// One open element during an analysis.
struct SXmlPrettyPrintStackLine {
  uint32_t line = 0;  // the line of its start tag
  std::string name;   // UTF-8
  uint32_t item_count = 0;
  uint32_t child_tag_count = 0;
  bool untouched = false;
};

// The analysis of one text: its items as lines with their breaks and levels.
class QelXmlPrettyPrint {
 public:
  struct Line {
    bool break_before = false;
    uint32_t level = 0;
    uint64_t start = 0;  // for a trimmed text, the trimmed range
    uint64_t end = 0;
    uint8_t kind = 0;  // XmlItem kinds: 0 text, 1 CDATA, 2 tag or declaration, 3 comment
  };
  using LineList = CombStorageS<Line>;

  QelDescStr text;
  // Untouched element names (UTF-8): true listed, false detected.
  std::map<std::string, bool> untouched;
  std::vector<std::string> detected;  // in the order found
  uint32_t largest_level = 0;
  LineList lines;

  // 0 or the breaking algorithm's error.
  [[nodiscard]] int32_t analyse_pretty(const QelDescStr& input, const QelDescStr& untouched_tags, bool detect);
  [[nodiscard]] int32_t analyse_compact(const QelDescStr& input, const QelDescStr& untouched_tags, bool detect);

  // Opens, closes or counts the item: 1 opened, -1 closed, 0 otherwise.
  int update_stack(std::vector<SXmlPrettyPrintStackLine>& stack, uint32_t line_index, const Line& item) const;

 private:
  [[nodiscard]] int32_t cut_items(const QelDescStr& input, const QelDescStr& untouched_tags);
  std::string item_text(const Line& item) const;
  bool is_untouched(const std::string& name) const { return untouched.count(name) != 0; }
  // The item's range without white space at its ends (empty: at its start).
  void trim(Line& item) const;
  bool has_outer_space(const Line& item) const;
};

class QelXmlPrettyPrintTextFilter final : public QelTextFilter {
 public:
  QelXmlPrettyPrintTextFilter(bool pretty_print, bool detect_untouched, const QelDescStr& untouched_tags,
                              bool do_not_indent, QelDescStr* found_tags);

  void reset(uint64_t base) override;
  int32_t get_next_piece(QelDescStr& text, QelDescStr& chunk, uint64_t& source_start, uint64_t& source_end,
                         uint32_t& unchanged) override;
  void set_end_of_input() override { m_end_of_input = true; }
  bool needs_whole_input() const override { return true; }
  int32_t get_next_replacement(uint64_t& start, uint64_t& end, QelDescStr& replacement, int64_t& delta_before,
                               QelDescStr& chunk) override;
  bool edits_in_place() const override { return true; }

  const QelXmlPrettyPrint& analysis() const { return m_analysis; }

 private:
  void take(QelDescStr& chunk);
  // Analyses once the whole input is there: 0, QEL_ERR_NEED_MORE before the end of input, or an error.
  int32_t prepare();
  // Piece k: its text, source range (without the base) and whether it is the input unchanged.
  void piece(uint64_t k, QelDescStr& text, uint64_t& start, uint64_t& end, bool& unchanged) const;
  uint64_t piece_count() const;

  bool m_pretty_print;
  bool m_detect_untouched;
  QelDescStr m_untouched_tags;
  bool m_do_not_indent;
  QelDescStr* m_found_tags;

  CQELList<QelDescStr> m_pending;
  uint64_t m_next_piece = 0;
  uint64_t m_base = 0;
  int64_t m_delta = 0;
  bool m_end_of_input = false;
  bool m_analysed = false;
  QelXmlPrettyPrint m_analysis;
  QelDescStr m_separator;      // line end and the largest level's tabs
  int64_t m_line_end_units = 0;  // units of the line end in the separator
};
