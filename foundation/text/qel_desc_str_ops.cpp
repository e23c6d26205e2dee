// Text operations of QelDescStr: code points, comparison, search, appending
// and inserting across encodings, trimming, case mapping, conversion and the
// raw-byte layer under them.
//
// Strings are never widened to be read: characters are decoded with the
// iterator of each string's own encoding. Two strings whose encodings are not
// compatible are compared or searched after converting one side; when their
// bytes are interchangeable and no case folding is asked, the work runs on
// raw bytes.
//
// The class is the core's; its text operations live here, in the text layer,
// because they stand on the conversions and the Unicode tables.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <wx/string.h>

#include "foundation/text/qel_conversion.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_type.h"
#include "foundation/core/qel_translate.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_unicode.h"

namespace {

// Marked noreturn, so a caller may leave out a return or an else after it; the checks in pad and
// insertc rely on control never coming back.
[[noreturn]] void raise_text(int32_t code, const QelStrLiteral& text) { throw QelError(code, QelDescStr(text)); }

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16. Where this file allocates a buffer
// with it, the same figure goes to adopt_bytes as the capacity, so the two must stay in step.
inline uint64_t round_up8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// The bytes of a string with their descriptor.
struct Span {
  // The span owns nothing: it is good only while the string it was taken from keeps its buffer. n
  // and all offsets into p count bytes, while the public methods count units, so offsets are
  // multiplied by unit_size on the way in and divided by it on the way out.
  const QelMbcsTable* t;
  const uint8_t* p;
  uint64_t n;
};

Span span_of(const QelDescStr& s) { return {s.get_descriptor(), s.get_data(), s.byte_length()}; }

// The code point at byte offset off and its byte length, never reading past
// end. A code point cut by the end stands for its first unit.
uint32_t read_cp(const Span& s, uint64_t off, uint32_t& len) {
  // The decoding loops below advance by the len given here, so it must be at least 1 for them to
  // end.
  return QelMbcsTool::CPIterator(s.t, s.p, off).bounded_at(s.n, len);
}

// Whether the code point is, in this machine-order UTF-16 text of whole
// units, exactly the units equal to it: a code point of the basic plane
// that is no surrogate (a high surrogate pairs only with a low one, every
// other unit reads alone). Such a search compares units.
bool is_lone_utf16_unit(const Span& s, uint32_t code_point) {
  // U+0041 qualifies. U+1F600 takes two units and does not, nor does 0xD83D, which could be half
  // of a pair. With an odd byte count the last unit is cut, so such text is left to the decoding
  // loops.
  return s.t->encoding == QelEncoding::utf16 && s.n % 2 == 0 &&
         (code_point < 0xD800 || (code_point >= 0xE000 && code_point <= 0xFFFF));
}

// The k-th unit of machine-order UTF-16 text (the text need not be aligned).
uint32_t utf16_unit(const Span& s, uint64_t k) {
  // k counts units, not bytes: k = 3 reads bytes 6 and 7.
  uint16_t unit;
  std::memcpy(&unit, s.p + 2 * k, 2);
  return unit;
}

// Start of the code point that ends at off (> 0). Tolerant of malformed
// text: a byte or unit that belongs to no sequence is a code point by itself.
uint64_t step_back(const Span& s, uint64_t off) {
  const uint32_t us = s.t->unit_size;
  // A remainder shorter than one unit clamps to 0 instead of wrapping below zero.
  if (us == 4) return off >= 4 ? off - 4 : 0;
  if (us == 2) {
    if (off < 2) return 0;
    uint64_t k = off - 2;
    // The high byte tells a surrogate. It comes first in swapped text and second in machine order,
    // which this code takes to be little-endian.
    auto high_byte = [&](uint64_t pos) { return s.t->encoding == QelEncoding::utf16_swapped ? s.p[pos] : s.p[pos + 1]; };
    uint8_t hb = high_byte(k);
    // A low surrogate joins the unit before it only when that is a high one. For D83D DE00 with
    // off = 4, k is 2, the high bytes are DE and D8, and the result is 0. A low surrogate without
    // its partner is stepped over alone.
    if (hb >= 0xDC && hb <= 0xDF && k >= 2) {
      uint8_t before = high_byte(k - 2);
      if (before >= 0xD8 && before <= 0xDB) return k - 2;
    }
    return k;
  }
  if (s.t->encoding != QelEncoding::utf8) return off - 1;
  // Walks back over at most three continuation bytes, the most a UTF-8 sequence can have. For E2
  // 82 AC with off = 3, k goes from 2 to 0 and cont becomes 2.
  uint64_t k = off - 1;
  uint32_t cont = 0;
  while (k > 0 && cont < 3 && (s.p[k] & 0xC0) == 0x80) {
    --k;
    ++cont;
  }
  if (cont == 0) return off - 1;
  // The whole sequence is accepted only when the lead byte's class equals the number of
  // continuation bytes passed. Otherwise the last byte stands alone, so every call moves back by
  // at least one byte and the callers' loops end.
  if ((s.p[k] & 0xC0) != 0x80 && s.t->lead_class(s.p[k]) == cont) return k;
  return off - 1;
}

// Mode 1 compares lower case, mode 2 search keys, and any other mode the code point itself. An
// encoding without a properties table compares exactly in every mode, so each side must be folded
// with its own table.
inline uint32_t fold(const QelMbcsTable* t, uint32_t c, int32_t mode) {
  if (!t->properties) return c;
  if (mode == 1) return t->properties->to_lower(c);
  if (mode == 2) return t->properties->to_search_key(c);
  return c;
}

// A linear search, meant for short sets. member receives the position of the first equal entry and
// is left alone on a miss; a size of 0 never touches set, so a null pointer is fine then.
inline bool is_member(const uint32_t* set, uint32_t size, uint32_t c, uint32_t* member) {
  for (uint32_t i = 0; i < size; ++i)
    if (set[i] == c) {
      if (member) *member = i;
      return true;
    }
  return false;
}

// With prefix set, b only has to be the beginning of a: "abcd" against "abc" gives 0 and index 3,
// where a plain comparison gives 1. An a shorter than b is -1 in both cases.
int32_t compare_bytes(const uint8_t* a, uint64_t na, const uint8_t* b, uint64_t nb, bool prefix, int64_t* index) {
  uint64_t n = std::min(na, nb);
  uint64_t i = 0;
  // memcmp must not be given null pointers even for a length of 0, and an empty text may have one.
  if (n) {
    // Find the first difference quickly, then report it.
    int c = std::memcmp(a, b, n);
    // memcmp gives only a sign, so the position is looked up afterwards. That loop needs no bound,
    // because a difference within the first n bytes is already known.
    if (c != 0) {
      while (a[i] == b[i]) ++i;
      if (index) *index = static_cast<int64_t>(i);
      return a[i] > b[i] ? 1 : -1;
    }
    i = n;
  }
  if (index) *index = static_cast<int64_t>(i);
  if (nb > na) return -1;
  if (na == nb) return 0;
  return prefix ? 0 : 1;
}

// The byte offset, in two texts of one encoding, of the code point that
// holds their first differing byte (their common length when none differs):
// every code point before it is the same in both, in any case mode. Only
// for the encodings whose code point starts can be found backwards (UTF-8,
// UTF-16, UTF-32 and single-byte pages); 0 for any other.
uint64_t equal_prefix(const Span& a, const Span& b) {
  const uint32_t encoding = a.t->encoding;
  if (encoding != b.t->encoding) return 0;
  const uint32_t us = a.t->unit_size;
  const bool utf16 = encoding == QelEncoding::utf16 || encoding == QelEncoding::utf16_swapped;
  const bool utf32 = encoding == QelEncoding::utf32 || encoding == QelEncoding::utf32_swapped;
  const bool bytes = us == 1 && (encoding == QelEncoding::utf8 || a.t->family == QelEncodingKind::single_byte);
  if (!(utf16 && us == 2) && !(utf32 && us == 4) && !bytes) return 0;
  const uint64_t n = std::min(a.n, b.n);
  uint64_t i = static_cast<uint64_t>(std::mismatch(a.p, a.p + n, b.p).first - a.p);
  // Backs up to a whole unit: in UTF-32 a difference at byte 6 lies in the unit starting at 4.
  i -= i % us;
  if (utf16 && i >= 2) {
    // A low surrogate pairs with the high one before it.
    const uint8_t high = encoding == QelEncoding::utf16_swapped ? a.p[i - 2] : a.p[i - 1];
    // The differing unit may be the low half of a pair. D83D DE00 against D83D DE01 differ first
    // at byte 2; the unit before is a high surrogate, so the result is 0 and the whole pair is
    // decoded again.
    if (high >= 0xD8 && high <= 0xDB) i -= 2;
  } else if (encoding == QelEncoding::utf8 && i > 0) {
    // From the last byte before it that is no continuation byte: every
    // such byte starts a code point, and is the same in both.
    --i;
    while (i > 0 && (a.p[i] & 0xC0) == 0x80) --i;
  }
  // In UTF-8, C3 A9 against C3 A8 differ at byte 1 and give 0. The step back may also take in a
  // character equal on both sides ("ab" against "ac" gives 0); this costs the caller one more
  // comparison and changes no result.
  return i;
}

// Compares two texts of compatible encodings, code point by code point.
int32_t compare_spans(const Span& a, const Span& b, int32_t mode, bool prefix, uint64_t* match_bytes) {
  // Without folding, byte-sized units of one encoding need no decoding. match_bytes must not be
  // null here, unlike the index of compare_bytes, and it counts bytes of a.
  if (a.t->encoding == b.t->encoding && a.t->unit_size == 1 && mode == 0) {
    int64_t index = 0;
    int32_t r = compare_bytes(a.p, a.n, b.p, b.n, prefix, &index);
    *match_bytes = static_cast<uint64_t>(index);
    return r;
  }
  // One offset serves both sides because everything before it is byte for byte equal. Texts of
  // different encodings get 0 and are walked from the start.
  uint64_t ia = equal_prefix(a, b), ib = ia;
  while (ia < a.n && ib < b.n) {
    uint32_t la, lb;
    uint32_t ca = read_cp(a, ia, la);
    uint32_t cb = read_cp(b, ib, lb);
    // Folding is tried only for code points that differ, since equal ones stay equal in every
    // mode.
    if (ca != cb) {
      ca = fold(a.t, ca, mode);
      cb = fold(b.t, cb, mode);
      if (ca != cb) {
        *match_bytes = ia;
        return ca > cb ? 1 : -1;
      }
    }
    // The two offsets move separately: characters that are equal after folding can have different
    // byte lengths, and so can one character in two encodings.
    ia += la;
    ib += lb;
  }
  *match_bytes = ia;
  // Reached when at least one side is used up. Text left over in b makes a the smaller one even
  // for a prefix test; text left over in a is allowed only for a prefix test.
  if (ib < b.n) return -1;
  if (ia >= a.n) return 0;
  return prefix ? 0 : 1;
}

// Byte offsets of a unit range; -1 ends at the byte length.
inline uint64_t to_bytes(int64_t units, uint32_t us, uint64_t byte_length) {
  // A range end past the text is cut to its length: 5 units of 2 bytes in an 8-byte text give 8,
  // not 10. A caller for which a negative value means the start replaces it by 0 before the call.
  if (units < 0) return byte_length;
  uint64_t b = static_cast<uint64_t>(units) * us;
  return b > byte_length ? byte_length : b;
}

// Opens the raw-byte route of find and rfind, which they take only when the case mode is 0 as
// well.
inline bool byte_identical(uint32_t a, uint32_t b) { return QelMbcsTool::share_ascii_bytes(a, b); }
// The order of the arguments matters: text in the first encoding is to go into a string of the
// second. ends_with and insertc convert only when this is false.
inline bool insertable(uint32_t other, uint32_t into) { return QelMbcsTool::can_relabel(other, into); }

// Encodes one code point in an encoding; returns its byte count (0 on none).
uint32_t encode_cp(uint32_t code_point, uint32_t encoding, uint8_t out[8]) {
  const QelMbcsTable* t = QelMbcsTable::get(encoding);
  // For a single-byte page the code point is the byte value itself, as in find_char, so no table
  // is consulted and only the low 8 bits are kept.
  if (t->family == QelEncodingKind::single_byte) {
    out[0] = static_cast<uint8_t>(code_point);
    return 1;
  }
  return static_cast<uint32_t>(t->iterator->write_at(out, 0, code_point));
}

// The no-break space U+00A0 is not in this list, so trim_spaces leaves it in place, while the
// narrow one, U+202F, is removed.
const uint32_t kUnicodeSpaces[] = {0x0D, 0x0A, 0x09, 0x20, 0x0C, 0x0B, 0x1680, 0x180E, 0x2000, 0x2001, 0x2002,
                                   0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
const uint32_t kAsciiSpaces[] = {0x20, 0x09, 0x0D, 0x0A, 0x0B, 0x0C};
const uint32_t kLineEnds[] = {0x0D, 0x0A};
// Narrower than kAsciiSpaces: vertical tab and form feed are missing. raw_parse_int64 also uses it
// for the gap allowed after a sign.
const uint32_t kRawSpaces[] = {0x20, 0x09, 0x0D, 0x0A};

}  // namespace

// ===========================================================================
// Code points

uint32_t QelDescStr::get_code_point(int64_t index, int64_t* unit_count) const {
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  // A result of 0 is ambiguous, since the text may hold a NUL. Only unit_count tells the cases
  // apart: -1 for no character, otherwise the units it takes.
  if (index < 0 || static_cast<uint64_t>(index) * us >= s.n) {
    if (unit_count) *unit_count = -1;
    return 0;
  }
  uint64_t off = static_cast<uint64_t>(index) * us;
  // A character cut off by the end counts as a failure here, whereas read_cp would hand back its
  // first unit.
  if (!QelMbcsTool::CPIterator(s.t, s.p, off).complete_before(s.n)) {
    if (unit_count) *unit_count = -1;
    return 0;
  }
  uint32_t len;
  uint32_t c = read_cp(s, off, len);
  if (unit_count) *unit_count = len / us;
  return c;
}

int64_t QelDescStr::code_point_count() const {
  Span s = span_of(*this);
  if (s.t->family == QelEncodingKind::single_byte) return static_cast<int64_t>(s.n);
  // A cut unit at the end counts as one more code point: 10 bytes of UTF-32 give 3.
  if (s.t->unit_size == 4) return static_cast<int64_t>((s.n + 3) / 4);
  int64_t count = 0;
  uint32_t len;
  for (uint64_t off = 0; off < s.n; off += len) {
    read_cp(s, off, len);
    ++count;
  }
  return count;
}

// Gives the unit index at which code point n starts. n may equal the number of code points and
// then gives the end: in UTF-8 "aé", n = 2 gives 3, while n = 3 returns false.
bool QelDescStr::code_point_index(int64_t n, int64_t* index) const {
  if (n < 0) return false;
  Span s = span_of(*this);
  uint64_t off = 0;
  uint32_t len;
  for (int64_t i = 0; i < n; ++i) {
    if (off >= s.n) return false;
    read_cp(s, off, len);
    off += len;
  }
  if (index) *index = static_cast<int64_t>(off / s.t->unit_size);
  return true;
}

bool QelDescStr::find_char(uint32_t code_point, int64_t* index, int64_t from, int64_t to) const {
  if (is_empty()) return false;
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  uint64_t fb = to_bytes(from < 0 ? 0 : from, us, s.n), tb = to_bytes(to, us, s.n);
  if (fb >= tb) return false;
  // Bytes can be searched when no part of a longer character can look like the one sought. In
  // UTF-8 every byte of a longer sequence is at least 0x80. For other byte-based encodings the
  // limit is 0x40, where the trail bytes of Shift-JIS and Big5 begin.
  bool by_byte = s.t->family == QelEncodingKind::single_byte ||
                 (s.t->encoding == QelEncoding::utf8 && code_point < 0x80) || (us == 1 && code_point < 0x40);
  if (by_byte) {
    // memchr looks only at the low 8 bits, so without this test 0x141 would be found wherever an
    // 'A' (0x41) stands.
    if (code_point > 0xFF) return false;
    const void* hit = std::memchr(s.p + fb, static_cast<int>(code_point), tb - fb);
    if (!hit) return false;
    if (index) *index = static_cast<const uint8_t*>(hit) - s.p;
    return true;
  }
  if (is_lone_utf16_unit(s, code_point)) {
    for (uint64_t k = fb / 2; k < tb / 2; ++k) {
      if (utf16_unit(s, k) == code_point) {
        if (index) *index = static_cast<int64_t>(k);
        return true;
      }
    }
    return false;
  }
  // The decoding loop below runs for Unicode encodings other than UTF-7. In the rest, a character
  // the byte route could not take is reported as not found.
  if (!QelMbcsTool::is_unicode(s.t->encoding) || s.t->encoding == QelEncoding::utf7) return false;
  uint32_t len;
  for (uint64_t off = fb; off < tb; off += len) {
    if (read_cp(s, off, len) == code_point) {
      if (index) *index = static_cast<int64_t>(off / us);
      return true;
    }
  }
  return false;
}

bool QelDescStr::rfind_char(uint32_t code_point, int64_t* index, int64_t from, int64_t to) const {
  if (is_empty()) return false;
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  // The range runs backwards: from is the upper end, itself excluded, with -1 for the end of the
  // text, and to is the lowest position allowed.
  uint64_t fb = to_bytes(from, us, s.n), tb = to_bytes(to < 0 ? 0 : to, us, s.n);
  if (fb <= tb) return false;
  bool by_byte = s.t->family == QelEncodingKind::single_byte ||
                 (s.t->encoding == QelEncoding::utf8 && code_point < 0x80) || (us == 1 && code_point < 0x40);
  if (by_byte) {
    if (code_point > 0xFF) return false;
    const void* hit = memrchr(s.p + tb, static_cast<int>(code_point), fb - tb);
    if (!hit) return false;
    if (index) *index = static_cast<const uint8_t*>(hit) - s.p;
    return true;
  }
  if (is_lone_utf16_unit(s, code_point)) {
    // k is lowered inside the read, so the units visited run from fb / 2 - 1 down to tb / 2, and k
    // never wraps when tb is 0.
    for (uint64_t k = fb / 2; k > tb / 2;) {
      if (utf16_unit(s, --k) == code_point) {
        if (index) *index = static_cast<int64_t>(k);
        return true;
      }
    }
    return false;
  }
  if (!QelMbcsTool::is_unicode(s.t->encoding) || s.t->encoding == QelEncoding::utf7) return false;
  uint64_t off = fb;
  while (off > tb) {
    off = step_back(s, off);
    // Stepping back over a whole character can land below the lower limit when the limit lies
    // inside it; such a character is not part of the range.
    if (off < tb) break;
    uint32_t len;
    if (read_cp(s, off, len) == code_point) {
      if (index) *index = static_cast<int64_t>(off / us);
      return true;
    }
  }
  return false;
}

// index_after is the position just behind the character found, which a caller can pass as from to
// continue, whatever the character's width. The outputs are written only on a hit, and an empty
// string simply never enters the loop.
bool QelDescStr::find_first_of(const uint32_t* set, uint32_t set_size, int64_t* index, int64_t from, int64_t to,
                               int64_t* index_after, uint32_t* member_index) const {
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  uint64_t fb = to_bytes(from < 0 ? 0 : from, us, s.n), tb = to_bytes(to, us, s.n);
  uint32_t len;
  for (uint64_t off = fb; off < tb; off += len) {
    uint32_t c = read_cp(s, off, len);
    if (is_member(set, set_size, c, member_index)) {
      if (index) *index = static_cast<int64_t>(off / us);
      if (index_after) *index_after = static_cast<int64_t>((off + len) / us);
      return true;
    }
  }
  return false;
}

// Takes its range as rfind_char does: from is the excluded upper end and to the lowest start
// allowed.
bool QelDescStr::find_last_of(const uint32_t* set, uint32_t set_size, int64_t* index, int64_t from, int64_t to,
                              uint32_t* member_index) const {
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  uint64_t fb = to_bytes(from, us, s.n), tb = to_bytes(to < 0 ? 0 : to, us, s.n);
  uint64_t off = fb;
  while (off > tb) {
    off = step_back(s, off);
    if (off < tb) break;
    uint32_t len;
    if (is_member(set, set_size, read_cp(s, off, len), member_index)) {
      if (index) *index = static_cast<int64_t>(off / us);
      return true;
    }
  }
  return false;
}

int64_t QelDescStr::count_char(uint32_t code_point, int64_t from, int64_t to) const {
  Span s = span_of(*this);
  uint32_t us = s.t->unit_size;
  uint64_t fb = to_bytes(from < 0 ? 0 : from, us, s.n), tb = to_bytes(to, us, s.n);
  int64_t count = 0;
  // Counts bytes only where a byte equal to the code point is certain to be a whole character;
  // everything else is decoded. An upside-down range counts 0, because neither loop is entered.
  if (s.t->family == QelEncodingKind::single_byte || (us == 1 && code_point < 0x80 && s.t->encoding == QelEncoding::utf8)) {
    if (code_point > 0xFF) return 0;
    for (uint64_t i = fb; i < tb; ++i) count += s.p[i] == code_point;
    return count;
  }
  uint32_t len;
  for (uint64_t off = fb; off < tb; off += len) count += read_cp(s, off, len) == code_point;
  return count;
}

// ===========================================================================
// Comparison

namespace {

// Both sides in encodings whose code points can be compared directly:
// strings that are not get a UTF-16 copy.
int32_t compare_strings(const QelDescStr& a, const QelDescStr& b, int32_t mode, bool prefix, int64_t* match_length) {
  if (match_length) *match_length = 0;
  uint32_t ea = a.get_encoding(), eb = b.get_encoding();
  // An empty side needs no conversion, since the lengths alone decide the result.
  if (!a.is_empty() && !b.is_empty() && !QelMbcsTool::are_compatible(ea, eb)) {
    QelDescStr ca = a, cb = b;
    // Only the side that is not Unicode is converted, and on a copy, so the arguments keep their
    // encoding. The call below relies on two Unicode encodings being compatible, otherwise it
    // would not end. The match length then counts units of the copy that was compared.
    if (!QelMbcsTool::is_unicode(ea)) {
      int32_t code = ca.convert(QelEncoding::utf16, 1);
      if (qel_is_error(code)) QelError::raise(code);
    }
    if (!QelMbcsTool::is_unicode(eb)) {
      int32_t code = cb.convert(QelEncoding::utf16, 1);
      if (qel_is_error(code)) QelError::raise(code);
    }
    return compare_strings(ca, cb, mode, prefix, match_length);
  }
  Span sa = span_of(a), sb = span_of(b);
  uint64_t matched = 0;
  int32_t r = compare_spans(sa, sb, mode, prefix, &matched);
  if (match_length) *match_length = static_cast<int64_t>(matched / sa.t->unit_size);
  return r;
}

}  // namespace

// length counts units and a negative one asks for the text to be measured; null then gives an
// empty text. Three units of UTF-16 become 6 bytes. The size is capped at kMaxBytes before the
// cast to 32 bits.
QelDescStr QelDescStr::attached(const void* bytes, int64_t length, uint32_t encoding) {
  if (length < 0) length = bytes ? get_length(bytes, encoding) : 0;
  uint64_t n = static_cast<uint64_t>(length) * QelMbcsTool::get_unit_size(encoding);
  return QelDescStr(QelByteRange{bytes, static_cast<uint32_t>(std::min<uint64_t>(n, kMaxBytes))}, encoding);
}

int32_t QelDescStr::compare_raw(const void* bytes, int64_t length, uint32_t encoding, int32_t case_mode, bool prefix,
                                int64_t* match_length) const {
  // compare_strings expects a mode that is already resolved, since fold knows only 1 and 2 as
  // folding modes.
  case_mode = qel_resolve_case_mode(case_mode);
  return compare_strings(*this, attached(bytes, length, encoding), case_mode, prefix, match_length);
}

int32_t QelDescStr::compare(const QelDescStr& other, int32_t case_mode, bool prefix, int64_t* match_length) const {
  return compare_strings(*this, other, qel_resolve_case_mode(case_mode), prefix, match_length);
}

bool QelDescStr::ends_with(const QelDescStr& other, int32_t case_mode) const {
  uint32_t mine = get_encoding(), theirs = other.get_encoding();
  // With compatible bytes, the last units of this string, as many as other has, are cut out and
  // compared. Since n counts units on both sides, both must have the same unit size.
  if (insertable(theirs, mine)) {
    int64_t n = other.length();
    if (n > length()) return false;
    QelDescStr tail;
    tail.assign_last(*this, n);
    return tail.compare(other, case_mode) == 0;
  }
  QelDescStr converted = other;
  int32_t code = converted.convert(mine, 1);
  if (qel_is_error(code)) QelError::raise(code);
  // Stops the recursion: without this test, a conversion result that still cannot be placed in
  // this encoding would be converted again and again.
  if (!insertable(converted.get_encoding(), mine)) return false;
  return ends_with(converted, case_mode);
}

// ===========================================================================
// Search

namespace {

// How common a byte is in text, 0 (rare) to 255 (common): prose letters by
// their frequency, then punctuation and digits, then the bytes of multi-byte
// UTF-8 sequences; control bytes and bytes no UTF-8 text holds are rarest.
struct ByteRanks {
  // Bytes named nowhere below, such as most control bytes, 0xC0, 0xC1 and 0xF5 upwards, keep rank
  // 0. The ranks steer only the speed of bytes_find, never its result.
  uint8_t rank[256] = {};
  constexpr ByteRanks() {
    const char order[] = " etaoinsrhldcumfpgwybvkxjqzETAOINSRHLDCUMFPGWYBVKXJQZ.,\n'-\"0123456789:;()/?!_=*&#@[]{}<>+%$|\\~^`\t\r";
    for (int b = 0x80; b < 0xC0; ++b) rank[b] = 120;  // continuation bytes
    for (int b = 0xC2; b < 0xE0; ++b) rank[b] = 110;
    for (int b = 0xE0; b < 0xF0; ++b) rank[b] = 100;
    for (int b = 0xF0; b < 0xF5; ++b) rank[b] = 40;
    // The position in the list sets the rank: the space gets 255, 'e' 254, 't' 253. The list is
    // short enough that its last entry still ranks above the 120 of continuation bytes.
    for (int i = 0; order[i]; ++i) rank[static_cast<uint8_t>(order[i])] = static_cast<uint8_t>(255 - i);
  }
};
constexpr ByteRanks kByteRanks;

// Byte search with candidates at from, from + step, ...; a match ends at or
// before to. Positions are byte offsets.
//
// The rarest byte of the needle is looked for with memchr and each hit is
// verified; when hits come too close together to pay (the byte is not rare
// in this text) the rest is searched with memmem.
bool bytes_find(const uint8_t* hay, uint64_t from, uint64_t to, const uint8_t* needle, uint64_t nlen, uint32_t step,
                uint64_t* pos) {
  if (from > to) return false;
  // An empty needle matches at from, but only when the range holds at least one byte, so it is not
  // found at the very end.
  if (nlen == 0) {
    if (from < to) {
      *pos = from;
      return true;
    }
    return false;
  }
  if (step == 0) step = 1;
  // The grid is counted from from, not from the start of the buffer: with from = 4 and step = 2
  // the candidates are 4, 6, 8. A caller must therefore pass a from that lies on a unit boundary.
  auto aligned = [&](uint64_t at) { return (at - from) % step == 0; };
  uint64_t start = from;
  if (nlen > 1) {
    // r is the offset of the rarest byte in the needle. In "the quick" it is 4, the 'q', so memchr
    // stops far less often than it would at 't'.
    uint64_t r = 0;
    for (uint64_t i = 1; i < nlen; ++i)
      if (kByteRanks.rank[needle[i]] < kByteRanks.rank[needle[r]]) r = i;
    uint64_t misses = 0;
    // start never passes to, because a hit lies at to - nlen at the latest and start moves one
    // past it. The unsigned subtraction therefore cannot wrap.
    while (to - start >= nlen) {
      // Candidates start in [start, to - nlen].
      const void* hit = std::memchr(hay + start + r, needle[r], to - start - nlen + 1);
      if (!hit) return false;
      // memchr found the rare byte, which lies r bytes into the candidate. Since the search began
      // at start + r, the result is never below start.
      uint64_t at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - hay) - r;
      // The first and last byte are tested before memcmp because they reject most false hits
      // cheaply.
      if (hay[at] == needle[0] && hay[at + nlen - 1] == needle[nlen - 1] &&
          std::memcmp(hay + at, needle, nlen) == 0 && aligned(at)) {
        *pos = at;
        return true;
      }
      start = at + 1;
      // With 64 misses the switch is made if fewer than 4096 bytes have been passed. start is
      // kept, so the memmem loop goes on from there and repeats nothing.
      if (++misses >= 64 && (start - from) < misses * 64) break;  // hits every < 64 bytes
    }
  }
  // One-byte needles come straight here. A hit off the grid moves on by a single byte, not by the
  // needle's length, because an aligned match may overlap it.
  while (to - start >= nlen) {
    const void* hit = memmem(hay + start, to - start, needle, nlen);
    if (!hit) return false;
    uint64_t at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - hay);
    if (aligned(at)) {
      *pos = at;
      return true;
    }
    start = at + 1;
  }
  return false;
}

// Candidates from just below from down to to; the needle must lie inside
// the first `limit` bytes.
bool bytes_rfind(const uint8_t* hay, uint64_t limit, uint64_t from, uint64_t to, const uint8_t* needle, uint64_t nlen,
                 uint32_t step, uint64_t* pos) {
  if (step == 0) step = 1;
  if (from <= to || nlen > limit) return false;
  uint64_t last = limit - nlen;  // highest candidate that fits
  // from itself is excluded, so the first candidate lies one step below it. A match may still
  // reach past from, as only limit bounds its end. The subtraction may wrap, but the next line
  // returns before the value is used.
  uint64_t cand = from - step;
  if (from < step) return false;
  if (cand > last) {
    // Goes back by whole steps to the highest candidate that fits. With from = limit = 12, nlen =
    // 6 and step = 4, cand is 8, last is 6, back becomes 4 and the search starts at 4, still on
    // the grid.
    uint64_t back = ((cand - last) + step - 1) / step * step;
    if (back > cand) return false;
    cand -= back;
  }
  for (;;) {
    if (cand < to) return false;
    if (nlen == 0 || (hay[cand] == needle[0] && std::memcmp(hay + cand, needle, nlen) == 0)) {
      *pos = cand;
      return true;
    }
    // cand is unsigned: without this test it would wrap to a huge offset at the front of the text.
    if (cand < step) return false;
    cand -= step;
  }
}

struct Needle {
  Span s;
  // Folded once, so that a candidate costs one fold and one comparison. The bytes in s stay as
  // they are, and compare_spans folds the rest when needed.
  uint32_t first;       // first code point, folded
  uint32_t first_len;   // its byte length
};

bool cp_match_at(const Span& h, uint64_t off, uint32_t len, const Needle& nd, int32_t mode, uint64_t* match_bytes) {
  Span hrest{h.t, h.p + off + len, h.n - off - len};
  Span nrest{nd.s.t, nd.s.p + nd.first_len, nd.s.n - nd.first_len};
  uint64_t m = 0;
  // Asks whether the rest of the needle is the beginning of the rest of the haystack. The length
  // is measured in haystack bytes, since folding may match characters of another width than the
  // needle's.
  if (compare_spans(hrest, nrest, mode, true, &m) != 0) return false;
  *match_bytes = len + m;
  return true;
}

// Tests the candidate code point at off (len bytes) of the haystack.
bool match_candidate(const Span& h, uint64_t off, uint32_t& len, const Needle& nd, int32_t mode, int64_t* index,
                     int64_t* match_length) {
  // len is set even when there is no match, and the forward search in find relies on it to move to
  // the next character.
  uint32_t c = read_cp(h, off, len);
  uint64_t m;
  if (fold(h.t, c, mode) != nd.first || !cp_match_at(h, off, len, nd, mode, &m)) return false;
  uint32_t us = h.t->unit_size;
  if (index) *index = static_cast<int64_t>(off / us);
  if (match_length) *match_length = static_cast<int64_t>(m / us);
  return true;
}

// A needle of an incompatible encoding, converted strictly into the
// haystack's encoding.
[[nodiscard]] bool convert_needle(const QelDescStr& needle, uint32_t encoding, QelDescStr& out) {
  out = needle;
  // The check for compatibility also guards the recursion in find and rfind: they call themselves
  // with the result and must not arrive at a conversion again. A needle that cannot be written in
  // the haystack's encoding counts as not found, not as an error.
  return out.convert(encoding, 1) < QEL_ERR_FIRST && QelMbcsTool::are_compatible(encoding, out.get_encoding());
}

Needle make_needle(const QelDescStr& needle, int32_t mode) {
  Needle nd{span_of(needle), 0, 0};
  // Reads the character at offset 0, so callers deal with an empty needle first.
  nd.first = fold(nd.s.t, read_cp(nd.s, 0, nd.first_len), mode);
  return nd;
}

}  // namespace

bool QelDescStr::find(const QelDescStr& needle, int64_t* index, int32_t case_mode, int64_t from, int64_t to,
                      int64_t* match_length) const {
  case_mode = qel_resolve_case_mode(case_mode);
  uint32_t mine = get_encoding(), theirs = needle.get_encoding();
  Span h = span_of(*this);
  uint32_t us = h.t->unit_size;
  if (from < 0) from = 0;
  if (byte_identical(mine, theirs) && case_mode == 0) {
    uint64_t fb = to_bytes(from, us, h.n), tb = to_bytes(to, us, h.n), pos = 0;
    // to_bytes has already cut fb to the length, so a start beyond the end has to be recognised
    // from the value before the cut.
    if (static_cast<uint64_t>(from) * us > h.n) return false;
    if (!bytes_find(h.p, fb, tb, needle.get_data(), needle.byte_length(), us, &pos)) return false;
    if (index) *index = static_cast<int64_t>(pos / us);
    if (match_length) *match_length = needle.byte_length() / us;
    return true;
  }
  if (QelMbcsTool::are_compatible(mine, theirs)) {
    uint64_t fb = static_cast<uint64_t>(from) * us;
    uint64_t tb = to_bytes(to, us, h.n);
    if (fb > h.n) return false;
    if (needle.is_empty()) {
      // The same rule as in bytes_find: an empty needle is not found at the end of the range.
      if (fb >= tb) return false;
      if (index) *index = from;
      if (match_length) *match_length = 0;
      return true;
    }
    Needle nd = make_needle(needle, case_mode);
    uint32_t len;
    if (us == 1 && (h.t->encoding == QelEncoding::utf8 || h.t->family == QelEncodingKind::single_byte)) {
      // ASCII bytes are whole code points here: skip those that cannot
      // start a match without decoding them.
      bool candidate[128];
      // The 128 folds are done once per search. A byte of 0x80 or more always goes to
      // match_candidate, since it may begin a longer character or fold to the needle's first one.
      for (uint32_t b = 0; b < 128; ++b) candidate[b] = fold(h.t, b, case_mode) == nd.first;
      for (uint64_t off = fb; off <= tb && off < h.n;) {
        uint8_t b = h.p[off];
        if (b < 0x80 && !candidate[b]) {
          ++off;
          continue;
        }
        if (match_candidate(h, off, len, nd, case_mode, index, match_length)) return true;
        off += len;
      }
      return false;
    }
    for (uint64_t off = fb; off <= tb && off < h.n; off += len) {
      if (match_candidate(h, off, len, nd, case_mode, index, match_length)) return true;
    }
    return false;
  }
  QelDescStr converted;
  if (!convert_needle(needle, mine, converted)) return false;
  // The needle is now compatible with this string, so the second call goes through one of the two
  // routes above.
  return find(converted, index, case_mode, from, to, match_length);
}

bool QelDescStr::rfind(const QelDescStr& needle, int64_t* index, int32_t case_mode, int64_t from, int64_t to,
                       int64_t* match_length) const {
  case_mode = qel_resolve_case_mode(case_mode);
  uint32_t mine = get_encoding(), theirs = needle.get_encoding();
  Span h = span_of(*this);
  uint32_t us = h.t->unit_size;
  if (to < 0) to = 0;
  if (byte_identical(mine, theirs) && case_mode == 0) {
    uint64_t fb = to_bytes(from, us, h.n), tb = to_bytes(to, us, h.n), pos = 0;
    if (!bytes_rfind(h.p, h.n, fb, tb, needle.get_data(), needle.byte_length(), us, &pos)) return false;
    if (index) *index = static_cast<int64_t>(pos / us);
    if (match_length) *match_length = needle.byte_length() / us;
    return true;
  }
  if (QelMbcsTool::are_compatible(mine, theirs)) {
    uint64_t fb = to_bytes(from, us, h.n), tb = to_bytes(to, us, h.n);
    if (tb >= fb) return false;
    if (needle.is_empty()) {
      // An empty needle matches at the start of the last character before from, not at from
      // itself.
      if (index) *index = static_cast<int64_t>(step_back(h, fb) / us);
      if (match_length) *match_length = 0;
      return true;
    }
    Needle nd = make_needle(needle, case_mode);
    uint64_t off = fb;
    uint32_t len;
    while (off > tb) {
      // Goes back by characters, not units, so a candidate never begins in the middle of a
      // surrogate pair or a well-formed UTF-8 sequence.
      off = step_back(h, off);
      if (off < tb) break;
      if (match_candidate(h, off, len, nd, case_mode, index, match_length)) return true;
    }
    return false;
  }
  QelDescStr converted;
  if (!convert_needle(needle, mine, converted)) return false;
  return rfind(converted, index, case_mode, from, to, match_length);
}

int64_t QelDescStr::count(const QelDescStr& needle, bool overlapping, int64_t maximum, int32_t case_mode, int64_t from,
                          int64_t to) const {
  if (needle.is_empty())
    raise_text(QEL_ERR_INCONSISTENT,
               qel_lit(u"in QelDescStr::count, trying to count number of occurrences of empty string"));
  if (is_empty() || maximum == 0) return 0;
  const QelDescStr* n = &needle;
  QelDescStr converted;
  // Converted once before the loop; otherwise find would convert the needle again for every
  // occurrence.
  if (!QelMbcsTool::are_compatible(get_encoding(), needle.get_encoding())) {
    if (!convert_needle(needle, get_encoding(), converted)) return 0;
    n = &converted;
  }
  int64_t found = 0, at = from < 0 ? 0 : from, m = 0;
  // at is both the start and the place for the result. That works because the start is passed by
  // value before find writes the position, and find writes only on a hit.
  while (find(*n, &at, case_mode, at, to, &m)) {
    ++found;
    // A negative maximum means no limit.
    if (maximum >= 0 && found >= maximum) break;
    // "aa" in "aaaa" counts 3 when overlapping, moving on one character each time, and 2
    // otherwise, moving on by the match length. Both ways move at least one unit, so the loop
    // ends.
    if (overlapping) {
      int64_t units = 0;
      get_code_point(at, &units);
      at += units > 0 ? units : 1;
    } else {
      at += m > 0 ? m : 1;
    }
  }
  return found;
}

bool QelDescStr::find_raw(const void* bytes, int64_t length, uint32_t encoding, int64_t* index, int32_t case_mode,
                          int64_t from, int64_t to, int64_t* match_length) const {
  // length follows the rules of attached: units, with a negative value to have the text measured.
  // The same goes for rfind_raw and count_raw.
  QelDescStr needle = attached(bytes, length, encoding);
  return find(needle, index, case_mode, from, to, match_length);
}

bool QelDescStr::rfind_raw(const void* bytes, int64_t length, uint32_t encoding, int64_t* index, int32_t case_mode,
                           int64_t from, int64_t to, int64_t* match_length) const {
  QelDescStr needle = attached(bytes, length, encoding);
  return rfind(needle, index, case_mode, from, to, match_length);
}

int64_t QelDescStr::count_raw(const void* bytes, int64_t length, uint32_t encoding, bool overlapping, int64_t maximum,
                              int32_t case_mode, int64_t from, int64_t to) const {
  QelDescStr needle = attached(bytes, length, encoding);
  return count(needle, overlapping, maximum, case_mode, from, to);
}

// ===========================================================================
// Appending and inserting

bool QelDescStr::append_units(const QelDescStr& other, int64_t first, int64_t count, int64_t repeat) {
  QelDescStr part;
  part.assign_mid(other, first, count);
  // An empty string has no characters to protect and takes over the encoding of the text it
  // receives.
  if (is_empty()) m_encoding = other.m_encoding;
  return append_raw(part.get_data(), part.byte_length(), part.get_encoding(), repeat);
}

bool QelDescStr::append_converted(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat) {
  uint32_t mine = get_encoding();
  if (encoding == mine) return append_raw(bytes, byte_length, encoding, repeat);
  // byte_length counts bytes, unlike the unit lengths taken by attached. A negative value measures
  // the text, and null then counts as empty.
  if (byte_length < 0) byte_length = bytes ? get_byte_length(bytes, encoding) : 0;
  if (byte_length == 0 || repeat <= 0) return true;
  // Checked before the cast below, which would silently cut a larger length to 32 bits.
  if (static_cast<uint64_t>(byte_length) > kMaxBytes) return false;
  QelDescStr text(QelByteRange{bytes, static_cast<uint32_t>(byte_length)}, encoding);
  // The conversion is strict and works on a separate copy, so on failure this string is unchanged.
  if (text.convert(mine, 1) >= QEL_ERR_FIRST) return false;
  return append_raw(text.get_data(), text.byte_length(), mine, repeat);
}

bool QelDescStr::append_converted_units(const QelDescStr& other, int64_t first, int64_t count, int64_t repeat) {
  QelDescStr part;
  part.assign_mid(other, first, count);
  // With equal encodings the part is appended as it is; otherwise the part, never this string, is
  // converted.
  if (part.get_encoding() == get_encoding()) return append_raw(part.get_data(), part.byte_length(), part.get_encoding(), repeat);
  if (part.is_empty() || repeat <= 0) return true;
  if (part.convert(get_encoding(), 1) >= QEL_ERR_FIRST) return false;
  return append_raw(part.get_data(), part.byte_length(), part.get_encoding(), repeat);
}

bool QelDescStr::append_text(const void* bytes, int64_t byte_length, uint32_t encoding, int64_t repeat) {
  // This is the difference from append_converted, which keeps the string's encoding even when the
  // string is empty. With the encodings now equal, the call below copies bytes without converting.
  if (is_empty()) m_encoding = encoding;
  return append_converted(bytes, byte_length, encoding, repeat);
}

bool QelDescStr::append_code_point(uint32_t code_point, uint32_t encoding, int64_t repeat) {
  uint8_t buf[8];
  // The character is encoded in the encoding the caller names and then converted to the string's
  // own, so the two may differ.
  uint32_t n = encode_cp(code_point, encoding, buf);
  return append_converted(buf, n, encoding, repeat);
}

QelDescStr& QelDescStr::operator+=(const QelDescStr& other) {
  if (is_empty()) m_encoding = other.m_encoding;
  // A text that cannot be appended is an error, never a silently shorter string.
  if (!append_converted_units(other, 0, -1, 1))
    raise_text(QEL_ERR_FAILED, qel_lit(u"in QelDescStr::operator +="));
  return *this;
}

QelDescStr QelDescStr::operator+(const QelDescStr& other) const {
  QelDescStr result = *this;
  // The left side decides the encoding of the result, except when it is empty.
  if (result.is_empty()) result.m_encoding = other.m_encoding;
  if (!result.append_converted_units(other, 0, -1, 1))
    raise_text(QEL_ERR_FAILED, qel_lit(u"in QelDescStr::operator +"));
  return result;
}

bool QelDescStr::insertc(int64_t index, const void* bytes, int64_t byte_count, uint32_t encoding, int64_t repeat) {
  int64_t len = length();
  // index counts units and may equal the length, which means appending. This is tested before the
  // empty insertion below, so a bad index raises even when there is nothing to insert.
  if (index < 0 || index > len)
    raise_text(QEL_ERR_INVALID_PARAMETER, qel_lit(u"in QelDescStr::insertc, inserting after end of string"));
  if (byte_count <= 0 || repeat <= 0) return true;
  // This also covers an empty string, which takes over the encoding of the inserted text.
  if (index == len) return append_text(bytes, byte_count, encoding, repeat);
  uint32_t mine = get_encoding();
  if (!insertable(encoding, mine)) {
    if (static_cast<uint64_t>(byte_count) > kMaxBytes) return false;
    QelDescStr text(QelByteRange{bytes, static_cast<uint32_t>(byte_count)}, encoding);
    // Unlike the appending methods, this conversion is not strict. The call below returns to this
    // function with the text already in the string's encoding.
    if (text.convert(mine, 0) >= QEL_ERR_FIRST) return false;
    return insert(index, text, 0, -1, repeat);
  }
  uint64_t add = static_cast<uint64_t>(byte_count);
  // The division avoids computing add * repeat before it is known to fit. add cannot be 0, because
  // empty insertions have returned. Once this passes, the new length fits into kMaxBytes.
  if (static_cast<uint64_t>(repeat) > (kMaxBytes - m_byte_length) / add) return false;
  uint64_t total = add * static_cast<uint64_t>(repeat);
  // The inserted bytes may come from this string itself: keep them alive.
  QelDescStr keep;
  const uint8_t* data = get_data();
  const auto* src = static_cast<const uint8_t*>(bytes);
  // Both making room and moving the tail could change the source when it lies in this buffer, so
  // it is copied first.
  if (data && src >= data && src < data + m_byte_length) {
    if (!keep.assign_bytes(bytes, add)) return false;
    src = keep.get_data();
  }
  uint64_t at = static_cast<uint64_t>(index) * unit_size();
  if (!ensure_capacity(m_byte_length + total)) return false;
  // Fetched anew, since ensure_capacity may have replaced the buffer and data may point to the old
  // one.
  uint8_t* out = const_cast<uint8_t*>(get_data());
  // The tail must move before the gap is filled. For "abef" with "cd" at 2, "ef" goes from offset
  // 2 to 4 and "cd" then lands at 2. The ranges can overlap, so a plain memcpy would not do.
  qel_move_bytes(out + at + total, out + at, m_byte_length - at);
  for (int64_t i = 0; i < repeat; ++i) std::memcpy(out + at + add * i, src, add);
  m_byte_length += static_cast<uint32_t>(total);
  return true;
}

bool QelDescStr::insert_code_point(int64_t index, uint32_t code_point, uint32_t encoding, int64_t repeat) {
  uint8_t buf[8];
  uint32_t n = encode_cp(code_point, encoding, buf);
  return insertc(index, buf, n, encoding, repeat);
}

bool QelDescStr::insert(int64_t index, const QelDescStr& other, int64_t first, int64_t count, int64_t repeat) {
  QelDescStr part;
  part.assign_mid(other, first, count);
  return insertc(index, part.get_data(), part.byte_length(), part.get_encoding(), repeat);
}

// ===========================================================================
// Trimming, padding, rewriting

bool QelDescStr::trim(bool left, bool right, const uint32_t* set, uint32_t set_size) {
  // The result tells whether anything was removed, not whether the call succeeded.
  if (is_empty()) return false;
  Span s = span_of(*this);
  // For one-byte units the set is compared with single byte values, without decoding.
  if (s.t->unit_size == 1) return raw_trim(left, right, set, set_size);
  uint64_t begin = 0, end = s.n;
  if (left) {
    uint32_t len;
    while (begin < end && is_member(set, set_size, read_cp(s, begin, len), nullptr)) begin += len;
  }
  if (right) {
    while (end > begin) {
      uint64_t prev = step_back(s, end);
      if (prev < begin) break;
      uint32_t len;
      if (!is_member(set, set_size, read_cp(s, prev, len), nullptr)) break;
      end = prev;
    }
  }
  if (begin == 0 && end == s.n) return false;
  // Keeps the bytes from begin up to end. When every character is in the set the two offsets meet
  // and the string becomes empty.
  share_bytes(*this, static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
  return true;
}

bool QelDescStr::trim_spaces(bool left, bool right) {
  if (QelMbcsTool::is_unicode(get_encoding())) return trim(left, right, kUnicodeSpaces, std::size(kUnicodeSpaces));
  return trim(left, right, kAsciiSpaces, std::size(kAsciiSpaces));
}

bool QelDescStr::trim_eol() { return trim(false, true, kLineEnds, std::size(kLineEnds)); }

bool QelDescStr::trim_set(bool left, bool right, const QelDescStr& set) {
  std::vector<uint32_t> members;
  QelDescStr wide = set;
  // A text of at most 512 units holds at most 512 code points, so the limit in the loop below
  // never drops a member; only longer sets are converted first.
  if (wide.get_encoding() != QelEncoding::utf32 && wide.length() > 512) {
    int32_t code = wide.convert(QelEncoding::utf32, 1);
    if (qel_is_error(code)) QelError::raise(code);
  }
  if (wide.get_encoding() == QelEncoding::utf32) {
    members.resize(wide.byte_length() / 4);
    // An empty vector may give a null data pointer, which memcpy must not receive even for 0
    // bytes.
    if (!members.empty()) std::memcpy(members.data(), wide.get_data(), members.size() * 4);
  } else {
    Span s = span_of(wide);
    uint32_t len;
    for (uint64_t off = 0; off < s.n && members.size() < 512; off += len) members.push_back(read_cp(s, off, len));
  }
  return trim(left, right, members.data(), static_cast<uint32_t>(members.size()));
}

void QelDescStr::pad(QelDescStr& result, const QelDescStr& text, const QelDescStr& pad_text, int64_t width,
                     bool right_align) {
  int64_t len = text.length();
  // width counts units. A text that already fills it is copied whole, never cut.
  if (len >= width) {
    result = text;
    return;
  }
  if (pad_text.is_empty()) raise_text(QEL_ERR_INVALID_PARAMETER, qel_lit(u"in QelDescStr::pad, empty pad text"));
  QelDescStr filler = pad_text;
  // The filler must be in the text's encoding before it is measured, as width, len and flen are
  // all counted in units of that encoding.
  int32_t code = filler.convert(text.get_encoding(), 1);
  if (qel_is_error(code)) QelError::raise(code);
  int64_t flen = filler.length();
  if (flen == 0) raise_text(QEL_ERR_INVALID_PARAMETER, qel_lit(u"in QelDescStr::pad, empty pad text"));
  int64_t room = width - len;
  QelDescStr out;
  if (!out.reserve(width, text.get_encoding())) QelError::raise(QEL_ERR_NO_MEMORY);
  bool ok = true;
  if (!right_align) ok = out.append(text);
  // Whole copies come first, then the beginning of one more. With width 10, a text of 3 and a
  // filler of 3 units, room is 7: two copies and 1 unit.
  ok = ok && out.append_units(filler, 0, flen, room / flen);
  ok = ok && out.append_units(filler, 0, room % flen, 1);
  if (right_align) ok = ok && out.append(text);
  if (!ok) QelError::raise(QEL_ERR_NO_MEMORY);
  out.set_encoding_word(text.get_encoding_word());
  // The padded text is built apart and moved only now, so result may be the same object as text or
  // pad_text.
  result = std::move(out);
}

bool QelDescStr::reverse() {
  if (is_empty()) return true;
  Span s = span_of(*this);
  uint8_t* out = new (std::nothrow) uint8_t[round_up8(s.n)];
  if (!out) return false;
  uint32_t len;
  for (uint64_t off = 0; off < s.n; off += len) {
    read_cp(s, off, len);
    // Each character lands at the mirrored place with its own bytes in order: 61 C3 A9 ("aé" in
    // UTF-8) becomes C3 A9 61, since the character at offset 1 goes to 3 - 1 - 2 = 0.
    std::memcpy(out + (s.n - off - len), s.p + off, len);
  }
  // On success the string owns the buffer; on failure it still belongs to this function, which
  // must free it.
  if (!adopt_bytes(out, static_cast<uint32_t>(s.n), static_cast<uint32_t>(round_up8(s.n)))) {
    delete[] out;
    return false;
  }
  return true;
}

bool QelDescStr::remove_code_points(CodePointPredicate predicate, void* user) {
  Span s = span_of(*this);
  QelDescStr kept;
  bool removed = false;
  uint64_t run = 0;  // start of the run being kept
  uint32_t len;
  for (uint64_t off = 0; off < s.n; off += len) {
    uint32_t c = read_cp(s, off, len);
    if (!predicate(c, user)) continue;
    // The copy is started only at the first removal, so a string with nothing to remove is neither
    // copied nor changed.
    if (!removed) {
      if (!kept.reserve(length(), get_encoding())) return false;
      kept.set_encoding_word(m_encoding);
      removed = true;
    }
    // Kept characters are copied in runs. Removing '-' from "a-b-" appends bytes 0 to 1 and then 2
    // to 3, with run moving to 2 and to 4. s.p still points into this string, which is replaced
    // only at the end.
    if (off > run && !kept.append_raw(s.p + run, static_cast<int64_t>(off - run), get_encoding())) return false;
    run = off + len;
  }
  if (!removed) return true;
  if (s.n > run && !kept.append_raw(s.p + run, static_cast<int64_t>(s.n - run), get_encoding())) return false;
  kept.set_encoding_word(m_encoding);
  *this = std::move(kept);
  return true;
}

bool QelDescStr::transform_code_points(CodePointMapping mapping, void* user) {
  Span s = span_of(*this);
  uint32_t enc = get_encoding();
  QelDescStr out;
  bool changed = false;
  uint32_t len;
  for (uint64_t off = 0; off < s.n; off += len) {
    uint32_t c = read_cp(s, off, len);
    uint32_t m = mapping(c, user);
    if (!changed) {
      if (m == c) continue;
      if (!out.reserve(length(), enc)) return false;
      out.set_encoding_word(m_encoding);
      // At the first character that changes, everything before it is copied at once; from there on
      // each character is encoded again, changed or not. The reserved length is only a first
      // guess, as a mapped character may be wider.
      if (off && !out.append_raw(s.p, static_cast<int64_t>(off), enc)) return false;
      changed = true;
    }
    if (!out.append_code_point(m, enc)) return false;
  }
  if (!changed) return true;
  out.set_encoding_word(m_encoding);
  *this = std::move(out);
  return true;
}

bool QelDescStr::make_lower() {
  const IQelCharacterProperties* props = get_descriptor()->properties;
  // An encoding without character properties has no case to map: the text stays as it is, and that
  // counts as success.
  if (!props) return true;
  return transform_code_points(
      [](uint32_t c, void* p) { return static_cast<const IQelCharacterProperties*>(p)->to_lower(c); },
      const_cast<IQelCharacterProperties*>(props));
}

bool QelDescStr::make_upper() {
  const IQelCharacterProperties* props = get_descriptor()->properties;
  if (!props) return true;
  return transform_code_points(
      [](uint32_t c, void* p) { return static_cast<const IQelCharacterProperties*>(p)->to_upper(c); },
      const_cast<IQelCharacterProperties*>(props));
}

bool QelDescStr::apply_case_mode(int32_t case_mode) {
  if (case_mode == 0) return true;
  // Mode 3 is stored as lower case, like mode 1. Mode 2, for which fold takes the search key, is
  // refused here like any other value.
  if (case_mode == 1 || case_mode == 3) return make_lower();
  QelError::raise(QEL_ERR_NOT_IMPLEMENTED);
}

void QelDescStr::mirror_glyphs() {
  uint32_t previous = get_encoding();
  // Mirroring looks up Unicode code points, so text of an encoding not compatible with UTF-16
  // makes a round trip through it.
  bool converted = !QelMbcsTool::are_compatible(previous, QelEncoding::utf16);
  if (converted) {
    int32_t code = convert(QelEncoding::utf16, 1);
    if (qel_is_error(code)) QelError::raise(code);
  }
  if (!transform_code_points([](uint32_t c, void*) { return QelUnicode::mirror(c); }, nullptr))
    QelError::raise(QEL_ERR_NO_MEMORY);
  if (converted) {
    // Strict again, so a mirrored character that the old encoding cannot hold raises instead of
    // being replaced.
    int32_t code = convert(previous, 1);
    if (qel_is_error(code)) QelError::raise(code);
  }
}

// ===========================================================================
// Conversion

namespace {

// The unit width of the Unicode forms whose units below 0x80 are the ASCII
// characters (ASCII itself, UTF-8, UTF-16 and UTF-32 in machine order); 0
// for any other encoding.
size_t ascii_unit_width(uint32_t encoding) {
  // The swapped forms must not be added here: the helpers below read units in machine order.
  switch (encoding) {
    case QelEncoding::us_ascii:
    case QelEncoding::utf8: return 1;
    case QelEncoding::utf16: return 2;
    case QelEncoding::utf32: return 4;
    default: return 0;
  }
}

// Whether every unit is below 0x80 (an ASCII character).
template <class From>
bool ascii_units_only(const uint8_t* bytes, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    From unit;
    std::memcpy(&unit, bytes + i * sizeof unit, sizeof unit);
    if (static_cast<uint32_t>(unit) >= 0x80) return false;
  }
  return true;
}

// ASCII units copied at another width (the conversion tables would give the
// same units).
template <class From, class To>
void copy_ascii_units(const uint8_t* bytes, size_t units, uint8_t* out) {
  // Loses nothing when narrowing only because the caller has checked that every unit is below
  // 0x80. 'A' at width 2 is 41 00 on a little-endian machine and becomes 41 at width 1.
  for (size_t i = 0; i < units; ++i) {
    From unit;
    std::memcpy(&unit, bytes + i * sizeof unit, sizeof unit);
    const To wide = static_cast<To>(unit);
    std::memcpy(out + i * sizeof wide, &wide, sizeof wide);
  }
}

template <class From>
void copy_ascii_units_to(size_t width, const uint8_t* bytes, size_t units, uint8_t* out) {
  // width must be 1, 2 or 4; anything but 1 and 2 is written as 4-byte units.
  if (width == 1) return copy_ascii_units<From, uint8_t>(bytes, units, out);
  if (width == 2) return copy_ascii_units<From, char16_t>(bytes, units, out);
  copy_ascii_units<From, char32_t>(bytes, units, out);
}

}  // namespace

// Converts in place and returns 0 or an error code. The new text is built in its own buffer and
// the encoding changes only once that buffer is adopted, so the string keeps its old content and
// encoding on failure.
int32_t QelDescStr::convert(uint32_t target_encoding, uint32_t flags) {
  uint32_t source = get_encoding();
  if (source == target_encoding) return 0;
  // ASCII bytes mean the same in a one-byte encoding that is not EBCDIC, so a change of label is
  // enough, as it is for an empty string.
  if (is_empty() || (source == QelEncoding::us_ascii && QelMbcsTool::is_not_ebcdic(target_encoding) &&
                     QelMbcsTool::get_unit_size(target_encoding) == 1)) {
    m_encoding = target_encoding;
    return 0;
  }
  // ASCII text between the Unicode forms (names, attribute values,
  // keywords) changes only its unit width: no conversion context. The
  // result has the room a conversion gives (the size and 4, rounded up to 8).
  const size_t from_width = ascii_unit_width(source);
  const size_t to_width = ascii_unit_width(target_encoding);
  // ASCII as the target is left to the conversion below. So is text whose byte count is no
  // multiple of the unit width, since its last unit is cut.
  if (from_width != 0 && to_width != 0 && target_encoding != QelEncoding::us_ascii &&
      m_byte_length % from_width == 0) {
    const size_t units = m_byte_length / from_width;
    const uint64_t size = uint64_t(units) * to_width;
    const uint8_t* bytes = get_data();
    const bool ascii = from_width == 1 ? qel_ascii_prefix(bytes, units) == units
                       : from_width == 2 ? ascii_units_only<char16_t>(bytes, units)
                                         : ascii_units_only<char32_t>(bytes, units);
    if (ascii) {
      // A size of 13 gives round_up8(17) = 24, so at least 4 spare bytes always follow the text.
      const uint64_t capacity = round_up8(size + 4);
      if (capacity > kMaxBytes) return QEL_ERR_NO_MEMORY;
      uint8_t* out = new (std::nothrow) uint8_t[capacity];
      if (!out) return QEL_ERR_NO_MEMORY;
      if (from_width == 1)
        copy_ascii_units_to<uint8_t>(to_width, bytes, units, out);
      else if (from_width == 2)
        copy_ascii_units_to<char16_t>(to_width, bytes, units, out);
      else
        copy_ascii_units_to<char32_t>(to_width, bytes, units, out);
      if (!adopt_bytes(out, static_cast<uint32_t>(size), static_cast<uint32_t>(capacity))) {
        delete[] out;
        return QEL_ERR_NO_MEMORY;
      }
      m_encoding = target_encoding;
      return 0;
    }
  }
  QelMbcsConversionHolder ctxt;
  QelMbcsTool::get_conversion(ctxt, source, target_encoding, (flags & 1) != 0, 2);
  if (!ctxt) return QEL_ERR_NO_MAPPING;
  // The first of two passes: it only counts the bytes, so that the buffer can be allocated once at
  // the right size.
  size_t size = 0;
  int32_t code = qel_conversion_status_to_error(ctxt->measure(get_data(), m_byte_length, size));
  if (qel_is_error(code)) return code;
  // A text that converts to nothing gets no buffer at all, only the new label.
  if (size == 0) {
    release();
    m_encoding = target_encoding;
    return 0;
  }
  uint64_t capacity = round_up8(uint64_t(size) + 4);
  if (capacity > kMaxBytes) return QEL_ERR_NO_MEMORY;
  uint8_t* out = new (std::nothrow) uint8_t[capacity];
  if (!out) return QEL_ERR_NO_MEMORY;
  // produced goes in as the capacity and comes back as the bytes written. It is given the measured
  // size, not the larger allocation, so the second pass cannot write more than the first one
  // counted.
  size_t produced = size, lost = 0;
  code = qel_conversion_status_to_error(ctxt->convert(get_data(), m_byte_length, out, produced, lost));
  // Both passes must agree. Fewer bytes than measured would leave uninitialised ones at the end of
  // the text.
  if (!qel_is_error(code) && produced != size) code = QEL_ERR_INCONSISTENT;
  if (qel_is_error(code)) {
    delete[] out;
    return code;
  }
  if (!adopt_bytes(out, static_cast<uint32_t>(size), static_cast<uint32_t>(capacity))) {
    delete[] out;
    return QEL_ERR_NO_MEMORY;
  }
  m_encoding = target_encoding;
  return 0;
}

QelDescStr QelDescStr::get_converted(uint32_t target_encoding, uint32_t flags) const {
  QelDescStr copy = *this;
  int32_t code = copy.convert(target_encoding, flags);
  // Raises where convert would return a code; the string itself is never changed, because the work
  // is done on a copy.
  if (qel_is_error(code)) QelError::raise(code);
  return copy;
}

int32_t QelDescStr::normalize(int32_t form) {
  // The string stays in UTF-16 afterwards, whatever its encoding was before, even when the
  // normalisation itself fails.
  int32_t code = convert(QelEncoding::utf16, 1);
  if (qel_is_error(code)) return code;
  char16_t* out = nullptr;
  size_t units = 0;
  code = QelConversion::normalize_utf16(reinterpret_cast<const char16_t*>(get_data()), m_byte_length / 2, form, out,
                                        units);
  if (qel_is_error(code)) return code;
  bool ok = assign_bytes(out, uint64_t(units) * 2);
  // The array received from normalize_utf16 belongs to this function and is freed whether or not
  // the copy worked.
  delete[] out;
  return ok ? 0 : QEL_ERR_NO_MEMORY;
}

bool QelDescStr::check_utf(QelSavedError* error) const {
  uint32_t enc = get_encoding();
  // Only Unicode encodings have a form to check; any other text passes. On success error is
  // overwritten with an empty one, so a caller may reuse the variable.
  if (QelMbcsTool::is_unicode(enc) && !QelMbcsTool::check_utf(get_data(), m_byte_length, enc, error)) return false;
  if (error) *error = QelSavedError();
  return true;
}

// True means that no NUL character was found. A QelError thrown on the way, for instance while the
// message is built, is also stored and answered with false.
bool QelDescStr::test_binary(QelSavedError* error) const {
  try {
    Span s = span_of(*this);
    // In UTF-8 a NUL is a zero byte: runs of other ASCII bytes are passed
    // over without decoding.
    const bool utf8 = s.t->encoding == QelEncoding::utf8;
    uint32_t len;
    for (uint64_t off = 0; off < s.n; off += len) {
      if (utf8) {
        // The skipped run may reach the end of the text, so the offset is tested again before
        // anything is decoded.
        off += qel_ascii_prefix(s.p + off, s.n - off, true);
        if (off >= s.n) break;
      }
      if (read_cp(s, off, len) == 0) {
        if (error)
          *error = QelSavedError(
              QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"The text contains binary characters", nullptr)));
        return false;
      }
    }
  } catch (const QelError& e) {
    if (error) *error = QelSavedError(e);
    return false;
  }
  if (error) *error = QelSavedError();
  return true;
}

// ===========================================================================
// Raw-byte layer

namespace {

// Byte range [from, to) of a content of n bytes; -1 as to means n.
inline void byte_range(int64_t from, int64_t to, uint64_t n, uint64_t& f, uint64_t& t) {
  // Offsets in the raw layer count bytes, not units, and are clamped to the content. f may end up
  // above t, which the callers treat as an empty range.
  f = from < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(from), n);
  t = to < 0 ? n : std::min<uint64_t>(static_cast<uint64_t>(to), n);
}

inline int digit_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  // 99 is above every base up to 36, so the caller's single comparison rejects both foreign
  // characters and digits too large for the base.
  return 99;
}

// Digits of a whole byte run; false on a bad digit, an empty run or overflow.
[[nodiscard]] bool parse_u64(const uint8_t* p, uint64_t n, uint32_t base, uint64_t* value) {
  // Signs and spaces are not digits either, so the run must consist of digits alone.
  if (n == 0 || base < 2 || base > 36) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; ++i) {
    int d = digit_value(p[i]);
    if (d >= static_cast<int>(base)) return false;
    // The builtins return true when the result does not fit: 18446744073709551615 is accepted in
    // base 10, one more is refused. The caller's value is written only after the last digit.
    if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(d), &v)) return false;
  }
  *value = v;
  return true;
}

}  // namespace

int32_t QelDescStr::raw_compare(const void* bytes, uint64_t byte_count, bool prefix, int64_t* index) const noexcept {
  return compare_bytes(get_data(), m_byte_length, static_cast<const uint8_t*>(bytes), byte_count, prefix, index);
}

bool QelDescStr::raw_find_byte(uint8_t byte, int64_t* position, int64_t from, int64_t to) const noexcept {
  uint64_t f, t;
  byte_range(from, to, m_byte_length, f, t);
  if (f >= t) return false;
  const uint8_t* p = get_data();
  const void* hit = std::memchr(p + f, byte, t - f);
  if (!hit) return false;
  if (position) *position = static_cast<const uint8_t*>(hit) - p;
  return true;
}

bool QelDescStr::raw_rfind_byte(uint8_t byte, int64_t* position, int64_t from, int64_t to) const noexcept {
  uint64_t f, t;
  // The arguments are swapped on purpose: from is the upper end here, so -1 becomes the length,
  // while a negative to becomes 0.
  byte_range(to, from, m_byte_length, t, f);  // [to, from)
  if (f <= t) return false;
  const uint8_t* p = get_data();
  const void* hit = memrchr(p + t, byte, f - t);
  if (!hit) return false;
  if (position) *position = static_cast<const uint8_t*>(hit) - p;
  return true;
}

int64_t QelDescStr::raw_count_byte(uint8_t byte, int64_t from, int64_t to) const noexcept {
  uint64_t f, t;
  byte_range(from, to, m_byte_length, f, t);
  const uint8_t* p = get_data();
  int64_t count = 0;
  for (uint64_t i = f; i < t; ++i) count += p[i] == byte;
  return count;
}

bool QelDescStr::raw_find(const void* needle, uint64_t needle_length, int64_t* position, int64_t from, int64_t to,
                          uint32_t step) const noexcept {
  uint64_t f, t, pos = 0;
  byte_range(from, to, m_byte_length, f, t);
  if (!bytes_find(get_data(), f, t, static_cast<const uint8_t*>(needle), needle_length, step, &pos)) return false;
  if (position) *position = static_cast<int64_t>(pos);
  return true;
}

bool QelDescStr::raw_rfind(const void* needle, uint64_t needle_length, int64_t* position, int64_t from, int64_t to,
                           uint32_t step) const noexcept {
  uint64_t f, t, pos = 0;
  byte_range(to, from, m_byte_length, t, f);
  if (!bytes_rfind(get_data(), m_byte_length, f, t, static_cast<const uint8_t*>(needle), needle_length, step, &pos))
    return false;
  if (position) *position = static_cast<int64_t>(pos);
  return true;
}

int64_t QelDescStr::raw_replace_byte(uint8_t from_byte, uint8_t to_byte, int64_t max_count) noexcept {
  if (max_count == 0 || from_byte == to_byte) return 0;
  int64_t first = 0;
  // Looks before making the buffer writable, so a string without the byte is left alone. first is
  // an offset, not a pointer, and stays right if the buffer is replaced.
  if (!raw_find_byte(from_byte, &first)) return 0;
  if (!ensure_capacity(m_byte_length)) return -1;
  uint8_t* p = const_cast<uint8_t*>(get_data());
  int64_t done = 0;
  for (uint64_t i = static_cast<uint64_t>(first); i < m_byte_length; ++i) {
    if (p[i] != from_byte) continue;
    p[i] = to_byte;
    // done counts up from 1 and never equals a negative max_count, which therefore means no limit.
    if (++done == max_count) break;
  }
  return done;
}

int64_t QelDescStr::raw_replace(const void* needle, uint64_t needle_length, const void* replacement,
                                uint64_t replacement_length, int64_t max_count, int64_t from, int64_t to,
                                uint32_t step) noexcept {
  if (needle_length == 0 || max_count == 0) return 0;
  uint64_t f, t;
  byte_range(from, to, m_byte_length, f, t);
  const uint8_t* p = get_data();
  const auto* nd = static_cast<const uint8_t*>(needle);
  // The first pass only collects the positions, so the new size is known before the one allocation
  // is made.
  std::vector<uint64_t> hits;
  uint64_t at = f, pos = 0;
  while (bytes_find(p, at, t, nd, needle_length, step, &pos)) {
    hits.push_back(pos);
    if (max_count > 0 && static_cast<int64_t>(hits.size()) >= max_count) break;
    // Matches do not overlap. With f = 0, step = 2 and a needle of 3 bytes, a hit at 0 moves at to
    // 3 and the adjustment below to 4. If that passes t, bytes_find answers false.
    at = pos + needle_length;
    // Keep the candidates on the step grid of the first position.
    if (step > 1 && (at - f) % step) at += step - (at - f) % step;
  }
  if (hits.empty()) return 0;
  // Added before subtracting, so the unsigned value cannot dip below zero: 10 bytes with 2 hits, a
  // needle of 3 and a replacement of 5 give 10 + 10 - 6 = 14.
  uint64_t size = m_byte_length + hits.size() * replacement_length - hits.size() * needle_length;
  if (size > kMaxBytes) return -1;
  uint64_t capacity = round_up8(size + 4);
  uint8_t* out = new (std::nothrow) uint8_t[capacity];
  if (!out) return -1;
  uint64_t w = 0, r = 0;
  // r walks through the old text and w through the new one: the piece before each hit, the
  // replacement, then on behind the needle. The old buffer is untouched until adopt_bytes, so
  // needle and replacement may point into it.
  for (uint64_t h : hits) {
    std::memcpy(out + w, p + r, h - r);
    w += h - r;
    if (replacement_length) std::memcpy(out + w, replacement, replacement_length);
    w += replacement_length;
    r = h + needle_length;
  }
  std::memcpy(out + w, p + r, m_byte_length - r);
  if (!adopt_bytes(out, static_cast<uint32_t>(size), static_cast<uint32_t>(capacity))) {
    delete[] out;
    return -1;
  }
  return static_cast<int64_t>(hits.size());
}

bool QelDescStr::raw_trim(bool left, bool right, const uint32_t* set, uint32_t set_size) noexcept {
  const uint8_t* p = get_data();
  uint64_t begin = 0, end = m_byte_length;
  if (left)
    while (begin < end && is_member(set, set_size, p[begin], nullptr)) ++begin;
  if (right)
    while (end > begin && is_member(set, set_size, p[end - 1], nullptr)) --end;
  // Nothing was trimmed, so the buffer is left as it is and the caller learns that nothing
  // changed.
  if (begin == 0 && end == m_byte_length) return false;
  share_bytes(*this, static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
  return true;
}

bool QelDescStr::raw_trim_spaces(bool left, bool right) noexcept {
  return raw_trim(left, right, kRawSpaces, std::size(kRawSpaces));
}

bool QelDescStr::raw_parse_uint64(uint32_t base, uint64_t* value) const noexcept {
  uint64_t v;
  if (!parse_u64(get_data(), m_byte_length, base, &v)) return false;
  if (value) *value = v;
  return true;
}

bool QelDescStr::raw_parse_int64(uint32_t base, int64_t* value) const noexcept {
  const uint8_t* p = get_data();
  uint64_t n = m_byte_length;
  if (n == 0) return false;
  bool negative = false;
  uint64_t start = 0;
  // Blanks are allowed after a sign but not before it or before a number without one: "- 12" gives
  // -12, while " 12" fails. A sign alone leaves an empty run, which parse_u64 refuses.
  if (p[0] == '-' || p[0] == '+') {
    negative = p[0] == '-';
    start = 1;
    while (start < n && is_member(kRawSpaces, std::size(kRawSpaces), p[start], nullptr)) ++start;
  }
  uint64_t magnitude;
  if (!parse_u64(p + start, n - start, base, &magnitude)) return false;
  // The same limit holds for both signs, so the accepted range is -INT64_MAX to INT64_MAX and the
  // negation below cannot overflow.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  if (value) *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool QelDescStr::raw_parse_int32(uint32_t base, int32_t* value) const noexcept {
  int64_t v;
  // Parsed at 64 bits first, so a number too large for 32 bits is refused instead of cut.
  if (!raw_parse_int64(base, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  if (value) *value = static_cast<int32_t>(v);
  return true;
}

bool QelDescStr::raw_append_uint64(uint64_t value, uint32_t base) noexcept {
  if (base < 2 || base > 36) return false;
  // Enough for the longest case, a 64-bit value in base 2. No terminator is needed, as the count
  // is passed along.
  char digits[64];
  int n = 0;
  // The digits come out lowest first and are reversed afterwards. The test stands at the end so
  // that 0 still yields one digit.
  do {
    uint32_t d = static_cast<uint32_t>(value % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    value /= base;
  } while (value);
  std::reverse(digits, digits + n);
  return append_raw(digits, n, get_encoding());
}

bool QelDescStr::assign_narrowed(const char16_t* units, uint64_t count) noexcept {
  if (count > kMaxBytes) return false;
  if (count == 0) {
    clear();
    return true;
  }
  uint8_t* out = new (std::nothrow) uint8_t[round_up8(count)];
  if (!out) return false;
  // Keeps only the low byte of each unit, so U+0141 becomes 0x41. It suits units that carry byte
  // values; the string's encoding is not changed here.
  for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(units[i]);
  if (!adopt_bytes(out, static_cast<uint32_t>(count), static_cast<uint32_t>(round_up8(count)))) {
    delete[] out;
    return false;
  }
  return true;
}

bool QelDescStr::percent_code(bool encode) noexcept {
  const uint8_t* p = get_data();
  uint64_t n = m_byte_length;
  auto hex = [](uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // These bytes pass through unescaped. A space becomes %20 and "é" in UTF-8 becomes %C3%A9, while
  // '/' stays, so a path keeps its structure.
  auto plain = [](uint8_t c) {
    return c == '-' || c == '.' || c == '/' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  };
  uint64_t first = 0;
  if (encode) {
    while (first < n && plain(p[first])) ++first;
  } else {
    // Looks for the first byte that decoding would change. A '%' without two hex digits behind it
    // is ordinary text and is copied as it stands: "100%" is left alone.
    while (first < n && p[first] != '+' &&
           !(p[first] == '%' && first + 2 < n && hex(p[first + 1]) >= 0 && hex(p[first + 2]) >= 0))
      ++first;
  }
  // With nothing to change, the string keeps its buffer.
  if (first == n) return true;
  std::vector<uint8_t> out(p, p + first);
  static const char kHex[] = "0123456789ABCDEF";
  for (uint64_t i = first; i < n; ++i) {
    uint8_t c = p[i];
    if (encode) {
      if (plain(c)) {
        out.push_back(c);
      } else {
        out.push_back('%');
        out.push_back(static_cast<uint8_t>(kHex[c >> 4]));
        out.push_back(static_cast<uint8_t>(kHex[c & 15]));
      }
    } else if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < n && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      out.push_back(static_cast<uint8_t>(hex(p[i + 1]) * 16 + hex(p[i + 2])));
      // Skips the two digits just used; the loop's own step then passes the last of them.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The result was gathered in a separate vector, so p stayed readable for the whole loop.
  return assign_bytes(out.data(), out.size());
}

// ===========================================================================
// Keys of dictionaries over wxString

uint32_t qel_wx_string_hash(const wxString& text) { return QelDescStr::hash(QelDescStr(text, QelEncoding::utf16)); }

// Exact and case-sensitive, so that two keys that are equal here have the same UTF-16 text and
// therefore the same hash.
bool qel_wx_string_equal(const wxString& a, const wxString& b) { return a.IsSameAs(b, true); }
