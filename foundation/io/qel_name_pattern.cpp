#include "foundation/io/qel_name_pattern.h"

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

void replace_all(QelDescStr& text, const QelDescStr& needle, const QelDescStr& replacement) {
  if (!text.replace(needle, replacement)) QelError::raise(QEL_ERR_NO_MEMORY);
}

bool is_separator_unit(char16_t unit) { return unit == u'/' || unit == u'\\'; }

}  // namespace

// --- Pattern lists -----------------------------------------------------------------------

QelNamePatternList::QelNamePatternList(int32_t case_mode, bool anchored, bool regex_syntax)
    : m_case_mode(case_mode), m_anchored(anchored), m_regex_syntax(regex_syntax) {}

void QelNamePatternList::set_case_mode(int32_t case_mode) {
  m_case_mode = case_mode;
  m_dirty = true;
}

void QelNamePatternList::set_anchored(bool anchored) {
  m_anchored = anchored;
  m_dirty = true;
}

void QelNamePatternList::set_regex_syntax(bool regex_syntax) {
  m_regex_syntax = regex_syntax;
  m_dirty = true;
}

void QelNamePatternList::add_pattern(const QelDescStr& text) {
  m_patterns.push_back(text);
  m_dirty = true;
}

void QelNamePatternList::clear() {
  m_patterns.clear();
  m_dirty = true;
}

QelDescStr QelNamePatternList::wildcard_to_expression(const QelDescStr& pattern) {
  QelDescStr out = utf16_of(pattern);
  replace_all(out, QEL_STR(u"\\"), QEL_STR(u"/"));
  replace_all(out, QEL_STR(u"+"), QEL_STR(u"\\+"));
  replace_all(out, QEL_STR(u"*"), QEL_STR(u"?*"));
  replace_all(out, QEL_STR(u"///"), QEL_STR(u"((/?+)*/|^(?+/)*)"));
  replace_all(out, QEL_STR(u"/"), QEL_STR(u"[\\\\/]"));
  replace_all(out, QEL_STR(u"?"), QEL_STR(u"[^\\\\/]"));
  replace_all(out, QEL_STR(u"."), QEL_STR(u"\\."));
  return out;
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
  m_dirty = false;
}

bool QelNamePatternList::matches(const QelDescStr& text) const {
  if (m_dirty) compile();
  return m_regex.search(text, nullptr, 0);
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
