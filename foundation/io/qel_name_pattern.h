#pragma once
// User-written name and path patterns (file types, user filters, folder
// comparison filters, web-site options) tested through compiled regular
// expressions.
//
// A pattern is a wildcard unless the list takes regular expressions: "*"
// any run of characters other than a separator, "?" one such character,
// "/" or "\" either separator, "///" (three separators) any number of
// folder levels. Every other character keeps its regular-expression
// meaning, as stored filters rely on (so "[ab]" is a class and "(" must be
// balanced). A list that does not compile throws its QelError from matches.
//
// Case mode 3 (the default) compares paths as the local file system does:
// exactly. Modes 1 and 2 ignore case, mode 0 is exact.
#include <cstdint>
#include <utility>

#include "foundation/core/qel_desc_str.h"
#include "foundation/concurrency/qel_ready_flag.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_regex.h"

// One list of patterns compiled into one regular expression.
class QelNamePatternList {
 public:
  explicit QelNamePatternList(int32_t case_mode = 0, bool anchored = false, bool regex_syntax = false);

  // Each of these marks the list for recompilation.
  void set_case_mode(int32_t case_mode);
  void set_anchored(bool anchored);
  void set_regex_syntax(bool regex_syntax);
  void add_pattern(const QelDescStr& text);
  void clear();

  // Compiles first when needed (a failure is thrown with its code); true
  // when the expression matches anywhere in the text, the whole text when
  // anchored.
  [[nodiscard]] bool matches(const QelDescStr& text) const;
  // Steps of the matcher that one test may take; a test that needs more
  // answers no match.
  static constexpr uint32_t kMatchSteps = 1u << 20;

  bool is_empty() const { return m_patterns.is_empty(); }
  const CQELList<QelDescStr>& patterns() const { return m_patterns; }
  int32_t case_mode() const { return m_case_mode; }
  bool anchored() const { return m_anchored; }
  bool regex_syntax() const { return m_regex_syntax; }

  // The regular expression of one wildcard pattern (UTF-16).
  static QelDescStr wildcard_to_expression(const QelDescStr& pattern);
  // The list's whole expression: the converted patterns joined with "|",
  // inside "^(" and ")$" when anchored.
  QelDescStr expression() const;

 private:
  void compile() const;

  CQELList<QelDescStr> m_patterns;
  int32_t m_case_mode = 0;
  bool m_anchored = false;
  bool m_regex_syntax = false;
  // Whether the expression is compiled: cleared by every change. Threads
  // may test one list at once (the folder walk's workers beside its
  // writer): the first test after a change compiles it under a lock, the
  // others wait for it; the changes themselves come while nobody tests.
  mutable Qel::RegularExpression m_regex;
  mutable QelReadyFlag m_compiled;
};

// The name the configuration code gives a pattern list.
using QelPatternList = QelNamePatternList;

// Four lists: 0 excluded names, 1 included names, 2 excluded paths,
// 3 included paths. Names are matched against the part of a path after its
// last separator, paths against the whole path.
class QelNamePatternSet {
 public:
  static constexpr uint32_t kExcludedNames = 0;
  static constexpr uint32_t kIncludedNames = 1;
  static constexpr uint32_t kExcludedPaths = 2;
  static constexpr uint32_t kIncludedPaths = 3;

  // All four lists with these options and wildcard syntax.
  explicit QelNamePatternSet(int32_t case_mode = 3, bool anchored = true);

  bool is_empty() const;
  // An empty set matches. An excluded name or path that matches gives
  // false; then true when nothing is included or an included name or path
  // matches.
  [[nodiscard]] bool matches_file_name(const QelDescStr& path) const;

  void add_pattern(const QelDescStr& text, bool include, bool path_pattern);
  // Splits a pattern-list text at ";", LF and CR, trims each piece and
  // skips empty ones. A piece that ends with a separator names directories:
  // without that separator it goes to the directory set (skipped when none
  // is given); the others come here. A piece that contains a separator is a
  // path pattern, any other a name pattern.
  void add_patterns(const QelDescStr& text, bool include, QelNamePatternSet* directory_set = nullptr);
  void clear();

  // Each applies to all four lists.
  void set_case_mode(int32_t case_mode);
  void set_anchored(bool anchored);
  void set_regex_syntax(bool regex_syntax);

  QelNamePatternList& list(uint32_t index) { return m_lists[index & 3]; }
  const QelNamePatternList& list(uint32_t index) const { return m_lists[index & 3]; }
  static uint32_t list_index(bool include, bool path_pattern) { return (include ? 1u : 0u) + (path_pattern ? 2u : 0u); }

 private:
  QelNamePatternList m_lists[4];
};

// A file set and a directory set.
class QelNameFilter {
 public:
  // The file set with these options; the directory set with case mode 3,
  // anchored.
  explicit QelNameFilter(int32_t case_mode = 3, bool anchored = true);

  // See QelNamePatternSet::add_patterns: directory pieces go to the
  // directory set, the others to the file set.
  void add_patterns(const QelDescStr& text, bool include);
  void clear();
  bool is_empty() const { return m_files.is_empty() && m_directories.is_empty(); }

  // Each applies to both sets.
  void set_case_mode(int32_t case_mode);
  void set_anchored(bool anchored);
  void set_regex_syntax(bool regex_syntax);

  QelNamePatternSet& file_set() { return m_files; }
  const QelNamePatternSet& file_set() const { return m_files; }
  QelNamePatternSet& directory_set() { return m_directories; }
  const QelNamePatternSet& directory_set() const { return m_directories; }

 private:
  QelNamePatternSet m_files;
  QelNamePatternSet m_directories;
};

// Two filter specifications (such as include and exclude texts) joined:
// each text of the result is the two texts with ";" between them, or the
// one that is not empty.
std::pair<QelDescStr, QelDescStr> qel_join_pattern_texts(const std::pair<QelDescStr, QelDescStr>& first,
                                                         const std::pair<QelDescStr, QelDescStr>& second);
