// Numbers in strings, joining and splitting lists of strings, replacing
// substrings and filling the $-placeholders of message patterns.
#include <cstring>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_type.h"
#include "foundation/core/qel_storage.h"

namespace {

// Value of a digit code point, 99 for anything else.
inline uint32_t digit_value(uint32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Upper and lower case letters have the same value, so "$b" and "$B" both mean index 11, and
// placeholders reach from 0 to 35.
inline bool is_param_char(uint32_t c) { return digit_value(c) < 36; }

// Walks the code points of a string by unit index.
struct CodePoints {
  const QelDescStr& s;
  int64_t length;
  // Keeps a reference and reads the length once, so the string must outlive the walk and keep its
  // length during it.
  explicit CodePoints(const QelDescStr& str) : s(str), length(str.length()) {}
  // The code point at index and the index after it; false at the end.
  bool next(int64_t& index, uint32_t& c) const {
    if (index >= length) return false;
    int64_t units = 0;
    c = s.get_code_point(index, &units);
    if (units <= 0) {  // a cut final code point: one unit that is no digit
      c = 0xFFFD;
      units = 1;
    }
    index += units;
    return true;
  }
};

// Digits of the whole string from start, in 64-bit arithmetic with overflow
// detection.
[[nodiscard]] bool parse_unsigned(const QelDescStr& s, int64_t start, uint32_t base, uint64_t* value) {
  CodePoints cps(s);
  if (start >= cps.length || base < 2 || base > 36) return false;
  uint64_t v = 0;
  uint32_t c;
  for (int64_t i = start; cps.next(i, c);) {
    uint32_t d = digit_value(c);
    if (d >= base) return false;
    // In base 16, "ff" gives 15 and then 15 * 16 + 15 = 255. A carry out of 64 bits in either
    // operation rejects the whole text, and *value keeps its old contents because it is written
    // only after the last digit.
    if (__builtin_mul_overflow(v, uint64_t(base), &v) || __builtin_add_overflow(v, uint64_t(d), &v)) return false;
  }
  *value = v;
  return true;
}

// Put in place of a placeholder whose index is not below the parameter count, so a mismatch shows
// up in the text and raises no error.
const char16_t kMissing[] = u"(missing parameter in QelDescStr::parameterize)";

}  // namespace

// ===========================================================================
// Numbers

bool QelDescStr::to_uint64(uint32_t base, uint64_t* value) const {
  uint64_t v;
  // One-byte units go to the raw parser, wider ones are decoded code point by code point. The
  // local v lets callers pass null just to test the text, and keeps their variable unchanged on
  // failure.
  bool ok = unit_size() == 1 ? raw_parse_uint64(base, &v) : parse_unsigned(*this, 0, base, &v);
  if (ok && value) *value = v;
  return ok;
}

bool QelDescStr::to_uint32(uint32_t base, uint32_t* value) const {
  uint64_t v;
  if (!to_uint64(base, &v) || v > UINT32_MAX) return false;
  if (value) *value = static_cast<uint32_t>(v);
  return true;
}

bool QelDescStr::to_int64(uint32_t base, int64_t* value) const {
  if (unit_size() == 1) return raw_parse_int64(base, value);
  int64_t units = 0;
  uint32_t first = get_code_point(0, &units);
  uint64_t magnitude = 0;
  bool negative = false;
  if (units > 0 && (first == '-' || first == '+')) {
    negative = first == '-';
    QelDescStr rest;
    rest.assign_right(*this, units);
    rest.trim_spaces(true, false);
    if (!parse_unsigned(rest, 0, base, &magnitude)) return false;
  } else if (!parse_unsigned(*this, 0, base, &magnitude)) {
    return false;
  }
  // Both signs share this limit on the magnitude, so neither the cast nor the negation below can
  // overflow.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  if (value) *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool QelDescStr::to_int32(uint32_t base, int32_t* value) const {
  int64_t v;
  if (!to_int64(base, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  if (value) *value = static_cast<int32_t>(v);
  return true;
}

// Accumulates in a double, so a long run of digits loses precision instead of failing. stop_index
// decides what a non-digit means: with it, "12x" in base 10 succeeds with 12 and index 2; without
// it the same text returns false, although *value has already received 12.
bool QelDescStr::parse_digits(uint32_t base, double* value, int64_t* stop_index) const {
  CodePoints cps(*this);
  double v = 0;
  uint32_t c;
  int64_t i = 0, at = 0;
  bool stopped = false;
  while (cps.next(i, c)) {
    uint32_t d = digit_value(c);
    if (d >= base) {
      stopped = true;
      break;
    }
    v = v * base + d;
    // next has already moved i past the character, so at trails one step behind and still names
    // the offending character when the loop stops.
    at = i;
  }
  if (value) *value = v;
  if (stopped) {
    if (!stop_index) return false;
    *stop_index = at;
    return true;
  }
  if (stop_index) *stop_index = cps.length;
  // An empty string also ends up here and fails, with the value and the stop index both 0.
  return cps.length > 0;
}

bool QelDescStr::append_uint64(uint64_t value, uint32_t base) {
  default_to_utf8();
  if (base < 2 || base > 36) return false;
  uint32_t us = unit_size();
  if (us == 1) return raw_append_uint64(value, base);
  QelDescStr digits;
  digits.set_encoding(QelEncoding::us_ascii);
  if (!digits.raw_append_uint64(value, base)) return false;
  // The digits as UTF-16 units, in the string's own order for unit size 2.
  char16_t units[64];
  // The 64 units above suffice for the longest case, base 2 with the top bit set.
  const uint8_t* p = digits.get_data();
  uint32_t n = digits.byte_length();
  bool swap = get_encoding() == QelEncoding::utf16_swapped;
  // The digits are ASCII, so swapping just moves the byte to the upper half: '5' is 0x35 and
  // becomes 0x3500.
  for (uint32_t i = 0; i < n; ++i) units[i] = swap ? static_cast<char16_t>(p[i] << 8) : p[i];
  if (us == 2) return append_raw(units, n * 2, get_encoding());
  return append_converted_units(QelDescStr(units, n), 0, -1);
}

bool QelDescStr::append_int64(int64_t value, uint32_t base) {
  if (value >= 0) return append_uint64(static_cast<uint64_t>(value), base);
  // Checked before the sign is written, so that a bad base does not leave a stray '-' in the
  // string.
  if (base < 2 || base > 36) return false;
  if (is_empty()) set_encoding(QelEncoding::utf16);
  if (!append_code_point('-', QelEncoding::utf16)) return false;
  // Unsigned subtraction yields the magnitude even for INT64_MIN, which has no positive int64_t
  // counterpart: 9223372036854775808.
  return append_uint64(0 - static_cast<uint64_t>(value), base);
}

// ===========================================================================
// Lists

void QelDescStr::join(QelDescStr& result, const CQELList<QelDescStr>& list, const QelDescStr& separator,
                      uint32_t encoding) {
  if (list.is_empty()) {
    result = QelDescStr();
    return;
  }
  // Without a requested encoding the first non-empty element decides, then the separator, then
  // UTF-16. Empty elements are passed over so that they do not impose theirs.
  if (encoding == QelEncoding::unspecified) {
    for (const QelDescStr& e : list)
      if (!e.is_empty()) {
        encoding = e.get_encoding();
        break;
      }
    if (encoding == QelEncoding::unspecified) encoding = separator.get_encoding();
    if (encoding == QelEncoding::unspecified) encoding = QelEncoding::utf16;
  }
  if (list.count() == 1 && list.head()->value.get_encoding() == encoding) {
    result = list.head()->value;
    return;
  }
  QelDescStr sep = separator;
  int32_t code = sep.convert(encoding, 1);
  if (qel_is_error(code)) QelError::raise(code);
  // Three elements of 4 units and a separator of 2 reserve 2 * 2 + 12 = 16 units. Elements are
  // measured before conversion, so the sum is exact only if converting keeps their lengths.
  int64_t total = sep.length() * (list.count() - 1);
  for (const QelDescStr& e : list) total += e.length();
  QelDescStr out;
  if (!out.reserve(total, encoding)) QelError::raise(QEL_ERR_NO_MEMORY);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!out.append_converted_units(*it, 0, -1))
      throw QelError(QEL_ERR_FAILED, u"in QelDescStr::join, while concatenating list element");
    // Compares nodes, not values, because an earlier element may equal the last one and still
    // needs a separator after it.
    if (it.node() != list.tail() && !out.append_converted_units(sep, 0, -1))
      throw QelError(QEL_ERR_FAILED, u"in QelDescStr::join, while concatenating separator");
  }
  // Building in out and moving at the end lets result be an element or the separator, and leaves
  // it untouched when an append fails.
  result = std::move(out);
}

void QelDescStr::split(CQELList<QelDescStr>& pieces, const QelDescStr& separator, int32_t case_mode) const {
  // Emptied before anything is checked or read: the list is empty even after the exception below,
  // and neither this string nor the separator may be one of its elements.
  pieces.clear();
  if (separator.is_empty())
    throw QelError(QEL_ERR_INCONSISTENT, u"in QelDescStr::split, trying to split with empty separator string");
  if (is_empty()) return;
  QelDescStr sep = separator;
  if (!QelMbcsTool::are_compatible(get_encoding(), sep.get_encoding())) {
    int32_t code = sep.convert(get_encoding(), 1);
    if (qel_is_error(code)) QelError::raise(code);
  }
  int64_t at = 0, found = 0, match = 0;
  QelDescStr piece;
  while (find(sep, &found, case_mode, at, -1, &match)) {
    piece.assign_range(*this, at, found);
    pieces.push_back(piece);
    at = found + (match > 0 ? match : 1);
  }
  // The rest is added even when empty, so n matches give n + 1 pieces: "a,,b," splits into "a",
  // "", "b" and "".
  piece.assign_right(*this, at);
  pieces.push_back(piece);
}

void QelDescStr::split_any(CQELList<QelDescStr>& pieces, const uint32_t* set, uint32_t set_size,
                           CQELList<QelDescStr>* separators) const {
  pieces.clear();
  if (separators) separators->clear();
  if (is_empty()) return;
  int64_t at = 0, found = 0, after = 0;
  QelDescStr piece;
  while (find_first_of(set, set_size, &found, at, -1, &after)) {
    piece.assign_range(*this, at, found);
    pieces.push_back(piece);
    // Separator k stands between pieces k and k + 1: "a,b;c" split at ',' and ';' gives three
    // pieces and two separators, enough to rebuild the text.
    if (separators) {
      piece.assign_range(*this, found, after);
      separators->push_back(piece);
    }
    at = after;
  }
  piece.assign_right(*this, at);
  pieces.push_back(piece);
}

bool QelDescStr::replace(const QelDescStr& needle, const QelDescStr& replacement, int32_t case_mode,
                         int64_t max_count, int64_t from, int64_t to) {
  if (needle.is_empty()) throw QelError(QEL_ERR_INVALID_PARAMETER, u"in QelDescStr::replace, searching empty string");
  if (is_empty() || max_count == 0) return true;
  case_mode = qel_resolve_case_mode(case_mode);
  uint32_t mine = get_encoding();
  if (QelMbcsTool::share_ascii_bytes(mine, needle.get_encoding()) && case_mode == 0 &&
      (replacement.is_empty() || QelMbcsTool::can_relabel(replacement.get_encoding(), mine))) {
    uint32_t us = unit_size();
    // from and to count units while raw_replace is given bytes, so unit 3 of a UTF-16 string
    // becomes byte 6.
    int64_t fb = from < 0 ? 0 : from * us, tb = to < 0 ? -1 : to * us;
    return raw_replace(needle.get_data(), needle.byte_length(), replacement.get_data(), replacement.byte_length(),
                       max_count, fb, tb, us) >= 0;
  }
  QelDescStr n = needle;
  if (!QelMbcsTool::are_compatible(mine, n.get_encoding()) && n.convert(mine, 0) >= QEL_ERR_FIRST) return false;
  CQELList<QelDescStr> pieces;
  // at is where the next kept piece begins, search where looking starts. They differ only before
  // the first match, so that text ahead of from stays in the first piece instead of being lost.
  int64_t at = 0, search = from < 0 ? 0 : from, found = 0, match = 0, matches = 0;
  QelDescStr piece;
  while ((max_count < 0 || matches < max_count) && find(n, &found, case_mode, search, to, &match)) {
    piece.assign_range(*this, at, found);
    pieces.push_back(piece);
    at = search = found + (match > 0 ? match : 1);
    ++matches;
  }
  if (!matches) return true;
  piece.assign_right(*this, at);
  pieces.push_back(piece);
  QelDescStr repl = replacement;
  if (repl.convert(mine, 1) >= QEL_ERR_FIRST) return false;
  QelDescStr joined;
  // Joining the kept pieces with the replacement as separator gives the result: for "-" to "+" in
  // "a-b-c" that is "a", "b" and "c" joined by "+". The string is assigned only afterwards, so a
  // failed conversion leaves it unchanged.
  join(joined, pieces, repl, QelEncoding::unspecified);
  if (joined.is_empty()) {
    // Everything was replaced by nothing: keep the encoding.
    joined.set_encoding_word(m_encoding);
  }
  *this = std::move(joined);
  return true;
}

bool QelDescStr::replace_raw(const void* needle, int64_t needle_length, uint32_t needle_encoding,
                             const void* replacement, int64_t replacement_length, uint32_t replacement_encoding,
                             int32_t case_mode, int64_t max_count, int64_t from, int64_t to) {
  return replace(attached(needle, needle_length, needle_encoding),
                 attached(replacement, replacement_length, replacement_encoding), case_mode, max_count, from, to);
}

// ===========================================================================
// Parameter substitution

namespace {

// Converts a piece to the target encoding; false on a failure code.
[[nodiscard]] int32_t to_target(QelDescStr& piece, uint32_t target) { return piece.convert(target, 1); }

}  // namespace

void QelDescStr::parameterize(QelDescStr& result, const QelDescStr* params, uint32_t count) const {
  if (QelMbcsTool::is_ebcdic(get_encoding()))
    throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"in QelDescStr::parameterize, EBCDIC not yet handled");
  uint32_t target = get_encoding();
  CQELList<QelDescStr> pieces;
  QelDescStr piece;
  // Adds a piece in the target encoding. A literal piece that cannot be
  // converted is a bare error; a parameter that cannot be makes UTF-8 the
  // target of every piece, and one that cannot be converted to UTF-8 either
  // fails with the text below.
  auto add = [&](QelDescStr& p, bool parameter) {
    int32_t code = to_target(p, target);
    if (qel_is_error(code)) {
      if (!parameter) QelError::raise(code);
      target = QelEncoding::utf8;
      // Pieces collected so far are still in the old target, so they are converted again to keep
      // the whole list in one encoding.
      for (QelDescStr& earlier : pieces) {
        code = to_target(earlier, target);
        if (qel_is_error(code)) throw QelError(code, u"in QelDescStr::parameterize(const QelDescStr*)");
      }
      code = to_target(p, target);
      if (qel_is_error(code)) throw QelError(code, u"in QelDescStr::parameterize(const QelDescStr*)");
    }
    pieces.push_back(p);
  };
  auto literal = [&](int64_t from, int64_t to) {
    if (to <= from) return;
    piece.assign_range(*this, from, to);
    add(piece, false);
  };
  CodePoints cps(*this);
  // run marks the start of literal text not yet added. With parameters "a" and "b", the pattern
  // "$1=$$" adds "b" and sets run to 2, then adds "=" and the second '$' and sets run to 5, giving
  // "b=$".
  int64_t run = 0, i = 0;
  uint32_t c;
  int64_t dollar = 0;
  // In UTF-16 the literal text up to the next '$' is passed over by units.
  const bool skip_by_units = get_encoding() == QelEncoding::utf16;
  for (;;) {
    if (skip_by_units && !find_char('$', &i, i)) break;
    dollar = i;
    if (!cps.next(i, c)) break;
    if (c != '$') continue;
    int64_t x_at = i;
    uint32_t x;
    if (!cps.next(i, x)) break;  // a final '$' stays literal text
    if (x == '$') {
      literal(run, dollar);
      piece.assign_range(*this, x_at, i);
      add(piece, false);
    } else if (is_param_char(x)) {
      literal(run, dollar);
      uint32_t index = digit_value(x);
      if (index < count) {
        piece = params[index];
      } else {
        piece = QelDescStr(qel_lit(kMissing));
      }
      add(piece, true);
    } else {
      // run stays where it is, so a later call of literal picks up both characters.
      continue;  // '$' and x stay literal text
    }
    run = i;
  }
  literal(run, cps.length);
  // result is written only here, so it may be the pattern itself or one of the parameters.
  join(result, pieces, QelDescStr(qel_lit("")), QelEncoding::unspecified);
}

void QelDescStr::parameterize_args(QelDescStr& result, uint32_t count, const QelDescStr& p0, const QelDescStr& p1,
                                   const QelDescStr& p2, const QelDescStr& p3, const QelDescStr& p4) const {
  if (count > 5) QelError::raise(QEL_ERR_INCONSISTENT);
  const QelDescStr params[5] = {p0, p1, p2, p3, p4};
  parameterize(result, params, count);
}

void QelDescStr::parameterize_array(QelDescStr& result, const IArrayConst<QelDescStr>& params) const {
  uint32_t n = params.count();
  // item(0) is asked for only when there is one. parameterize indexes from that pointer, so the
  // array must hold its items contiguously.
  parameterize(result, n ? params.item(0) : nullptr, n);
}

void QelDescStr::parameterize_list(QelDescStr& result, const CQELList<QelDescStr>& params) const {
  // One element serves as an array of length one without a copy; an empty list passes null with
  // count 0.
  if (params.count() <= 1) {
    parameterize(result, params.head() ? &params.head()->value : nullptr, params.count());
    return;
  }
  // List nodes are not adjacent in memory but parameterize indexes an array, so the elements are
  // copied into storage that lives until the call returns.
  FixedStorage<QelDescStr> copies;
  if (!copies.set_count(params.count())) throw QelError(QEL_ERR_NO_MEMORY, u"in QelDescStr::parameterize(CQELList)");
  uint32_t i = 0;
  for (const QelDescStr& p : params) *copies.item(i++) = p;
  parameterize(result, copies.data(), copies.count());
}
