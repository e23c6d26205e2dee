#include "foundation/io/qel_name_pattern.h"

#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file_name.h"

namespace {

// Paths compare as the local file system does: the default mode is exact.
int32_t resolved_case_mode(int32_t case_mode) { return case_mode == 3 ? 0 : case_mode; }

QelDescStr utf16_of(const QelDescStr& text) {
  QelDescStr out = text;
  if (out.is_empty()) {
    out.set_encoding(QelEncoding::utf16);
    return out;
  }
  if (out.get_encoding() != QelEncoding::utf16) {
    const int32_t code = out.convert(QelEncoding::utf16, 1);
    if (qel_is_error(code)) throw QelError(code);
  }
  return out;
}

bool is_separator_unit(char16_t unit) { return unit == u'/' || unit == u'\\'; }

}  // namespace

// --- Pattern lists -----------------------------------------------------------------------

QelNamePatternList::QelNamePatternList(int32_t case_mode, bool anchored, bool regex_syntax)
    : m_case_mode(case_mode), m_anchored(anchored), m_regex_syntax(regex_syntax) {}

void QelNamePatternList::set_case_mode(int32_t case_mode) {
  m_case_mode = case_mode;
  m_compiled = false;
}

void QelNamePatternList::set_anchored(bool anchored) {
  m_anchored = anchored;
  m_compiled = false;
}

void QelNamePatternList::set_regex_syntax(bool regex_syntax) {
  m_regex_syntax = regex_syntax;
  m_compiled = false;
}

void QelNamePatternList::add_pattern(const QelDescStr& text) {
  m_patterns.push_back(text);
  m_compiled = false;
}

void QelNamePatternList::clear() {
  m_patterns.clear();
  m_compiled = false;
}

namespace {

// One piece of a wildcard pattern: a "*" (a run of them means the same), a
// "?", a separator, three separators in a row, or a unit that stands for
// itself (escaped where the expression would read it otherwise).
struct WildcardToken {
  enum Kind { star, any, separator, levels, unit } kind;
  char16_t value = 0;
};

// Units that keep a meaning of their own in the expression.
bool is_expression_syntax(char16_t c) {
  return c == u'(' || c == u')' || c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u'^' || c == u'$' ||
         c == u'|';
}

std::vector<WildcardToken> wildcard_tokens(const char16_t* units, size_t n) {
  std::vector<WildcardToken> out;
  auto is_sep = [&](size_t k) { return k < n && is_separator_unit(units[k]); };
  for (size_t i = 0; i < n;) {
    if (units[i] == u'*') {
      while (i < n && units[i] == u'*') ++i;
      out.push_back({WildcardToken::star});
    } else if (is_sep(i) && is_sep(i + 1) && is_sep(i + 2)) {
      out.push_back({WildcardToken::levels});
      i += 3;
    } else if (is_sep(i)) {
      out.push_back({WildcardToken::separator});
      ++i;
    } else if (units[i] == u'?') {
      out.push_back({WildcardToken::any});
      ++i;
    } else {
      out.push_back({WildcardToken::unit, units[i]});
      ++i;
    }
  }
  return out;
}

void append_token(std::u16string& out, const WildcardToken& t) {
  switch (t.kind) {
    case WildcardToken::star: out += u"[^\\\\/]*"; break;
    case WildcardToken::any: out += u"[^\\\\/]"; break;
    case WildcardToken::separator: out += u"[\\\\/]"; break;
    case WildcardToken::levels: out += u"(([\\\\/][^\\\\/]+)*[\\\\/]|^([^\\\\/]+[\\\\/])*)"; break;
    case WildcardToken::unit:
      if (t.value == u'+' || t.value == u'.') out += u'\\';
      out += t.value;
      break;
  }
}

}  // namespace

QelDescStr QelNamePatternList::wildcard_to_expression(const QelDescStr& pattern) {
  const QelDescStr text = utf16_of(pattern);
  const std::vector<WildcardToken> tokens =
      wildcard_tokens(reinterpret_cast<const char16_t*>(text.get_data()), static_cast<size_t>(text.length()));
  // A "*" with the plain text after it up to the next "*" takes the first
  // place where that text fits and never gives it back: the next "*" can
  // take any later characters as well, since neither crosses a separator.
  // Without that, each further "*" multiplies the work of a failing match.
  auto plain = [](const WildcardToken& t) {
    return t.kind == WildcardToken::any || (t.kind == WildcardToken::unit && !is_expression_syntax(t.value));
  };
  std::u16string out;
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].kind == WildcardToken::star) {
      size_t j = i + 1;
      while (j < tokens.size() && plain(tokens[j])) ++j;
      if (j > i + 1 && j < tokens.size() && tokens[j].kind == WildcardToken::star) {
        out += u"(?>[^\\\\/]*?";
        for (size_t k = i + 1; k < j; ++k) append_token(out, tokens[k]);
        out += u')';
        i = j;
        continue;
      }
    }
    append_token(out, tokens[i]);
    ++i;
  }
  return QelDescStr(out.data(), static_cast<int64_t>(out.size()), QelEncoding::utf16);
}

QelDescStr QelNamePatternList::expression() const {
  CQELList<QelDescStr> pieces;
  for (auto it = m_patterns.begin(); it != m_patterns.end(); ++it)
    pieces.push_back(m_regex_syntax ? utf16_of(*it) : wildcard_to_expression(*it));
  QelDescStr joined;
  QelDescStr::join(joined, pieces, QEL_STR(u"|"), QelEncoding::utf16);
  if (!m_anchored) return joined;
  QelDescStr out = utf16_of(QEL_STR(u"^("));
  if (!out.append(joined) || !out.append(QEL_STR(u")$"))) QelError::raise(QEL_ERR_NO_MEMORY);
  return out;
}

void QelNamePatternList::compile() const {
  const int32_t mode = resolved_case_mode(m_case_mode);
  const uint32_t flags = (mode == 1 || mode == 2) ? Qel::RegularExpression::case_insensitive : 0;
  const int32_t code = m_regex.compile(expression(), flags);
  // The thread's description holds the compiler's text; the list stays
  // marked, so the next test fails the same way.
  if (qel_is_error(code)) throw QelError(code);
  m_compiled = true;
}

bool QelNamePatternList::matches(const QelDescStr& text) const {
  static std::mutex compiling;
  m_compiled.make_once(compiling, [this] { compile(); });
  // Each name gets a bounded amount of the matcher's work: an expression
  // that backtracks through every split of the name (".*.*.*.*.*x") would
  // otherwise take seconds a name within the matcher's own, larger bound.
  // A quadratic search over a path of several hundred characters fits.
  uint32_t checks_left = kMatchSteps / Qel::RegularExpression::steps_per_breaker_check;
  auto budget = [&checks_left] { return checks_left-- > 0; };
  try {
    return m_regex.search(text, nullptr, 0, budget);
  } catch (const QelError& e) {
    // A name whose search outgrows the matcher's limits (its complexity
    // bound, its memory or the work above) is no match: a scan goes on.
    if (e.code() == QEL_ERR_BAD_FORMAT || e.code() == QEL_ERR_NO_MEMORY || e.code() == QEL_ERR_CANCELED)
      return false;
    throw;
  }
}

// --- Pattern sets --------------------------------------------------------------------------

QelNamePatternSet::QelNamePatternSet(int32_t case_mode, bool anchored)
    : m_lists{QelNamePatternList(case_mode, anchored), QelNamePatternList(case_mode, anchored),
              QelNamePatternList(case_mode, anchored), QelNamePatternList(case_mode, anchored)} {}

bool QelNamePatternSet::is_empty() const {
  for (const QelNamePatternList& list : m_lists)
    if (!list.is_empty()) return false;
  return true;
}

bool QelNamePatternSet::matches_file_name(const QelDescStr& path) const {
  if (is_empty()) return true;
  const QelDescStr name = CQELFileName(path).get_name(true);
  auto hit = [](const QelNamePatternList& list, const QelDescStr& text) {
    return !list.is_empty() && list.matches(text);
  };
  if (hit(m_lists[kExcludedNames], name) || hit(m_lists[kExcludedPaths], path)) return false;
  if (m_lists[kIncludedNames].is_empty() && m_lists[kIncludedPaths].is_empty()) return true;
  return hit(m_lists[kIncludedNames], name) || hit(m_lists[kIncludedPaths], path);
}

void QelNamePatternSet::add_pattern(const QelDescStr& text, bool include, bool path_pattern) {
  m_lists[list_index(include, path_pattern)].add_pattern(text);
}

void QelNamePatternSet::add_patterns(const QelDescStr& text, bool include, QelNamePatternSet* directory_set) {
  static const uint32_t kBreaks[] = {';', '\n', '\r'};
  CQELList<QelDescStr> pieces;
  utf16_of(text).split_any(pieces, kBreaks, 3);
  for (auto it = pieces.begin(); it != pieces.end(); ++it) {
    QelDescStr piece = *it;
    piece.trim_spaces();
    if (piece.is_empty()) continue;
    const char16_t* units = reinterpret_cast<const char16_t*>(piece.get_data());
    int64_t length = piece.length();
    QelNamePatternSet* target = this;
    if (is_separator_unit(units[length - 1])) {
      target = directory_set;
      --length;
      if (!target || length == 0) continue;
      QelDescStr shorter;
      shorter.assign_left(piece, length);
      piece = shorter;
    }
    bool path_pattern = false;
    for (int64_t i = 0; i < length && !path_pattern; ++i) path_pattern = is_separator_unit(units[i]);
    target->add_pattern(piece, include, path_pattern);
  }
}

void QelNamePatternSet::clear() {
  for (QelNamePatternList& list : m_lists) list.clear();
}

void QelNamePatternSet::set_case_mode(int32_t case_mode) {
  for (QelNamePatternList& list : m_lists) list.set_case_mode(case_mode);
}

void QelNamePatternSet::set_anchored(bool anchored) {
  for (QelNamePatternList& list : m_lists) list.set_anchored(anchored);
}

void QelNamePatternSet::set_regex_syntax(bool regex_syntax) {
  for (QelNamePatternList& list : m_lists) list.set_regex_syntax(regex_syntax);
}

// --- Name filters ----------------------------------------------------------------------------

QelNameFilter::QelNameFilter(int32_t case_mode, bool anchored) : m_files(case_mode, anchored), m_directories(3, true) {}

void QelNameFilter::add_patterns(const QelDescStr& text, bool include) {
  m_files.add_patterns(text, include, &m_directories);
}

void QelNameFilter::clear() {
  m_files.clear();
  m_directories.clear();
}

void QelNameFilter::set_case_mode(int32_t case_mode) {
  m_files.set_case_mode(case_mode);
  m_directories.set_case_mode(case_mode);
}

void QelNameFilter::set_anchored(bool anchored) {
  m_files.set_anchored(anchored);
  m_directories.set_anchored(anchored);
}

void QelNameFilter::set_regex_syntax(bool regex_syntax) {
  m_files.set_regex_syntax(regex_syntax);
  m_directories.set_regex_syntax(regex_syntax);
}

std::pair<QelDescStr, QelDescStr> qel_join_pattern_texts(const std::pair<QelDescStr, QelDescStr>& first,
                                                         const std::pair<QelDescStr, QelDescStr>& second) {
  auto join = [](const QelDescStr& a, const QelDescStr& b) {
    if (a.is_empty()) return b;
    if (b.is_empty()) return a;
    CQELList<QelDescStr> both;
    both.push_back(a);
    both.push_back(b);
    QelDescStr out;
    QelDescStr::join(out, both, QEL_STR(u";"));
    return out;
  };
  return {join(first.first, second.first), join(first.second, second.second)};
}
