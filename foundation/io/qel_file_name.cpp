/*
 * Treats a path as one encoded text and answers questions about it by searching for "/" and
 * cutting sub-texts between the unit indexes found. The last separator and the extension dot are
 * cached on first need, and whatever replaces the text must also refresh that cache. Joining,
 * changing separators and normalising build their result in a local text and assign it at the end,
 * so a failure on the way leaves the path as it was. Comparing two paths first walks both to their
 * common part on a component boundary, then orders only what follows it.
 */
#include "foundation/io/qel_file_name.h"

#include <cstring>
#include <utility>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

namespace {

constexpr uint32_t kSeparator = CQELFileName::kNativeSeparator;

// Local names are case-sensitive: the default case mode is exact for paths.
int32_t path_case_mode(int32_t case_mode) { return case_mode == 3 ? 0 : case_mode; }

// Modes other than 1 and 2 return the code point itself, so the exact comparison of paths needs no
// look at the table.
uint32_t map_case(const QelMbcsTable* table, uint32_t c, int32_t case_mode) {
  if (case_mode == 1) return table->properties->to_lower(c);
  if (case_mode == 2) return table->properties->to_search_key(c);
  return c;
}

// The encoding is carried over even without text, since set_separators goes on to append units of
// the source to this result.
QelDescStr empty_like(const QelDescStr& text) {
  QelDescStr out;
  out.set_encoding(text.get_encoding());
  return out;
}

QelDescStr mid(const QelDescStr& s, int64_t first, int64_t count) {
  QelDescStr out;
  out.assign_mid(s, first, count);
  return out;
}

bool is_dot(const QelDescStr& s) { return s.compare(QEL_STR(u"."), 0) == 0; }
bool is_dot_dot(const QelDescStr& s) { return s.compare(QEL_STR(u".."), 0) == 0; }

// The pieces of a text between separators (empty ones included).
void split_components(const QelDescStr& text, std::vector<QelDescStr>& out) {
  // Empty text gives no piece at all, while "a//b" gives "a", "", "b" and "/a" gives "", "a".
  if (text.is_empty()) return;
  int64_t start = 0, index = 0;
  while (text.find_char(kSeparator, &index, start)) {
    out.push_back(mid(text, start, index - start));
    start = index + 1;
  }
  out.push_back(mid(text, start, text.length() - start));
}

// Whether text[first, end) is "." or "..".
bool is_dot_piece(const QelDescStr& text, int64_t first, int64_t end) {
  int64_t units = 0;
  for (int64_t i = first; i < end; i += units) {
    // The length test stops "..." at its third unit. A decoder that reports no units ends the loop
    // here instead of leaving it at the same index.
    if (i - first >= 2 || text.get_code_point(i, &units) != '.' || units < 1) return false;
  }
  // An empty piece passes the loop untouched and is not a dot piece; callers test for it
  // separately.
  return end > first;
}

// Whether the path past its root is already in the form the joining gives
// it: pieces neither empty nor "." nor "..", so no doubled or trailing
// separator.
bool is_joined_form(const QelDescStr& text, int64_t root_length) {
  const int64_t n = text.length();
  // A path that is only its root has no pieces that could break the form.
  if (root_length >= n) return true;
  if (text.get_encoding() == QelEncoding::utf16 && text.get_data() && text.byte_length() % 2 == 0) {
    // UTF-16 read unit by unit: "/" and "." are single units, never part
    // of a surrogate pair.
    const uint8_t* const bytes = text.get_data();
    // Copied out byte by byte because the data need not be aligned for 16-bit reads.
    const auto unit_at = [bytes](int64_t i) {
      char16_t unit;
      std::memcpy(&unit, bytes + 2 * i, 2);
      return unit;
    };
    int64_t first = root_length;  // of the current step
    // The loop runs one past the last unit so that the end closes the last piece just as a
    // separator would. For "a/" the step at i = 2 finds a length of 0 and refuses the trailing
    // separator.
    for (int64_t i = root_length; i <= n; ++i) {
      if (i < n && unit_at(i) != kSeparator) continue;
      const int64_t length = i - first;
      if (length == 0) return false;
      // The second unit is read only when the length is 2, so the test stays inside the piece.
      if (length <= 2 && unit_at(first) == '.' && (length == 1 || unit_at(first + 1) == '.')) return false;
      first = i + 1;
    }
    return true;
  }
  int64_t start = root_length, index = 0;
  while (text.find_char(kSeparator, &index, start)) {
    if (index == start || is_dot_piece(text, start, index)) return false;
    start = index + 1;
  }
  // start reaches n when the text ended in a separator, which is not joined form.
  return start < n && !is_dot_piece(text, start, n);
}

// The unit index of the code point after the one at the cursor.
struct Walker {
  // Its offset counts bytes, as do end and length, whereas the paths are cut by unit index;
  // index() converts between the two.
  QelMbcsTool::CPIterator it;
  uint64_t end;
  uint32_t unit;
  uint32_t code_point = 0;
  uint32_t length = 0;
  explicit Walker(const QelDescStr& s)
      : it(s.get_descriptor(), s.get_data()), end(s.byte_length()), unit(s.unit_size()) {
    read();
  }
  bool at_end() const { return it.offset >= end; }
  uint32_t get() const { return code_point; }
  int64_t index() const { return static_cast<int64_t>(it.offset / unit); }
  // Call this only before the end: read() leaves length as it was there, so another step would
  // push the offset past the text.
  void next() {
    it.offset += length;
    read();
  }
  // A sequence that the end cuts reads as one code point of its first unit.
  void read() { code_point = at_end() ? 0 : it.bounded_at(end, length); }
};

}  // namespace

bool qel_is_path_separator(uint32_t code_point) { return code_point == kSeparator; }

// Surrogates are refused because unit order and code point order part there: U+10000 begins with
// the unit 0xD800 and would sort before U+FF5E, although its code point is greater.
bool qel_plain_utf16_order(const QelDescStr& a, const QelDescStr& b, int32_t& order) {
  if (a.get_encoding() != QelEncoding::utf16 || b.get_encoding() != QelEncoding::utf16) return false;
  const auto* p = reinterpret_cast<const char16_t*>(a.get_data());
  const auto* q = reinterpret_cast<const char16_t*>(b.get_data());
  const size_t m = a.byte_length() / 2, n = b.byte_length() / 2;
  const auto surrogate = [](char16_t unit) { return unit >= 0xD800 && unit < 0xE000; };
  size_t i = 0;
  for (; i < m && i < n && p[i] == q[i]; ++i)
    if (surrogate(p[i])) return false;
  // The rest of both names is scanned even when unit i already settles the order, because the
  // answer is promised only for names free of surrogates.
  for (size_t j = i; j < m; ++j)
    if (surrogate(p[j])) return false;
  for (size_t j = i; j < n; ++j)
    if (surrogate(q[j])) return false;
  // The first differing unit decides; if one name ran out, the shorter goes first. For "ab" and
  // "abc" i stops at 2 and the order is -1.
  order = i < m && i < n ? (p[i] < q[i] ? -1 : 1) : (m < n ? -1 : m > n ? 1 : 0);
  return true;
}

CQELFileName& CQELFileName::operator=(const QelDescStr& path) {
  m_path = path;
  reset_positions();
  return *this;
}

// Empty text is known to have neither position, so both are stored as absent rather than left to
// be computed.
void CQELFileName::clear() {
  m_path.release();
  m_last_separator = kNone;
  m_extension_dot = kNone;
}

int32_t CQELFileName::to_native_encoding() {
  // Strict: a path with a character replaced would name another file.
  int32_t code = m_path.convert(QelEncoding::utf16, 1);
  if (qel_is_error(code)) return code;
  // Tagged by hand so that success means UTF-16 for an empty path too.
  if (m_path.is_empty()) m_path.set_encoding(QelEncoding::utf16);
  // The cached indexes counted units of the old encoding. In UTF-8 "é/a" has its separator at 2,
  // in UTF-16 at 1.
  reset_positions();
  return 0;
}

void CQELFileName::to_native_separators() {
  // "/" is the native separator: there is nothing to replace.
}

void CQELFileName::ensure_last_separator() const {
  if (m_last_separator != kNotComputed) return;
  // Wide text in the machine's order, read unit by unit from its end: "/"
  // is one unit and never part of a surrogate pair. The units need not be
  // aligned (a caller's attached bytes); text that ends inside a unit goes
  // the general way.
  // A "/" unit holds the byte 0x2F whatever the byte order, so the bytes
  // are searched for it from the end (most names hold none) and each unit
  // that holds one is tested whole.
  const auto last_in = [this](auto unit) {
    constexpr size_t kUnit = sizeof(unit);
    const uint8_t* const bytes = m_path.get_data();
    // The number of bytes still to search, cut down to whole units at the start.
    size_t left = m_path.byte_length() / kUnit * kUnit;
    while (left > 0) {
      const void* found = memrchr(bytes, static_cast<int>(kSeparator), left);
      if (!found) break;
      const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes);
      const size_t index = at / kUnit;
      std::memcpy(&unit, bytes + index * kUnit, kUnit);
      if (unit == kSeparator) return static_cast<int32_t>(index);
      // A 0x2F byte inside another character is passed over and the search goes on below it.
      // U+2F00 in little-endian order is 00 2F: the hit at byte 1 belongs to unit 0, which is not
      // "/", so one byte is left to search.
      left = at;
    }
    return kNone;
  };
  const uint32_t encoding = m_path.get_encoding();
  if (encoding == QelEncoding::utf16 && m_path.get_data() && m_path.byte_length() % 2 == 0) {
    m_last_separator = last_in(char16_t());
    return;
  }
  if (encoding == QelEncoding::utf32 && m_path.get_data() && m_path.byte_length() % 4 == 0) {
    m_last_separator = last_in(char32_t());
    return;
  }
  int64_t index;
  m_last_separator = m_path.rfind_char(kSeparator, &index) ? static_cast<int32_t>(index) : kNone;
}

void CQELFileName::compute_positions() const {
  ensure_last_separator();
  if (m_extension_dot != kNotComputed) return;
  int64_t index;
  // A dot before the last separator belongs to a folder: in "a.b/c" the dot at 1 lies before the
  // separator at 3, so there is no extension. For ".profile" the dot at 0 is after -1 and counts.
  if (m_path.rfind_char('.', &index) && index > m_last_separator) {
    m_extension_dot = static_cast<int32_t>(index);
  } else {
    m_extension_dot = kNone;
  }
}

int32_t CQELFileName::extension_dot() const {
  compute_positions();
  return m_extension_dot;
}

// Without the separator, "/a" and "a" both give empty text; with it, "/a" gives "/".
QelDescStr CQELFileName::get_directory(bool with_separator) const {
  int32_t sep = last_separator();
  if (sep < 0) return empty_like(m_path);
  return mid(m_path, 0, sep + (with_separator ? 1 : 0));
}

QelDescStr CQELFileName::get_name(bool with_extension) const {
  compute_positions();
  // With no separator the cached -1 makes this 0, and the whole path is the name. An extension dot
  // lies after the separator, so end cannot fall before start.
  int64_t start = m_last_separator + 1;
  int64_t end = (!with_extension && m_extension_dot >= 0) ? m_extension_dot : m_path.length();
  return mid(m_path, start, end - start);
}

QelDescStr CQELFileName::get_extension(bool with_dot) const {
  int32_t dot = extension_dot();
  if (dot < 0) return empty_like(m_path);
  int64_t start = dot + (with_dot ? 0 : 1);
  return mid(m_path, start, m_path.length() - start);
}

QelDescStr CQELFileName::get_full_extension(bool with_dot) const {
  if (extension_dot() < 0) return empty_like(m_path);
  int64_t index;
  // Starting at the second character skips a leading dot: ".profile" has no full extension, though
  // get_extension returns it whole. In "a/x.tar.gz" the separator is at 1, the search starts at 3
  // and the result is ".tar.gz". The separator is already cached here by extension_dot().
  if (!m_path.find_char('.', &index, m_last_separator + 2)) return empty_like(m_path);
  int64_t start = index + (with_dot ? 0 : 1);
  return mid(m_path, start, m_path.length() - start);
}

// Cuts from the front first, then from the back. For "a/b/c/d" with k = 1 and n = 1, start becomes
// 2 and end becomes 5, giving "b/c". A leading "/" has an empty component before it, which counts
// as one of the k.
QelDescStr CQELFileName::get_components(int32_t k, int32_t n) const {
  int64_t start = 0;
  for (int32_t i = 0; i < k; ++i) {
    int64_t next;
    if (!find_next_separator(start, next)) return empty_like(m_path);
    start = next;
  }
  int64_t end = m_path.length();
  for (int32_t i = 0; i < n; ++i) {
    int64_t index;
    // The search is bounded by start, so the components dropped at the end cannot reach into those
    // dropped at the front. Running out of separators means nothing is left.
    if (end <= start || !m_path.rfind_char(kSeparator, &index, end, start)) return empty_like(m_path);
    end = index;
  }
  return mid(m_path, start, end - start);
}

// start should be the beginning of a component, such as 0 or an index from find_next_separator.
// The last component comes without a separator even when one is asked for.
QelDescStr CQELFileName::component_at(int64_t start, bool with_separator) const {
  int64_t index;
  if (!m_path.find_char(kSeparator, &index, start)) return mid(m_path, start, m_path.length() - start);
  return mid(m_path, start, index - start + (with_separator ? 1 : 0));
}

QelDescStr CQELFileName::without_first_component() const {
  int64_t index;
  // A single component is returned whole, not as empty text: "a" stays "a", while "a/b" gives "b".
  if (!m_path.find_char(kSeparator, &index)) return m_path;
  return mid(m_path, index + 1, m_path.length() - index - 1);
}

QelDescStr CQELFileName::left(int64_t n) const { return mid(m_path, 0, n); }

// The result is where the next component starts and can be fed back as from. For "a/" it equals
// the length of the path. On false, index is left alone.
bool CQELFileName::find_next_separator(int64_t from, int64_t& index) const {
  int64_t found;
  if (!m_path.find_char(kSeparator, &found, from)) return false;
  index = found + 1;
  return true;
}

// Empty components count, so "/a" and "a/" both have 2.
int32_t CQELFileName::count_components() const {
  if (m_path.is_empty()) return 0;
  return 1 + static_cast<int32_t>(m_path.count_char(kSeparator));
}

// The root consists of the separator alone, so without the separator its length is 0 for absolute
// paths too.
int64_t CQELFileName::get_slash_root_length(bool with_separator) const {
  int64_t units;
  return with_separator && !m_path.is_empty() && m_path.get_code_point(0, &units) == kSeparator ? 1 : 0;
}

int64_t CQELFileName::get_root_length(bool with_separator) const { return get_slash_root_length(with_separator); }

int64_t CQELFileName::get_url_root_length() const {
  int64_t index;
  if (m_path.find(QEL_STR(u"://"), &index)) {
    int64_t slash;
    if (m_path.find_char('/', &slash, index + 3)) return slash + 1;
    return m_path.length();
  }
  return get_slash_root_length(true);
}

// The component is taken as it is: "a" with "/b" becomes "a//b". Use normalize to resolve dots or
// doubled separators.
bool CQELFileName::append_component(const QelDescStr& component, uint32_t separator) {
  if (component.is_empty()) return true;
  if (separator == 0) separator = kSeparator;
  QelDescStr result = m_path;
  // An empty path without an encoding takes that of the component, so there is a definite encoding
  // to append in.
  if (result.is_empty() && result.get_encoding() == QelEncoding::unspecified) {
    result.set_encoding(component.get_encoding());
  }
  if (!result.reserve_more(component.length() + 1, result.get_encoding())) return false;
  if (!result.is_empty()) {
    int64_t index;
    bool ends_with_separator = result.rfind_char(kSeparator, &index) && index == result.length() - 1;
    // With another separator requested, a path that already ends in "/" counts as ended too, so
    // the two are not put side by side.
    if (!ends_with_separator && separator != kSeparator) {
      ends_with_separator = result.rfind_char(separator, &index) && index == result.length() - 1;
    }
    if (!ends_with_separator && !result.append_code_point(separator, QelEncoding::utf16)) return false;
  }
  if (!result.append_converted_units(component, 0, -1)) return false;
  m_path = result;
  reset_positions();
  return true;
}

QelDescStr CQELFileName::without_trailing_separator(int64_t root_length) const {
  if (root_length < 0) root_length = get_root_length(true);
  const int64_t n = m_path.length();
  int32_t sep = last_separator();
  // Removes one separator only, so "a//" becomes "a/". For "/" the separator is at 0, below the
  // root length of 1, and stays.
  if (n > 0 && sep == n - 1 && sep >= root_length) return mid(m_path, 0, n - 1);
  return m_path;
}

// The other methods still look for "/" alone, so once "a/b" has become "a\b" it reads as a single
// component.
bool CQELFileName::set_separators(uint32_t code_point) {
  if (code_point == kSeparator) return true;
  int64_t index;
  if (!m_path.find_char(kSeparator, &index)) return true;
  QelDescStr result = empty_like(m_path);
  int64_t start = 0;
  do {
    if (!result.append_units(m_path, start, index - start) || !result.append_code_point(code_point, QelEncoding::utf16))
      return false;
    start = index + 1;
  } while (m_path.find_char(kSeparator, &index, start));
  // What follows the last separator; empty when the path ended in one.
  if (!result.append_units(m_path, start, m_path.length() - start)) return false;
  m_path = result;
  reset_positions();
  return true;
}

// Tries two shortcuts, for plain names and for a single "..", before the general way of splitting,
// resolving and joining. A shortcut may be taken only where it gives the same text as the general
// way, so a change to the joining below must be matched in both.
bool CQELFileName::normalize(const QelDescStr& relative, int64_t root_length, uint32_t separator,
                             bool allow_climbing) {
  if (root_length < 0) root_length = get_root_length(true);
  // Keeps the length of the part after the root from going negative when a caller passes a longer
  // root.
  if (root_length > m_path.length()) root_length = m_path.length();
  if (separator == 0) separator = kSeparator;
  const QelDescStr root = mid(m_path, 0, root_length);
  if (separator == kSeparator && !relative.is_empty() && !m_path.is_empty() && is_joined_form(relative, 0)) {
    // Plain names (a folder's child, a descendant's relative path) onto a
    // path already in joined form: the same text, without splitting and
    // joining.
    // Both in UTF-16 of whole units (each folder's URL made from its
    // parent's): the units are read and appended as they are.
    const bool wide = m_path.get_encoding() == QelEncoding::utf16 && relative.get_encoding() == QelEncoding::utf16 &&
                      m_path.byte_length() % 2 == 0 && relative.byte_length() % 2 == 0;
    int64_t units = 0;
    // The general way puts a separator after a non-empty root that lacks one: root "x:" in "x:a"
    // yields "x:/a". Keeping the path's text would miss it, so such roots are not handled here.
    bool root_ends_in_separator = root.is_empty();
    if (!root_ends_in_separator && wide) {
      char16_t last;
      std::memcpy(&last, root.get_data() + root.byte_length() - 2, 2);
      root_ends_in_separator = last == kSeparator;
    } else if (!root_ends_in_separator) {
      root_ends_in_separator = root.get_code_point(root.length() - 1, &units) == kSeparator;
    }
    if (root_ends_in_separator && is_joined_form(m_path, root_length)) {
      QelDescStr result = m_path;
      // Room for the joined text at once (the shared text is copied once,
      // not again as it grows); a name in another encoding grows it as it
      // is converted.
      if (relative.get_encoding() == result.get_encoding() &&
          !result.ensure_capacity(uint64_t(result.byte_length()) + 4 + relative.byte_length())) {
        return false;
      }
      if (wide) {
        const char16_t unit = static_cast<char16_t>(separator);
        // A path that is just its root already ends in the separator: "/" and "a" give "/a",
        // whereas "/x" and "a" need one between them.
        if (root_length < m_path.length() && !result.append_raw(&unit, 2, QelEncoding::utf16)) return false;
        if (!result.append_raw(relative.get_data(), relative.byte_length(), QelEncoding::utf16)) return false;
      } else {
        if (root_length < m_path.length() && !result.append_code_point(separator, QelEncoding::utf16)) return false;
        if (!result.append_converted_units(relative, 0, -1)) return false;
      }
      m_path = result;
      reset_positions();
      return true;
    }
  }
  if (separator == kSeparator && root_length < m_path.length() && is_dot_dot(relative)) {
    // One level up from a path in joined form (a parent asked of a deep
    // path, once per level of a walk up): its text before its last
    // separator, or its root for a single component.
    int64_t units = 0;
    const bool root_ends_in_separator =
        root.is_empty() || root.get_code_point(root.length() - 1, &units) == kSeparator;
    // Joined form also rules out a last component "..", which must not be cancelled by another
    // one.
    if (root_ends_in_separator && is_joined_form(m_path, root_length)) {
      const int64_t cut = last_separator();
      // For "/a/b" the cut at 2 is past the root length of 1 and gives "/a". For "/a" the cut at 0
      // is inside the root, so the root "/" remains.
      QelDescStr result = cut >= root_length ? mid(m_path, 0, cut) : root;
      if (result.is_empty()) result.set_encoding(m_path.get_encoding());
      m_path = result;
      reset_positions();
      return true;
    }
  }
  std::vector<QelDescStr> pieces;
  split_components(mid(m_path, root_length, m_path.length() - root_length), pieces);
  // Both texts feed one list, so ".." in the relative path can remove components of this one. A
  // leading "/" there is merely an empty piece and is dropped: "/a" with "/b" gives "/a/b".
  split_components(relative, pieces);
  std::vector<QelDescStr> kept;
  for (const QelDescStr& piece : pieces) {
    if (piece.is_empty() || is_dot(piece)) continue;
    if (is_dot_dot(piece)) {
      // A kept ".." is not a folder that can be undone, so further ones pile up. With climbing
      // allowed, "a" and "../../b" drop "a", keep one ".." and give "../b".
      if (!kept.empty() && !is_dot_dot(kept.back())) {
        kept.pop_back();
      } else if (allow_climbing) {
        kept.push_back(piece);
      } else {
        return false;
      }
      continue;
    }
    kept.push_back(piece);
  }
  QelDescStr result;
  result.set_encoding(!m_path.is_empty() || m_path.get_encoding() != QelEncoding::unspecified
                          ? m_path.get_encoding()
                          : relative.get_encoding());
  // With everything cancelled the root stays as written, its separator included: "/a/b" with
  // "../.." gives "/".
  if (kept.empty()) {
    if (!result.append_units(root, 0, -1)) return false;
  } else {
    // The root without its separator, then the components joined.
    int64_t units;
    int64_t core = root.length();
    // The root's own separator is taken off here and put back by the loop, so it too becomes the
    // requested one.
    if (core > 0 && root.get_code_point(core - 1, &units) == kSeparator) --core;
    if (!result.append_units(root, 0, core)) return false;
    for (size_t i = 0; i < kept.size(); ++i) {
      if ((i > 0 || !root.is_empty()) && !result.append_code_point(separator, QelEncoding::utf16)) return false;
      if (!result.append_converted_units(kept[i], 0, -1)) return false;
    }
  }
  m_path = result;
  reset_positions();
  return true;
}

// Walks both texts by code point and remembers the last place where both stood at a separator.
// "/a/bc" and "/a/bd" differ at 4, after the separator at 2, so the common part is "/a". Paths
// that share only the leading "/" give 0, because the separator itself is not counted.
int64_t CQELFileName::CommonPart(const CQELFileName& other, int32_t case_mode, int64_t* other_length) const {
  if (other_length) *other_length = 0;
  if (m_path.is_empty() || other.m_path.is_empty()) return 0;
  if (!QelMbcsTool::are_compatible(m_path.get_encoding(), other.m_path.get_encoding())) {
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"in CQELFileName::CommonPart, cannot compute common part of strings with incompatible encoding");
  }
  case_mode = path_case_mode(case_mode);
  Walker a(m_path), b(other.m_path);
  // Kept apart because equal text can take different numbers of units in each path, through its
  // encoding or through case mapping.
  int64_t common_a = 0, common_b = 0;
  auto result = [&](int64_t in_this, int64_t in_other) {
    if (other_length) *other_length = in_other;
    return in_this;
  };
  while (!a.at_end() && !b.at_end()) {
    const uint32_t ca = a.get(), cb = b.get();
    if (qel_is_path_separator(ca) && qel_is_path_separator(cb)) {
      common_a = a.index();
      common_b = b.index();
    } else if (ca != cb && map_case(a.it.table, ca, case_mode) != map_case(b.it.table, cb, case_mode)) {
      return result(common_a, common_b);
    }
    a.next();
    b.next();
  }
  if (a.at_end() && b.at_end()) return result(m_path.length(), other.m_path.length());
  const Walker& longer = a.at_end() ? b : a;
  // One path ended; its last component is common only if the other has a separator there. "a/b"
  // matches 3 units of "a/b/c", but only 1 of "a/bc".
  if (qel_is_path_separator(longer.get())) return result(a.index(), b.index());
  return result(common_a, common_b);
}

int32_t CQELFileName::compare(const CQELFileName& other, int32_t case_mode, int32_t flags, int64_t* position) const {
  case_mode = path_case_mode(case_mode);
  int64_t other_common = 0;
  const int64_t common = CommonPart(other, case_mode, &other_common);
  if (position) *position = common;
  // With flags set, this path may go on after the other ends: "a/b/c" against "a/b" then gives 0.
  // With flags 0 both must be used up.
  if (other_common == other.m_path.length() && (flags != 0 || common == m_path.length())) return 0;
  QelDescStr rest_a = mid(m_path, common, m_path.length() - common);
  QelDescStr rest_b = mid(other.m_path, other_common, other.m_path.length() - other_common);
  int64_t units;
  int64_t skipped = 0;
  // When both rests begin with the separator it is skipped, so the order comes from the differing
  // components; skipped puts it back into the reported position.
  if (!rest_a.is_empty() && !rest_b.is_empty() && rest_a.get_code_point(0, &units) == kSeparator &&
      rest_b.get_code_point(0, &units) == kSeparator) {
    rest_a = mid(rest_a, 1, rest_a.length() - 1);
    rest_b = mid(rest_b, 1, rest_b.length() - 1);
    skipped = 1;
  }
  int64_t match = 0;
  int32_t order = rest_a.compare(rest_b, case_mode, flags != 0, &match);
  if (position) *position = common + skipped + match;
  return order;
}

// Narrows the first path by each further one, so the result has the spelling of the first. "/a/b",
// "/a/c" and "/a/b/d" give "/a". Incompatible encodings raise the error of CommonPart.
CQELFileName qel_common_path_of_list(const CQELList<QelDescStr>& paths, bool directories, int32_t case_mode) {
  auto it = paths.begin();
  if (it == paths.end()) return CQELFileName();
  auto pick = [directories](const QelDescStr& path) {
    CQELFileName name(path);
    // The folder comes without its separator, so an entry directly under "/" has an empty folder
    // and makes the whole result empty.
    return directories ? CQELFileName(name.get_directory(false)) : name;
  };
  CQELFileName common = pick(*it);
  // Once nothing is common, further paths cannot bring anything back and the loop stops.
  for (++it; it != paths.end() && !common.is_empty(); ++it) {
    CQELFileName next = pick(*it);
    int64_t length = common.CommonPart(next, case_mode);
    common = common.left(length);
  }
  return common;
}
