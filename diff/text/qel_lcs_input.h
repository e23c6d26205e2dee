#pragma once
// The inputs of the difference engine over token arrays, and the rules by
// which their items (lines, words, characters) hash and compare under the
// six text comparison options and the side's line filters.
#include <atomic>
#include <cstdint>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_text_filter.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_text_array.h"

// The six text comparison options, in their stored order; equal when all
// six are equal. Whitespace is space and tab; a line ending is CR, LF or
// CR LF.
struct SQelTextOptions {
  bool match_whitespaces_at_start = true;
  bool match_whitespaces_in_middle = true;
  bool match_whitespaces_at_end = true;
  bool blank_lines_as_empty_lines = false;
  bool match_case = true;
  bool match_line_endings = false;

  friend bool operator==(const SQelTextOptions&, const SQelTextOptions&) = default;
  // Every option leaves the text as it is.
  bool is_neutral() const {
    return match_whitespaces_at_start && match_whitespaces_in_middle && match_whitespaces_at_end &&
           !blank_lines_as_empty_lines && match_case && match_line_endings;
  }
  // Whitespace is matched everywhere and blank lines are lines.
  bool whitespace_neutral() const {
    return match_whitespaces_at_start && match_whitespaces_in_middle && match_whitespaces_at_end &&
           !blank_lines_as_empty_lines;
  }
  // The options of the word and character levels: case only.
  static SQelTextOptions case_only(bool match_case) {
    SQelTextOptions options;
    options.match_case = match_case;
    options.match_line_endings = false;
    return options;
  }
};

// Reads the significant codes of one line under the options, skipping the
// line's filtered ranges.
class QelLineNormalizer {
 public:
  // Phases: before the first significant character, after it, ended.
  enum Phase : uint8_t { kLeading = 0, kInside = 1, kEnded = 2 };

  QelLineNormalizer(const QelDescStr& line, const QelLineFilterSettings* settings, const SQelTextOptions& options);
  // The next significant code, or false at the end of the line; end is set
  // when the text ran out.
  bool next_code(uint32_t& code, bool& end);
  Phase phase() const { return m_phase; }
  bool has_line_ending() const { return m_has_line_ending; }

 private:
  uint32_t code_at(int64_t position, int64_t& units) const;
  bool is_blank(uint32_t c) const { return c == 32 || c == 9; }
  // The end of the whitespace run from position.
  int64_t run_end(int64_t position) const;

  QelDescStr m_line;
  const QelMbcsTable* m_table;
  const SQelTextOptions& m_options;
  int64_t m_length;
  int64_t m_position = 0;
  int64_t m_lookahead = 0;
  Phase m_phase = kLeading;
  bool m_has_line_ending = false;
  std::vector<SQelRangeT<int64_t>> m_ranges;
  size_t m_next_range = 0;
};

class QelLCSTextArrayInput : public QelLCSDiff::Input {
 public:
  // Hashes and compares item texts; reference counted, shared by the two
  // inputs of a comparison.
  class Comparator : public Qel::RefCounted<Comparator> {
   public:
    virtual void add_reference() { ref_add(); }
    virtual bool release() { return ref_release(); }
    virtual bool compare(const QelDescStr& a, const QelLineFilterSettings& settings_a, const QelDescStr& b,
                         const QelLineFilterSettings& settings_b) = 0;
    virtual uint32_t hash(const QelDescStr& text, const QelLineFilterSettings& settings) = 0;
    virtual ~Comparator() = default;

   protected:
    Comparator() = default;
  };
  // Word and character levels: case only.
  class CaseComparator;
  class TAIterator;
  // Owned with the text array; opaque to the input.
  class Companion {
   public:
    virtual ~Companion() = default;
  };

  QelLCSTextArrayInput() = default;
  QelLCSTextArrayInput(const QelLCSTextArrayInput&) = delete;
  QelLCSTextArrayInput& operator=(const QelLCSTextArrayInput&) = delete;
  ~QelLCSTextArrayInput() override { unbind(); }

  // Releases what the input held (destroying an owned array and companion),
  // then records the new ones. 0.
  int32_t bind(QelTextArray* array, bool owns, bool raw, Companion* companion = nullptr);
  // Takes over the other input's text array, flags and comparator; the
  // other holds no text array afterwards.
  void transfer(QelLCSTextArrayInput& other);

  void set_comparator(Comparator* comparator) { m_comparator = comparator; }
  Comparator* get_comparator() const { return m_comparator.get(); }
  QelLineFilterSettings& filter_settings() { return m_settings; }
  const QelLineFilterSettings& filter_settings() const { return m_settings; }
  QelTextArray* get_text_array() const { return m_array; }
  bool is_raw() const { return m_raw; }
  bool owns() const { return m_owns; }
  Companion* get_companion() const { return m_companion; }

  // The text of an item: the token's text, or in raw mode its code unit.
  QelDescStr item_text(uint32_t index) const;

  // QelLCSDiff::Input
  QelLCSDiff::Input::Iterator* begin() override;
  void seek(int32_t index, QelLCSDiff::Input::Iterator& iterator) override;
  bool hash_key(QelLCSDiff::Input::Iterator& iterator, uint32_t& hash) override;
  bool get_count(uint32_t& count) override;
  bool equal(QelLCSDiff::Input::Iterator& iterator, QelLCSDiff::Input& other,
             QelLCSDiff::Input::Iterator& other_iterator) override;

 private:
  void unbind();
  uint32_t count() const;
  uint32_t raw_unit(uint32_t position) const;

  QelTextArray* m_array = nullptr;
  bool m_owns = false;
  bool m_raw = false;
  Companion* m_companion = nullptr;
  QelSmartPtr<Comparator> m_comparator;
  QelLineFilterSettings m_settings;
  QelDescStr m_raw_text;  // raw mode: the array's whole text
};

class QelLCSTextArrayInput::TAIterator final : public QelLCSDiff::Input::Iterator,
                                                public Qel::RefCounted<QelLCSTextArrayInput::TAIterator> {
 public:
  TAIterator(const QelLCSTextArrayInput& input) : m_input(input) {}
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  bool at_end() const override { return m_index >= m_input.count(); }
  int32_t get_index() const override { return int32_t(m_index); }
  void advance() override {
    ++m_index;
    m_stale = true;
  }
  void seek(uint32_t index) {
    if (index != m_index) {
      m_index = index;
      m_stale = true;
    }
  }
  // The current item's text, read once per position.
  const QelDescStr& text();
  // The token kind byte (0 when the algorithm records none).
  uint8_t kind();

 private:
  uint32_t m_index = 0;
  bool m_stale = true;
  uint8_t m_kind = 0;
  QelDescStr m_text;
  QelTextArray::UsageCtxt m_context;
  const QelLCSTextArrayInput& m_input;
};

// Line hash and equality under the six options, shared by the comparators.
struct QelLineRules {
  // Rotating hash of the significant codes; all bits inverted for a line
  // without line ending.
  static uint32_t hash(const QelDescStr& line, const QelLineFilterSettings& settings, const SQelTextOptions& options);
  static bool equal(const QelDescStr& a, const QelLineFilterSettings& settings_a, const QelDescStr& b,
                    const QelLineFilterSettings& settings_b, const SQelTextOptions& options);
};

class QelLCSTextArrayInput::CaseComparator final : public QelLCSTextArrayInput::Comparator {
 public:
  explicit CaseComparator(bool match_case) : m_options(SQelTextOptions::case_only(match_case)) {}
  bool compare(const QelDescStr& a, const QelLineFilterSettings& settings_a, const QelDescStr& b,
               const QelLineFilterSettings& settings_b) override;
  // The hash follows compare, which ignores the filter settings: equal
  // words hash alike whatever settings their sides carry.
  uint32_t hash(const QelDescStr& text, const QelLineFilterSettings&) override {
    static const QelLineFilterSettings none;
    return QelLineRules::hash(text, none, m_options);
  }
  const SQelTextOptions& options() const { return m_options; }

 private:
  SQelTextOptions m_options;
};

// The line level: all six options and the line filters.
class QelLineComparator final : public QelLCSTextArrayInput::Comparator {
 public:
  explicit QelLineComparator(const SQelTextOptions& options) : m_options(options) {}
  bool compare(const QelDescStr& a, const QelLineFilterSettings& settings_a, const QelDescStr& b,
               const QelLineFilterSettings& settings_b) override {
    return QelLineRules::equal(a, settings_a, b, settings_b, m_options);
  }
  uint32_t hash(const QelDescStr& text, const QelLineFilterSettings& settings) override {
    return QelLineRules::hash(text, settings, m_options);
  }
  const SQelTextOptions& options() const { return m_options; }

 private:
  SQelTextOptions m_options;
};
