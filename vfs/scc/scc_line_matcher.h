#pragma once
// A quick matcher for the simple patterns that tools' definitions use to
// read listing lines (anchors, ".", literal characters, small ASCII sets,
// "\d", counted, greedy and lazy repetitions, groups with alternatives),
// over lines of printable ASCII and tabs. It finds exactly the match and
// the captures that the Perl-syntax regular expression finds: the same
// leftmost start, the same order of trying, a group's text from its last
// pass. Any other pattern (and any other line) is left to the regular
// expression itself: compile answers false, matches_line false.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/qel_regex.h"

namespace scc {

class LineMatcher {
 public:
  LineMatcher();
  ~LineMatcher();
  LineMatcher(LineMatcher&&) noexcept;
  LineMatcher& operator=(LineMatcher&&) noexcept;

  // Whether the pattern (compiled without flags) is one this matcher reads.
  [[nodiscard]] bool compile(const std::wstring& pattern);
  // Whether the line is one this matcher reads (printable ASCII and tabs).
  static bool matches_line(const wchar_t* text, size_t length);
  static bool matches_line(const char* text, size_t length);
  // The first match in a line that matches_line accepts, as the regular expression's search over
  // it from its start reports it (results: the whole match and every
  // group; a group that took no part has length npos). Answers -1 when a
  // pathological pattern needs more steps than a line should: the regular
  // expression then decides.
  int search(const wchar_t* text, size_t length, Qel::RegularExpression::Results* results) const;
  // The same over the bytes of such a line (UTF-8 output read as it is).
  int search(const char* text, size_t length, Qel::RegularExpression::Results* results) const;

 private:
  template <class Char>
  int search_in(const Char* text, size_t length, Qel::RegularExpression::Results* results) const;

  struct Program;
  std::unique_ptr<Program> m_program;
};

}  // namespace scc
