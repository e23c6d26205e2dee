// The entity table: decoding of references in texts and attribute values,
// escaping of the five characters on output; and the text helpers of the
// XMLite sources.
#include <cstring>
#include <new>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "platform/utf8.h"
#include "xml/xmlite.h"
#include "xml/xmlite_text.h"

namespace XMLite {
namespace {

// Turns reserved characters into references and references back into characters, whatever encoding
// a string is in, and supplies the name comparison, unit access and growing byte buffer used to
// write a tree. The constructor builds a 256-entry lookup from these rows holding row index + 1,
// so a scan tests one entry per byte and subtracts one to reach the row. Encoding counts hits
// first, hands the input back when there are none, and otherwise runs encode_units for 16- and
// 32-bit text or append_escaped for bytes. Decoding is done on UTF-8 by decode_utf8, with decode
// converting before and after it.
constexpr EntityTable::Row kRows[EntityTable::kRowCount] = {
    {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
};

// Marks U+0000 in the escape table: dropped, not replaced.
constexpr uint8_t kDrop = 0x80;

// Zero, the surrogates 0xD800 to 0xDFFF and values above 0x10FFFF fail; decode_utf8 asks this
// before it encodes a number, so none of them reaches the output.
bool valid_code_point(uint32_t cp) { return cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Digits [p, end) of base 10 or 16 as an unsigned 32-bit number: false when
// empty or on any other character. A number that does not fit in 32 bits
// reads as 0xFFFFFFFF, so that it counts as above U+10FFFF, not as text.
bool read_number(const char* p, const char* end, uint32_t base, uint32_t* value) {
  // No digits, as in "&#;" or "&#x;", is no number; the caller then leaves the "&" as text.
  if (p == end) return false;
  uint64_t v = 0;
  bool overflow = false;
  for (; p < end; ++p) {
    uint32_t c = static_cast<uint8_t>(*p), d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Once the value has passed 32 bits it is no longer updated, so the 64-bit v cannot wrap
    // however many digits follow. The loop still goes on, because a later character that is no
    // digit must make the whole thing text. With "4294967296" the last step gives 429496729 * 10 +
    // 6, one above 0xFFFFFFFF, and the result is 0xFFFFFFFF.
    if (!overflow) {
      v = v * base + d;
      overflow = v > 0xFFFFFFFFu;
    }
  }
  *value = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return true;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// encode over 16- or 32-bit units, in machine order or swapped.
template <class Unit>
QelDescStr encode_units(const EntityTable& table, const QelDescStr& text, bool swapped) {
  const size_t n = text.byte_length() / sizeof(Unit);
  const uint8_t* bytes = text.get_data();
  // Copies the unit out with memcpy, so the buffer needs no alignment, and brings it into machine
  // order, so that the comparisons below see real character values.
  auto unit = [&](size_t i) {
    Unit u;
    std::memcpy(&u, bytes + i * sizeof(Unit), sizeof(Unit));
    if (swapped) {
      if constexpr (sizeof(Unit) == 2)
        u = swap16(u);
      else
        u = swap32(u);
    }
    return u;
  };
  // The range test must come before the cast: U+0126 cut to one byte would be 0x26, the "&", and
  // would be escaped by mistake.
  auto index_of = [&](Unit u) -> uint8_t { return u < 0x80 ? table.escape_index(static_cast<uint8_t>(u)) : 0; };
  size_t hits = 0;
  for (size_t i = 0; i < n; ++i)
    if (index_of(unit(i))) ++hits;
  if (hits == 0) return text;
  QelDescStr out;
  const uint32_t encoding = text.get_encoding();
  // Room for ten extra units per hit is more than enough, since the longest reference has six
  // units and takes the place of one. For "a<b", n is 3 and hits is 1: 13 units are reserved and 6
  // are written.
  if (!out.reserve(static_cast<int64_t>(n + 10 * hits), encoding)) QelError::raise(QEL_ERR_NO_MEMORY);
  uint8_t* w = nullptr;
  if (!out.get_write_buffer(0, (n + 10 * hits) * sizeof(Unit), &w)) QelError::raise(QEL_ERR_NO_MEMORY);
  size_t k = 0;
  // Takes a unit in machine order and swaps it back when the text is swapped, so the output keeps
  // the byte order of the input. References go through here too, as their characters are plain
  // ASCII values.
  auto put = [&](Unit u) {
    if (swapped) {
      if constexpr (sizeof(Unit) == 2)
        u = swap16(u);
      else
        u = swap32(u);
    }
    std::memcpy(w + k * sizeof(Unit), &u, sizeof(Unit));
    ++k;
  };
  for (size_t i = 0; i < n; ++i) {
    Unit u = unit(i);
    uint8_t e = index_of(u);
    if (e == 0) {
      put(u);
    } else if (!(e & kDrop)) {
      // A dropped zero matches neither branch and writes nothing, though it did count as a hit;
      // without that count, a text whose one special unit is a zero would be returned unchanged.
      const EntityTable::Row& row = table.row(e - 1u);
      for (uint32_t j = 0; j < row.length; ++j) put(static_cast<Unit>(row.reference[j]));
    }
  }
  // Cuts the string from its reserved length to the k units written, so the unused tail never
  // becomes part of the text.
  QelDescStr result;
  result.assign_left(out, static_cast<int64_t>(k));
  return result;
}

}  // namespace

EntityTable::EntityTable() {
  std::memset(m_escape, 0, sizeof m_escape);
  for (uint32_t i = 0; i < kRowCount; ++i) {
    m_rows[i] = kRows[i];
    m_escape[static_cast<uint8_t>(kRows[i].character)] = static_cast<uint8_t>(i + 1);
  }
  // Zero is no row, so it gets a mark with the high bit set, which no row index + 1 can have. Code
  // reading the table must test for kDrop before it subtracts one.
  m_escape[0] = kDrop;
}

const EntityTable& EntityTable::shared() {
  // A function-local static is built once, even when several threads make the first call together,
  // and is const from then on.
  static const EntityTable table;
  return table;
}

// Makes one pass from "&" to "&", copying the bytes between them unchanged and writing after
// whatever out already holds. An empty range succeeds without touching out.
bool EntityTable::decode_utf8(const char* from, const char* to, QelDescStr& out, const char** bad) const {
  const size_t n = static_cast<size_t>(to - from);
  if (n == 0) return true;
  if (out.is_empty()) out.set_encoding(QelEncoding::utf8);
  // Every reference is at least as long as what it stands for, so the
  // decoded text fits in the length of the source.
  const uint64_t base = out.byte_length();
  uint8_t* w = nullptr;
  if (!out.get_write_buffer(base, n, &w)) QelError::raise(QEL_ERR_NO_MEMORY);
  size_t k = 0;
  const char* p = from;
  // The first ";" at or after the "&" being read (to when there is none),
  // so that a text of many "&#" without ";" is scanned once.
  const char* semicolon = nullptr;
  const char* amp = static_cast<const char*>(std::memchr(p, '&', n));
  while (amp) {
    std::memcpy(w + k, p, static_cast<size_t>(amp - p));
    k += static_cast<size_t>(amp - p);
    p = amp + 1;
    bool replaced = false;
    if (to - amp > 1 && amp[1] == '#') {
      // A ";" found earlier still serves while it lies after this "&". In "&#&#65;" the first "&"
      // finds the ";" at index 6 but its digits are bad, so it stays; the second, at index 2,
      // reuses that position and gives "A", for "&#A" in all. The value to means that no ";" is
      // left, and is never searched again.
      if (!semicolon || (semicolon < amp && semicolon != to)) {
        semicolon = static_cast<const char*>(std::memchr(amp, ';', static_cast<size_t>(to - amp)));
        if (!semicolon) semicolon = to;
      }
      if (semicolon != to) {
        const char* digits = amp + 2;
        uint32_t number_base = 10;
        if (digits < semicolon && (*digits == 'x' || *digits == 'X')) {
          ++digits;
          number_base = 16;
        }
        uint32_t cp;
        if (read_number(digits, semicolon, number_base, &cp)) {
          // A well-formed number that names no valid character is an error, unlike malformed
          // digits, which stay text. Before returning, out is cut to what was decoded ahead of
          // this "&", so the caller gets no unwritten bytes.
          if (!valid_code_point(cp)) {
            if (bad) *bad = amp;
            QelDescStr kept;
            kept.assign_left(out, static_cast<int64_t>(base + k));
            out = kept;
            return false;
          }
          k += platform::utf8_encode(cp, w + k);
          p = semicolon + 1;
          replaced = true;
        }
      }
    } else {
      // The length test keeps memcmp inside the range when the text ends in the middle of a
      // reference, as in "&am".
      for (const Row& row : m_rows) {
        if (static_cast<size_t>(to - amp) >= row.length && std::memcmp(amp, row.reference, row.length) == 0) {
          w[k++] = static_cast<uint8_t>(row.character);
          p = amp + row.length;
          replaced = true;
          break;
        }
      }
    }
    // The "&" alone is copied and p stands just after it, so the characters that followed it are
    // read again as ordinary text and may hold the next "&".
    if (!replaced) w[k++] = '&';
    // The search resumes after the replaced reference, so decoded characters are not decoded
    // twice: "&amp;lt;" becomes "&lt;", not "<".
    amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(to - p)));
  }
  std::memcpy(w + k, p, static_cast<size_t>(to - p));
  k += static_cast<size_t>(to - p);
  // The buffer was opened for n bytes; any replacement makes the text shorter, and the surplus is
  // cut off here. Without replacements k equals n and no second string is made.
  if (k != n) {
    QelDescStr kept;
    kept.assign_left(out, static_cast<int64_t>(base + k));
    out = kept;
  }
  return true;
}

QelDescStr EntityTable::decode(const QelDescStr& text) const {
  const uint32_t encoding = text.get_encoding();
  const bool as_is = encoding == QelEncoding::utf8 || encoding == QelEncoding::us_ascii ||
                     encoding == QelEncoding::unspecified;
  QelDescStr source = as_is ? text : detail::to_utf8(text);
  const char* from = reinterpret_cast<const char*>(source.get_data());
  QelDescStr out;
  out.set_encoding(QelEncoding::utf8);
  // No data means nothing to decode; the result is an empty string already marked as UTF-8.
  if (!from) return out;
  const char* bad = nullptr;
  if (!decode_utf8(from, from + source.byte_length(), out, &bad)) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_XML_FORMAT);
  }
  out.set_encoding(QelEncoding::utf8);
  if (as_is) return out;
  // Back to the text's encoding when it holds every decoded character.
  QelDescStr back = out;
  // A character the original encoding lacks, brought in by a numeric reference, makes this
  // conversion fail, and the UTF-8 text is returned instead.
  if (back.convert(encoding, 1) == QEL_OK) return back;
  return out;
}

QelDescStr EntityTable::encode(const QelDescStr& text) const {
  if (text.is_empty()) return text;
  const uint32_t encoding = text.get_encoding();
  switch (encoding) {
    case QelEncoding::utf16:
      return encode_units<uint16_t>(*this, text, false);
    case QelEncoding::utf16_swapped:
      return encode_units<uint16_t>(*this, text, true);
    case QelEncoding::utf32:
      return encode_units<uint32_t>(*this, text, false);
    case QelEncoding::utf32_swapped:
      return encode_units<uint32_t>(*this, text, true);
    default:
      break;
  }
  // The byte table can be applied directly where bytes below 0x80 mean ASCII; other encodings go
  // through UTF-8 first, and the result then stays in UTF-8.
  QelDescStr source = detail::scans_as_ascii(encoding) ? text : detail::to_utf8(text);
  const uint8_t* p = source.get_data();
  const size_t n = source.byte_length();
  size_t hits = 0;
  for (size_t i = 0; i < n; ++i) hits += m_escape[p[i]] != 0;
  if (hits == 0) return source;
  detail::ByteSink sink;
  sink.reserve(n + 10 * hits);
  detail::append_escaped(sink, *this, p, n);
  QelDescStr out = sink.take();
  // The sink marks its string as UTF-8, so the source's own encoding is put back. This is right
  // for single-byte text because the inserted references are pure ASCII.
  out.set_encoding(source.get_encoding() == QelEncoding::unspecified ? QelEncoding::utf8 : source.get_encoding());
  return out;
}

void ParseContext::set_error(const char* position, int32_t kind) noexcept {
  // Errors reported later, while the recursion unwinds, must not hide the position and kind of the
  // one that caused them.
  if (error_occurred) return;
  error_occurred = true;
  error_position = position;
  error_kind = kind;
}

namespace detail {

bool scans_as_ascii(uint32_t encoding) {
  if (encoding == QelEncoding::utf8 || encoding == QelEncoding::us_ascii || encoding == QelEncoding::unspecified)
    return true;
  return QelMbcsTool::get_encoding_kind(encoding) == QelEncodingKind::single_byte &&
         !QelMbcsTool::is_ebcdic(encoding);
}

// Avoids work where it can: UTF-8 comes back as it is, US-ASCII and empty strings just get a new
// mark since their bytes are valid UTF-8 already, and ASCII-only UTF-16 is narrowed in a loop.
QelDescStr to_utf8(const QelDescStr& text) {
  const uint32_t encoding = text.get_encoding();
  if (encoding == QelEncoding::utf8) return text;
  if (text.is_empty() || encoding == QelEncoding::us_ascii) {
    QelDescStr shared = text;
    shared.set_encoding(QelEncoding::utf8);
    return shared;
  }
  if (encoding == QelEncoding::utf16) {
    // The names and most values the code writes are ASCII: narrowed unit
    // by unit, without the general conversion.
    const uint8_t* p = text.get_data();
    const size_t n = text.byte_length() / 2;
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) {
      uint16_t unit;
      std::memcpy(&unit, p + 2 * i, 2);
      ascii = unit < 0x80;
    }
    if (ascii) {
      QelDescStr out;
      out.set_encoding(QelEncoding::utf8);
      uint8_t* w = nullptr;
      if (!out.get_write_buffer(0, n, &w)) QelError::raise(QEL_ERR_NO_MEMORY);
      // Takes the first byte of each unit, which is the low one on a little-endian machine; the
      // high byte is zero, as the check above established.
      for (size_t i = 0; i < n; ++i) w[i] = p[2 * i];
      out.set_encoding(QelEncoding::utf8);
      return out;
    }
  }
  return text.get_converted(QelEncoding::utf8, 1);
}

namespace {

// Names of the tree (UTF-8) against names of the code (UTF-16 in machine
// order), unit by unit while both are ASCII, as most names are: 1 equal,
// 0 different, -1 when a character beyond ASCII leaves it undecided.
int ascii_against_utf16(const QelDescStr& bytes, const QelDescStr& units) {
  const uint8_t* p = bytes.get_data();
  const size_t n = bytes.byte_length();
  const size_t m = units.byte_length() / 2;
  const uint8_t* q = units.get_data();
  for (size_t i = 0; i < n && i < m; ++i) {
    uint16_t unit;
    std::memcpy(&unit, q + 2 * i, 2);
    // Non-ASCII must be tested before inequality, because a UTF-8 byte and a UTF-16 unit of the
    // same character differ there: U+00E9 is 0xC3 0xA9 in one and 0x00E9 in the other.
    if (p[i] >= 0x80 || unit >= 0x80) return -1;
    if (p[i] != unit) return 0;
  }
  // One is a prefix of the other: equal only when both end here.
  return n == m ? 1 : 0;
}

}  // namespace

// Empty names are equal whatever their encodings. Strings with the same encoding, or a mix of
// UTF-8 and US-ASCII, compare by bytes; UTF-16 against those tries the unit loop, and only an
// undecided or otherwise mixed pair reaches the general comparison.
bool same_name(const QelDescStr& a, const QelDescStr& b) {
  auto bytewise = [](uint32_t e) { return e == QelEncoding::utf8 || e == QelEncoding::us_ascii; };
  if (a.is_empty() || b.is_empty()) return a.is_empty() && b.is_empty();
  const uint32_t ea = a.get_encoding(), eb = b.get_encoding();
  if ((bytewise(ea) && bytewise(eb)) || ea == eb)
    return a.byte_length() == b.byte_length() && std::memcmp(a.get_data(), b.get_data(), a.byte_length()) == 0;
  int fast = -1;
  if (bytewise(ea) && eb == QelEncoding::utf16) fast = ascii_against_utf16(a, b);
  if (bytewise(eb) && ea == QelEncoding::utf16) fast = ascii_against_utf16(b, a);
  if (fast >= 0) return fast == 1;
  return a.compare(b, 0) == 0 && a.code_point_count() == b.code_point_count();
}

// Gives the unit at index i in machine order, and 0 for an index outside the text, so callers can
// probe past the end without a length check. For "#a" in UTF-16, 4 bytes, index 2 would need 6
// bytes and gives 0.
uint32_t unit_at(const QelDescStr& text, int64_t i) {
  const uint32_t encoding = text.get_encoding();
  const uint32_t size = text.is_empty() ? 1 : text.unit_size();
  if (i < 0 || static_cast<uint64_t>(i + 1) * size > text.byte_length()) return 0;
  const uint8_t* p = text.get_data() + i * size;
  if (size == 2) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    return encoding == QelEncoding::utf16_swapped ? swap16(u) : u;
  }
  if (size == 4) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return encoding == QelEncoding::utf32_swapped ? swap32(u) : u;
  }
  return *p;
}

void ByteSink::grow(size_t n) {
  const size_t limit = QelDescStr::kMaxBytes;
  // Written as a subtraction because m_size + n could wrap; m_size is never above the limit.
  if (n > limit - m_size) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_NO_MEMORY, QEL_STR(u"XML text longer than a string can hold"));
  }
  // Doubling keeps repeated small appends cheap, and the step that would pass the limit stops at
  // it. The check above ensures that n fits by then, so the loop ends. With 200 of 256 bytes used
  // and 400 more wanted, capacity goes to 512 and then 1024.
  size_t capacity = m_capacity < 256 ? 256 : m_capacity;
  while (capacity - m_size < n) capacity = capacity > limit / 2 ? limit : capacity * 2;
  // The new array is allocated before the old one is freed, so a failed allocation leaves the
  // sink's content intact.
  auto* data = new uint8_t[capacity];
  if (m_size) std::memcpy(data, m_data, m_size);
  delete[] m_data;
  m_data = data;
  m_capacity = capacity;
}

// Hands the array to the string instead of copying it and leaves the sink empty. The fields are
// cleared after the string has accepted the array; otherwise two owners would hold it.
QelDescStr ByteSink::take() {
  QelDescStr out;
  out.set_encoding(QelEncoding::utf8);
  if (m_size == 0) return out;
  if (!out.adopt_bytes(m_data, static_cast<uint32_t>(m_size), static_cast<uint32_t>(m_capacity)))
    QelError::raise(QEL_ERR_NO_MEMORY);
  out.set_encoding(QelEncoding::utf8);
  m_data = nullptr;
  m_size = m_capacity = 0;
  return out;
}

// Copies stretches of ordinary bytes in one append each and stops at bytes with a table entry. For
// "a<b" the appends are "a", "&lt;" and "b"; a zero byte ends a stretch and adds nothing.
void append_escaped(ByteSink& sink, const EntityTable& table, const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    const uint8_t* run = p;
    while (p < end && table.escape_index(*p) == 0) ++p;
    sink.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    uint8_t e = table.escape_index(*p++);
    if (e & kDrop) continue;
    const EntityTable::Row& row = table.row(e - 1u);
    sink.append(row.reference, row.length);
  }
}

void append_escaped_attribute(ByteSink& sink, const EntityTable& table, const uint8_t* p, size_t n) {
  const auto is_break = [](uint8_t c) { return c == '\t' || c == '\n' || c == '\r'; };
  const uint8_t* end = p + n;
  while (p < end) {
    const uint8_t* run = p;
    while (p < end && table.escape_index(*p) == 0 && !is_break(*p)) ++p;
    sink.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    const uint8_t c = *p++;
    // Tabs and line ends have no table entry, so they are handled before the lookup, where index 0
    // minus one would point outside the rows.
    if (c == '\t') {
      sink.append("&#9;", 4);
    } else if (c == '\n') {
      sink.append("&#10;", 5);
    } else if (c == '\r') {
      sink.append("&#13;", 5);
    } else if (const uint8_t e = table.escape_index(c); !(e & kDrop)) {
      const EntityTable::Row& row = table.row(e - 1u);
      sink.append(row.reference, row.length);
    }
  }
}

}  // namespace detail
}  // namespace XMLite
