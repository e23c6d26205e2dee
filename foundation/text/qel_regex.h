#pragma once
// Qel::RegularExpression: a compiled Perl-syntax regular expression that is
// searched for or matched against any text enumerator through the code-point
// iterators of TextPieceCursor, not only against strings in memory.
//
// The expression's characters are code points (UTF-32): the pattern is
// converted to them whatever its encoding, and the cursor hands the text's
// code points over one by one; reported positions and lengths are code units
// of the text. Case-insensitive matching and the character classes follow a
// UTF-8 locale, so they work beyond ASCII.
//
// Every failure becomes a QelError: compile returns its code, search and
// match raise it. A breaker that declines raises QEL_ERR_CANCELED; errors of the text
// enumerator pass through unchanged.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel {

class RegularExpression {
 public:
  // Compile flags.
  static constexpr uint32_t multi_line = 0x1;        // ^ and $ also match at line breaks
  static constexpr uint32_t case_insensitive = 0x2;
  static constexpr uint32_t literal = 0x4;           // plain text; every other bit is ignored

  // Match flags (bit 0x1 is shared with multi_line: the same word may be
  // given to compile and to the searches).
  static constexpr uint32_t dot_matches_newline = 0x1;
  static constexpr uint32_t not_bol = 0x4;           // the range start is not a line start
  static constexpr uint32_t not_eol = 0x8;           // the range end is not a line end
  static constexpr uint32_t not_bow = 0x10;          // the range start is not a word start
  static constexpr uint32_t not_eow = 0x20;          // the range end is not a word end
  static constexpr uint32_t no_subs = 0x40;          // do not record sub-expressions
  static constexpr uint32_t continuous = 0x80;       // the match begins at the range start
  static constexpr uint32_t prev_avail = 0x100;      // text exists before the range start

  // A breaker given to a search is asked once every this many steps of the
  // matcher over the text.
  static constexpr uint32_t steps_per_breaker_check = 1024;

  using Iterator = TextPieceCursor::Iterator;
  // Entry i: capture group i (0: the whole match) as {start, length} in code
  // units of the text; a group that took no part has length npos and keeps
  // its start (npos in entries the array gained).
  using Range = SQelRangeT<uint64_t>;
  using Results = FixedStorage<Range>;

  RegularExpression();
  RegularExpression(const RegularExpression& other);
  RegularExpression(RegularExpression&& other) noexcept;
  RegularExpression& operator=(const RegularExpression& other);
  RegularExpression& operator=(RegularExpression&& other) noexcept;
  ~RegularExpression();

  // 0, or the QelError code of the failure (the thread's last description
  // holds its text). An empty pattern matches the empty string. On failure
  // the expression is left empty: searching it raises QEL_ERR_FAILED.
  [[nodiscard]] int32_t compile(const QelDescStr& pattern, uint32_t flags);
  bool is_compiled() const;
  // Number of capture groups (0 for an empty expression).
  uint32_t group_count() const;

  // The enumerator forms read the code points of [start, end) only: a
  // sequence that the range's end cuts reads as U+FFFD up to the end (in
  // UTF-8 one per byte, as every ill-formed byte), so every match lies
  // inside the range whatever the bytes (a start after the end is the
  // empty range at the end).
  // True when the whole range [start, end) matches.
  [[nodiscard]] bool match_enumerator(const Iterator& start, const Iterator& end, Results* results, uint32_t flags,
                        QelBreakerRef breaker = {}) const;
  [[nodiscard]] bool match(const QelDescStr& text, Results* results, uint32_t flags, QelBreakerRef breaker = {}) const;
  // True when a match was found anywhere in [start, end); the first one.
  [[nodiscard]] bool search_enumerator(const Iterator& start, const Iterator& end, Results* results, uint32_t flags,
                         QelBreakerRef breaker = {}) const;
  [[nodiscard]] bool search(const QelDescStr& text, Results* results, uint32_t flags, QelBreakerRef breaker = {}) const;
  // True when a match begins at some position in [start, end): the latest
  // such position wins; the match may end anywhere up to end.
  [[nodiscard]] bool search_backward_enumerator(const Iterator& start, const Iterator& end, Results* results, uint32_t flags,
                                  QelBreakerRef breaker = {}) const;
  [[nodiscard]] bool search_backward(const QelDescStr& text, Results* results, uint32_t flags,
                       QelBreakerRef breaker = {}) const;

  // The same searches over UTF-16 code units in memory: the range is
  // [start, end) of the units [text, text + length), and the units before
  // start are the text before the range (prev_avail looks at them). A high
  // surrogate followed by a low one is one code point; every other unit,
  // a lone surrogate too (and a high one whose low half lies past end), is
  // a code point of its own. Reported positions
  // are units of the text. No piece cursor and no copy: a search from a
  // position costs what it reads from there on.
  [[nodiscard]] bool search_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                                  Results* results, uint32_t flags, QelBreakerRef breaker = {}) const;
  [[nodiscard]] bool search_backward_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                                           Results* results, uint32_t flags, QelBreakerRef breaker = {}) const;

  // The same search over code points in memory (UTF-32, the form wxString
  // holds here): the range is [start, end) of [text, text + length), the
  // points before start are the text before the range, and positions are
  // code points. The matcher reads the text directly, its fastest form (no
  // breaker: for short ranges such as the lines of a tool's output).
  [[nodiscard]] bool search_points(const wchar_t* text, uint64_t length, uint64_t start, uint64_t end,
                                   Results* results, uint32_t flags) const;

  // A pattern that matches the text literally.
  static QelDescStr escape(const QelDescStr& text);

  // The characters beyond ASCII that a case-insensitive expression takes
  // for an ASCII letter (their lower case is one): each with the letter,
  // in code-point order. Such mappings exist only in the Basic
  // Multilingual Plane, which is all that is looked at (once a process).
  struct SAsciiFold {
    uint32_t code_point;
    char letter;
  };
  static const std::vector<SAsciiFold>& ascii_folds();

  struct Holder;

 private:
  // text_start: an iterator at the start of the text, or null to make one
  // when the match flags say that text exists before the range.
  [[nodiscard]] bool run(bool search, const Iterator& start, const Iterator& end, Results* results, uint32_t flags,
           QelBreakerRef breaker, const Iterator* text_start) const;
  [[nodiscard]] bool run_units(const char16_t* text, uint64_t length, uint64_t start, uint64_t end,
                               Results* results, uint32_t flags, QelBreakerRef breaker) const;

  Holder* m_holder;
};

}  // namespace Qel

// Appends the code point to the text as regular-expression text: a backslash
// before $ ( ) * + . ? [ \ ] ^ { | }, a code below 32 as "\x" and two
// upper-case hexadecimal digits, any other code as itself; a code that is
// no Unicode scalar value (a surrogate, or above 0x10FFFF), which no text
// can hold as itself, as "\x{...}" in upper-case hexadecimal. An empty text
// of no encoding becomes UTF-16. False when the append fails.
[[nodiscard]] bool qel_append_regex_char(uint32_t code_point, QelDescStr& text);

// Whether c lies in the intervals of an ascending list of bounds, read as
// [low, high) pairs: true when an odd number of the bounds are <= c (found
// by binary search).
[[nodiscard]] bool qel_in_bounds(const uint32_t* bounds, uint32_t count, uint32_t c);
