#include "foundation/text/qel_escape.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"
#include "platform/compiler_warnings.h"

namespace {

constexpr uint32_t kUtf16 = QelEncoding::utf16;

// A walk over the code points of a string, by unit index. A sequence that
// the end of the text cuts reads as one code point of its first unit.
class CodePoints {
 public:
  explicit CodePoints(const QelDescStr& s)
      : m_it(s.get_descriptor(), s.get_data()), m_end(s.byte_length()), m_unit(s.unit_size()) {
    read();
  }

  bool at_end() const { return m_it.offset >= m_end; }
  int64_t index() const { return static_cast<int64_t>(m_it.offset / m_unit); }
  uint32_t get() const { return m_code_point; }
  void next() {
    m_it.offset += m_length;
    read();
  }
  // The code point after this one, or -1.
  int64_t peek_next() const {
    CodePoints c = *this;
    c.next();
    return c.at_end() ? -1 : static_cast<int64_t>(c.get());
  }
  const QelMbcsTable* table() const { return m_it.table; }

 private:
  void read() {
    m_length = 0;
    m_code_point = at_end() ? 0 : m_it.bounded_at(m_end, m_length);
  }
  QelMbcsTool::CPIterator m_it;
  uint64_t m_end;
  uint32_t m_unit;
  uint32_t m_code_point = 0;
  uint32_t m_length = 0;
};

[[noreturn]] void out_of_memory() { QelError::raise(QEL_ERR_NO_MEMORY); }

// An empty string in the encoding of text.
QelDescStr empty_like(const QelDescStr& text) {
  QelDescStr out;
  out.set_encoding(text.get_encoding());
  return out;
}

[[nodiscard]] bool append_ascii(QelDescStr& out, const std::string& text) {
  return out.append_converted(text.data(), static_cast<int64_t>(text.size()), QelEncoding::us_ascii);
}

bool is_ascii_digit(uint32_t c) { return c >= '0' && c <= '9'; }

uint32_t map_case(const QelMbcsTable* table, uint32_t c, int32_t case_mode) {
  if (case_mode == 1) return table->properties->to_lower(c);
  if (case_mode == 2) return table->properties->to_search_key(c);
  return c;
}

}  // namespace

// --- URL escapes -----------------------------------------------------------------------

QelDescStr qel_url_escape(const QelDescStr& text, bool escape_spaces, bool escape_non_ascii, bool escape_slashes) {
  if (text.is_empty()) return text;
  QelDescStr utf8 = text.get_encoding() == QelEncoding::utf8 ? text : text.get_converted(QelEncoding::utf8, 1);
  const uint8_t* p = utf8.get_data();
  const size_t n = utf8.byte_length();
  static const char kDigits[] = "0123456789abcdef";
  std::u16string out;
  out.reserve(n);
  auto escape_byte = [&](uint8_t b) {
    out.push_back(u'%');
    out.push_back(static_cast<char16_t>(kDigits[b >> 4]));
    out.push_back(static_cast<char16_t>(kDigits[b & 15]));
  };
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b >= 0x80) {
      // A character from U+0080 stays whole (as itself, not as its bytes), or
      // each of its bytes is escaped. A byte that starts no valid sequence is
      // always escaped: it stands for nothing that could stay, and the
      // characters after it keep their own rules.
      QelMbcsTool::CPIterator it(utf8.get_descriptor(), p, i);
      const size_t len = it.safe_next(n) >= 0 ? static_cast<size_t>(it.offset - i) : 0;
      if (len == 0) {
        escape_byte(b);
        ++i;
        continue;
      }
      if (escape_non_ascii) {
        for (size_t k = 0; k < len; ++k) escape_byte(p[i + k]);
      } else {
        QelDescStr piece;
        piece.share_bytes(utf8, static_cast<int64_t>(i), static_cast<int64_t>(len));
        piece.set_encoding(QelEncoding::utf8);
        QelDescStr wide = piece.get_converted(kUtf16, 0);
        out.append(reinterpret_cast<const char16_t*>(wide.get_data()), static_cast<size_t>(wide.length()));
      }
      i += len;
      continue;
    }
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '.' || b == '_' || b == '~' || b == '$' || b == '&' || b == ',' || b == ':' || b == '@' ||
                (b == ' ' && !escape_spaces) || ((b == '/' || b == '\\') && !escape_slashes);
    if (keep) {
      out.push_back(b);
    } else {
      escape_byte(b);
    }
    ++i;
  }
  return QelDescStr(out.data(), static_cast<int64_t>(out.size()), kUtf16);
}

// --- C escapes ----------------------------------------------------------------------------

bool qel_c_unescape(const QelDescStr& text, QelDescStr& out) {
  int64_t backslash;
  if (!text.find_char('\\', &backslash)) {
    out = text;
    return true;
  }
  const uint32_t encoding = text.get_encoding();
  QelDescStr result = empty_like(text);
  CodePoints it(text);
  int64_t run_start = 0;  // literal text not yet copied
  while (!it.at_end()) {
    if (it.get() != '\\') {
      it.next();
      continue;
    }
    if (!result.append_converted_units(text, run_start, it.index() - run_start)) return false;
    it.next();
    if (it.at_end()) return false;  // a trailing backslash
    const int64_t c_index = it.index();
    const uint32_t c = it.get();
    it.next();
    bool ok = true;
    if (c >= '0' && c <= '7') {
      // At most three octal digits, as in C.
      uint32_t value = c - '0';
      for (int digits = 1; digits < 3 && !it.at_end() && qel_is_octal_digit(it.get()); ++digits) {
        value = value * 8 + (it.get() - '0');
        it.next();
      }
      if (text.unit_size() == 1 && result.get_encoding() == encoding) {
        uint8_t byte = static_cast<uint8_t>(value);
        ok = result.append_raw(&byte, 1, encoding);
      } else {
        ok = result.append_code_point(value, result.get_encoding());
      }
    } else if (c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == 'v') {
      uint32_t value = c == 'b' ? 8 : c == 'f' ? 12 : c == 'n' ? 10 : c == 'r' ? 13 : c == 't' ? 9 : 11;
      ok = result.append_code_point(value, QelEncoding::us_ascii);
    } else if (c == 'x' || c == 'u') {
      const int want = c == 'x' ? 2 : 4;
      CodePoints look = it;
      uint32_t value = 0;
      int got = 0;
      for (; got < want && !look.at_end(); ++got, look.next()) {
        int v = qel_hex_value(look.get());
        if (v < 0) break;
        value = value * 16 + static_cast<uint32_t>(v);
      }
      if (got != want) {
        // Not an escape: the letter stands for itself.
        ok = result.append_converted_units(text, c_index, it.index() - c_index);
      } else {
        it = look;
        if (c == 'x') {
          ok = result.append_code_point(value, encoding);
        } else {
          if (result.get_encoding() != kUtf16) {
            if (result.is_empty()) {
              result.set_encoding(kUtf16);
            } else if (result.convert(kUtf16, 1) >= QEL_ERR_FIRST) {
              return false;
            }
          }
          ok = result.append_code_point(value, kUtf16);
        }
      }
    } else {
      // '"', ''', '\' and any other character: itself.
      ok = result.append_converted_units(text, c_index, it.index() - c_index);
    }
    if (!ok) return false;
    run_start = it.index();
  }
  if (!result.append_converted_units(text, run_start, text.length() - run_start)) return false;
  out = result;
  return true;
}

// GCC 12 takes the assignment of "0" to the empty digits for a copy of 2^63
// bytes or more.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
bool qel_c_escape(const QelDescStr& text, QelDescStr& out, const QelCEscapeOptions& options) {
  const uint32_t encoding = text.get_encoding();
  // Unit-size-1 encodings with characters of several bytes (UTF-8, double-
  // byte code pages): an octal escape stands for one byte there.
  const bool byte_octal = text.unit_size() == 1 && QelMbcsTool::get_encoding_kind(encoding) != QelEncodingKind::single_byte &&
                          encoding != QelEncoding::us_ascii;
  QelDescStr result = empty_like(text);
  // Most texts that need escaping have few escapes; an escape takes two to
  // six units, and the result grows by half again beyond this.
  if (!result.reserve(text.length() * 2 + 8, encoding)) out_of_memory();
  static const char kHex[] = "0123456789ABCDEF";
  CodePoints it(text);
  auto append = [&](const std::string& s) {
    if (!append_ascii(result, s)) out_of_memory();
  };
  while (!it.at_end()) {
    const int64_t index = it.index();
    const uint32_t c = it.get();
    const int64_t next = it.peek_next();
    it.next();
    const int64_t units = it.index() - index;
    const bool quote_char = c == '"' || c == '\'' || c == '\\';
    // Hexadecimal escapes have a fixed width, so a hexadecimal digit after
    // one is copied like any other character.
    if (c >= 32 && c <= 127 && !quote_char) {
      if (!result.append_units(text, index, units)) out_of_memory();
      continue;
    }
    if (quote_char && options.quotes) {
      append(std::string("\\") + static_cast<char>(c));
      continue;
    }
    if (c >= 8 && c <= 13 && options.letters) {
      append(std::string("\\") + "btnvfr"[c - 8]);
      continue;
    }
    // In UTF-8 and double-byte text an octal escape stands for one byte: a
    // character from U+0080 is written as its bytes, unless a hexadecimal
    // escape can carry it (the bytes would no longer read as that
    // character once a \u has turned the result into UTF-16).
    // A byte from 0x80 read alone (no sequence, or one the end cuts) can
    // only be written back as that byte.
    const bool lone_byte = byte_octal && c >= 0x80 && units == 1;
    if (c < 256 && options.octal && !(byte_octal && c >= 0x80 && options.hex && !lone_byte)) {
      if (byte_octal && c >= 0x80) {
        // Each byte of the character, as three digits.
        const uint8_t* bytes = text.get_data() + index;
        for (int64_t k = 0; k < units; ++k) {
          char escape[5] = {'\\', static_cast<char>('0' + (bytes[k] >> 6)), static_cast<char>('0' + ((bytes[k] >> 3) & 7)),
                            static_cast<char>('0' + (bytes[k] & 7)), 0};
          append(escape);
        }
      } else {
        std::string digits;
        for (uint32_t v = c; v; v >>= 3) digits.insert(digits.begin(), static_cast<char>('0' + (v & 7)));
        if (digits.empty()) digits = "0";
        if (next >= 0 && qel_is_octal_digit(static_cast<uint32_t>(next))) digits.insert(0, 3 - digits.size(), '0');
        append("\\" + digits);
      }
      continue;
    }
    if (options.hex) {
      // Fixed widths, as qel_c_unescape reads them: \xHH below U+0100,
      // \uHHHH above, a surrogate pair from U+10000.
      auto hex4 = [&](uint32_t v) {
        return std::string("\\u") + kHex[(v >> 12) & 15] + kHex[(v >> 8) & 15] + kHex[(v >> 4) & 15] + kHex[v & 15];
      };
      if (c <= 0xFF) {
        append(std::string("\\x") + kHex[c >> 4] + kHex[c & 15]);
      } else if (c <= 0xFFFF) {
        append(hex4(c));
      } else {
        uint32_t v = c - 0x10000;
        append(hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF)));
      }
      continue;
    }
    return false;
  }
  out = result;
  return true;
}
BIVANE_GCC12_FALSE_WARNING_END

// --- Repair, quoting and escape sets ------------------------------------------------------

void qel_replace_invalid_sequences(QelDescStr& out, const QelDescStr& text, const QelDescStr& replacement,
                                   uint32_t* count) {
  uint32_t places = 0;
  QelDescStr result = empty_like(text);
  QelDescStr piece;
  const uint32_t unit = text.unit_size();
  QelMbcsTool::CPIterator it(text.get_descriptor(), text.get_data());
  const uint64_t end = text.byte_length();
  uint64_t run_start = 0;
  QelDescStr converted;
  while (it.offset < end) {
    const uint64_t before = it.offset;
    if (it.safe_next(end) >= 0) continue;
    if (places == 0) {
      converted = replacement.get_encoding() == text.get_encoding()
                      ? replacement
                      : replacement.get_converted(text.get_encoding(), 1);
    }
    ++places;
    if (!result.append_units(text, static_cast<int64_t>(run_start / unit), static_cast<int64_t>((before - run_start) / unit)) ||
        !result.append_units(converted, 0, -1))
      out_of_memory();
    run_start = it.offset;
  }
  if (count) *count = places;
  if (places == 0) {
    out = text;
    return;
  }
  if (!result.append_units(text, static_cast<int64_t>(run_start / unit), static_cast<int64_t>((end - run_start) / unit)))
    out_of_memory();
  out = result;
}

QelDescStr qel_quote(const QelDescStr& text) {
  QelDescStr out = empty_like(text);
  if (!out.append_code_point('"', QelEncoding::us_ascii) || !out.append_converted_units(text, 0, -1) ||
      !out.append_code_point('"', QelEncoding::us_ascii))
    out_of_memory();
  return out;
}

QelDescStr qel_escape_set(const QelDescStr& text, const uint32_t* set, uint32_t set_size, const QelDescStr& escape) {
  QelDescStr out = empty_like(text);
  int64_t run_start = 0;
  int64_t index = 0, after = 0;
  while (text.find_first_of(set, set_size, &index, run_start, -1, &after)) {
    if (!out.append_units(text, run_start, index - run_start) || !out.append_converted_units(escape, 0, -1) ||
        !out.append_units(text, index, after - index))
      out_of_memory();
    run_start = after;
  }
  if (run_start == 0) return text;
  if (!out.append_units(text, run_start, text.length() - run_start)) out_of_memory();
  return out;
}

namespace {
const uint32_t kShortShellSet[] = {' ', '\\', '\''};
const uint32_t kShellSet[] = {' ', '\\', '\'', '#', ';', '$', '"', '`', '*', '?',
                              '(', ')', '{', '}', '[', ']', '<', '>', '|', '&'};
}  // namespace

QelDescStr qel_shell_escape_short(const QelDescStr& text) {
  return qel_escape_set(text, kShortShellSet, 3, QEL_STR(u"\\"));
}

QelDescStr qel_shell_escape(const QelDescStr& text) { return qel_escape_set(text, kShellSet, 20, QEL_STR(u"\\")); }

// --- Natural order -------------------------------------------------------------------------------

namespace {

// The digits of a run from a position: the value order of two runs, without
// any limit on their length.
std::string digit_run(const QelDescStr& s, int64_t from) {
  CodePoints it(s);
  while (!it.at_end() && it.index() < from) it.next();
  std::string digits;
  while (!it.at_end() && is_ascii_digit(it.get())) {
    digits.push_back(static_cast<char>(it.get()));
    it.next();
  }
  return digits;
}

int compare_values(std::string a, std::string b) {
  a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
  b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int qel_natural_compare(const QelNaturalComparator& comparator, const QelDescStr& a, const QelDescStr& b,
                        int32_t case_mode, bool prefix, int64_t* match_length) {
  case_mode = qel_resolve_case_mode(case_mode);
  if (match_length) *match_length = 0;
  if (!a.is_empty() && !b.is_empty() && !QelMbcsTool::are_compatible(a.get_encoding(), b.get_encoding())) {
    if (match_length && !QelMbcsTool::is_unicode(a.get_encoding())) {
      throw QelError(QEL_ERR_INCONSISTENT,
                     u"use of match_length is not compatible with use of on-the-fly encoding conversion of first "
                     u"string");
    }
    // Only a text outside Unicode is converted, so that a match length stays
    // in the units of the first text.
    QelDescStr wa = QelMbcsTool::is_unicode(a.get_encoding()) ? a : a.get_converted(kUtf16, 1);
    QelDescStr wb = QelMbcsTool::is_unicode(b.get_encoding()) ? b : b.get_converted(kUtf16, 1);
    return qel_natural_compare(comparator, wa, wb, case_mode, prefix, match_length);
  }
  if (a.is_empty() || b.is_empty()) return a.compare(b, case_mode, prefix, match_length);
  CodePoints ia(a), ib(b);
  bool previous_digit = false;
  int64_t run_a = 0, run_b = 0;  // where the current run of digits starts
  while (!ia.at_end() && !ib.at_end()) {
    const uint32_t ca = ia.get(), cb = ib.get();
    uint32_t ma = ca, mb = cb;
    if (ca != cb) {
      ma = map_case(ia.table(), ca, case_mode);
      mb = map_case(ib.table(), cb, case_mode);
    }
    if (ma == mb) {
      const bool digit = is_ascii_digit(ca);
      if (digit && !previous_digit) run_a = ia.index(), run_b = ib.index();
      previous_digit = digit;
      ia.next();
      ib.next();
      continue;
    }
    if (match_length) *match_length = ia.index();
    if (comparator.options & QelNaturalComparator::kNumeric) {
      const bool da = is_ascii_digit(ca), db = is_ascii_digit(cb);
      if ((da || db) && (previous_digit || (da && db))) {
        // The numbers start where the run of digits starts.
        int64_t from_a = previous_digit ? run_a : ia.index();
        int64_t from_b = previous_digit ? run_b : ib.index();
        int order = compare_values(digit_run(a, from_a), digit_run(b, from_b));
        if (order != 0) return order;
      }
    }
    return ma > mb ? 1 : -1;
  }
  if (match_length) *match_length = ia.index();
  if (!ib.at_end()) return -1;
  if (ia.at_end()) return 0;
  return prefix ? 0 : 1;
}

int QelNaturalComparator::operator()(const QelDescStr& a, const QelDescStr& b) const {
  return qel_natural_compare(*this, a, b, case_mode, prefix);
}

// --- Numbers or texts ------------------------------------------------------------------------------

namespace {

int signed_order(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

std::atomic<QelNumberComparison> g_number_comparison{&signed_order};

}  // namespace

QelNumberComparison qel_set_number_comparison(QelNumberComparison comparison) {
  return g_number_comparison.exchange(comparison ? comparison : &signed_order);
}

int qel_numeric_or_text_compare(const QelDescStr& a, const QelDescStr& b) {
  int64_t va = 0, vb = 0;
  const bool na = a.to_int64(10, &va), nb = b.to_int64(10, &vb);
  if (na && nb) return g_number_comparison.load()(va, vb);
  if (na) return -1;
  if (nb) return 1;
  return a.compare(b, 0);
}

// --- Numbered names ------------------------------------------------------------------------------------

void qel_numbered_name(QelDescStr& result, const CQELList<QelDescStr>& taken, const QelDescStr& prefix,
                       const QelDescStr& suffix, bool use_maximum, int32_t case_mode, int32_t* number) {
  std::vector<bool> used;
  if (!use_maximum) {
    try {
      used.assign(taken.count() + 1, false);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
  bool found = false;
  int64_t largest = 0;
  for (const QelDescStr& name : taken) {
    int64_t prefix_units = 0;
    if (name.compare(prefix, case_mode, true, &prefix_units) != 0) continue;
    if (!name.ends_with(suffix, 0)) continue;
    // The suffix's length in the name's own units.
    int64_t suffix_units = suffix.length();
    if (!suffix.is_empty() && !QelMbcsTool::can_relabel(suffix.get_encoding(), name.get_encoding())) {
      suffix_units = suffix.get_converted(name.get_encoding(), 1).length();
    }
    const int64_t middle = name.length() - prefix_units - suffix_units;
    if (middle < 0) continue;
    QelDescStr digits;
    digits.assign_mid(name, prefix_units, middle);
    int32_t n = 0;
    if (!digits.to_int32(10, &n)) continue;
    if (!found || n > largest) largest = n;
    found = true;
    if (!use_maximum && n >= 0 && static_cast<uint64_t>(n) < used.size()) used[static_cast<size_t>(n)] = true;
  }
  int64_t n = 1;
  if (use_maximum) {
    if (found) n = largest + 1;
  } else {
    while (static_cast<uint64_t>(n) < used.size() && used[static_cast<size_t>(n)]) ++n;
  }
  QelDescStr value;
  value.set_encoding(QelEncoding::utf8);
  if (!value.append_int64(n, 10)) out_of_memory();
  const QelDescStr parameters[3] = {prefix, value, suffix};
  QelDescStr(qel_lit(u8"$0$1$2")).parameterize(result, parameters, 3);
  if (number) *number = static_cast<int32_t>(n);
}

void qel_free_name(QelDescStr& result, const CQELList<QelDescStr>& taken, const QelDescStr& name,
                   const QelDescStr& prefix, const QelDescStr& suffix, int32_t case_mode, int32_t* number) {
  for (const QelDescStr& t : taken) {
    if (t.compare(name, case_mode) == 0) {
      qel_numbered_name(result, taken, prefix, suffix, false, case_mode, number);
      return;
    }
  }
  result = name;
  if (number) *number = -1;
}
