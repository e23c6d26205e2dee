/*
 * Reads, writes, steps through and validates text held as single bytes, UTF-8, UTF-16 or UTF-32,
 * guesses which UTF form a text is in, and looks up character properties in sorted tables. The
 * encoding iterators read at three levels: at takes the bytes as they come, safe_at checks their
 * form but needs them present, and read_checked also minds the bytes available. The cursor and the
 * assembler reach an iterator through an encoding table and add the bounds or the gathering of
 * bytes. Validation and detection are walks over read_checked. Case and base mappings find a table
 * entry and add its delta to the code point.
 */
#include "foundation/text/qel_unicode.h"
#include "foundation/text/qel_utf_detection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "platform/utf8.h"

namespace {

// --- errors -----------------------------------------------------------------

[[noreturn]] void raise_bare(int32_t code) { QelError::raise(code); }

template <std::size_t N>
[[noreturn]] void raise_text(int32_t code, const char16_t (&text)[N]) {
  throw QelError(code, text);
}

// Shared by the UTF-8 and UTF-16 writers, which refuse values their form cannot hold; the UTF-32
// writer has no such limit.
[[noreturn]] void too_large() {
  raise_text(QEL_ERR_INVALID_PARAMETER, u"in QelMbcsTool::CPIterator::write, code point to large");
}

// --- UTF-8 helpers -------------------------------------------------------------

constexpr bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Number of bytes after the lead byte, as the UTF-8 descriptor classes them.
constexpr uint32_t utf8_class(uint8_t b) { return b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3; }

// Range of the byte after a lead that keeps a sequence well-formed: excludes
// overlong forms, encoded surrogates and values above U+10FFFF.
constexpr bool second_byte_ok(uint8_t lead, uint8_t b) {
  // Without these narrower ranges E0 80 would start an overlong form, ED A0 would give the
  // surrogate 0xD800, F0 8F would stay below 0x10000 and F4 90 would reach 0x110000.
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

// C0 and C1 could start only overlong forms of ASCII, F5 and above would pass U+10FFFF, and 80 to
// BF are continuation bytes.
constexpr bool lead_ok(uint8_t b) { return b < 0x80 || (b >= 0xC2 && b <= 0xF4); }

constexpr bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
uint32_t load32(const uint8_t* p, bool big_endian) {
  return big_endian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                    : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

void store32(uint8_t* p, uint32_t v, bool big_endian) {
  // i counts from the least significant byte: for big-endian output the low byte goes to p[3],
  // otherwise to p[0].
  for (int i = 0; i < 4; ++i) p[big_endian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------------------
// Single byte

uint64_t SBCSIteratorBase::dec(const uint8_t*, uint64_t position) const {
  // Position 0 has nothing before it; without the check the unsigned subtraction would wrap.
  if (position < 1) raise_bare(QEL_ERR_MALFORMED);
  return position - 1;
}

uint64_t SBCSIteratorBase::dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const {
  trailing = 0;
  return dec(buffer, position);
}

// The byte itself is the answer, so code points of single-byte text are code page values below
// 256, and no byte is ill-formed.
int32_t SBCSIteratorBase::safe_at(const uint8_t* bytes, uint32_t& length) const {
  length = 1;
  return *bytes;
}

// Only the low eight bits are stored, so the caller must pass values below 256: 0x141 would be
// written as 0x41.
uint64_t SBCSIteratorBase::write_at(uint8_t* buffer, uint64_t position, uint32_t code_point) const {
  buffer[position] = static_cast<uint8_t>(code_point);
  return position + 1;
}

int32_t SBCSIteratorBase::read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const {
  if (available < 1) {
    length = 0;
    return QEL_CP_TRUNCATED;
  }
  length = 1;
  return *bytes;
}

// ---------------------------------------------------------------------------
// UTF-8

uint32_t UTF8IteratorBase::inc(const uint8_t* bytes) const { return utf8_class(*bytes) + 1; }

// Needs the whole sequence to be readable and checks nothing; a stray continuation byte has class
// 0 and comes back as itself.
uint32_t UTF8IteratorBase::at(const uint8_t* bytes) const {
  const uint32_t n = utf8_class(bytes[0]);
  if (n == 0) return bytes[0];
  // The shift leaves just the payload bits of the lead. For E2 82 AC, n is 2 and the mask 0x0F, so
  // the value runs 0x2, 0x82, 0x20AC.
  uint32_t value = bytes[0] & (0x7Fu >> (n + 1));
  for (uint32_t i = 1; i <= n; ++i) value = (value << 6) | (bytes[i] & 0x3Fu);
  return value;
}

// On failure length stays 1, so a caller skips the lead alone and tries again at the next byte.
// Bytes are read up to the first bad one without a bound, so the caller must know that the
// sequence fits, as safe_next does through complete_before.
int32_t UTF8IteratorBase::safe_at(const uint8_t* bytes, uint32_t& length) const {
  length = 1;
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return lead;
  if (!lead_ok(lead)) return -1;
  const uint32_t n = utf8_class(lead);
  if (!second_byte_ok(lead, bytes[1])) return -1;
  for (uint32_t i = 2; i <= n; ++i)
    if (!is_continuation(bytes[i])) return -1;
  length = n + 1;
  return static_cast<int32_t>(at(bytes));
}

// Same rules as safe_at, but each byte is checked against available before it is read, so a cut
// sequence can be told from an ill-formed one.
int32_t UTF8IteratorBase::read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const {
  if (available < 1) {
    length = 0;
    return QEL_CP_TRUNCATED;
  }
  length = 1;
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return lead;
  if (!lead_ok(lead)) return QEL_CP_INVALID;
  const uint32_t n = utf8_class(lead);
  for (uint32_t i = 1; i <= n; ++i) {
    // Reached only while the bytes so far are well-formed: E2 82 with two bytes available is
    // truncated, while E2 41 has already been answered as invalid. The length then covers the
    // remaining bytes.
    if (i >= available) {
      length = static_cast<uint32_t>(available);
      return QEL_CP_TRUNCATED;
    }
    if (!(i == 1 ? second_byte_ok(lead, bytes[1]) : is_continuation(bytes[i]))) return QEL_CP_INVALID;
  }
  length = n + 1;
  return static_cast<int32_t>(at(bytes));
}

// The strict step back: dec_unchecked lets a byte without continuation bytes pass, so a lead byte
// standing directly before position is rejected here.
uint64_t UTF8IteratorBase::dec(const uint8_t* buffer, uint64_t position) const {
  uint32_t trailing = 0;
  const uint64_t start = dec_unchecked(buffer, position, trailing);
  if (trailing == 0 && buffer[start] >= 0xC0) QelMbcsTool::report_invalid_character(position, buffer, "leading UTF8");
  return start;
}

// Counts the continuation bytes before position and expects a lead that announces just that many.
// For E2 82 AC and position 3 the count is 2, E2 has class 2, and the answer is 0 with trailing 2.
uint64_t UTF8IteratorBase::dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const {
  if (position < 1) raise_bare(QEL_ERR_MALFORMED);
  uint64_t i = position;
  uint32_t count = 0;
  while (i > 0 && is_continuation(buffer[i - 1])) {
    --i;
    ++count;
  }
  // The byte before is ASCII or a lead on its own; which of the two is not examined here, only in
  // dec.
  if (count == 0) {
    trailing = 0;
    return position - 1;
  }
  // Continuation bytes reach back to the start of the buffer, so there is no lead to look at.
  if (i == 0) raise_bare(QEL_ERR_MALFORMED);
  // Also stops runs of more than three continuation bytes, since no class is above 3. The report
  // throws, so the return below is reached only on a match.
  if (utf8_class(buffer[i - 1]) != count) QelMbcsTool::report_invalid_character(position, buffer, "trailing UTF8");
  trailing = count;
  return i - 1;
}

// Surrogates and values up to 0x1FFFFF are written in their range's form.
uint64_t UTF8IteratorBase::write_at(uint8_t* buffer, uint64_t position, uint32_t cp) const {
  // Checked before anything is written, so the buffer is untouched when this raises.
  if (cp >= platform::kUtf8EncodableEnd) too_large();
  return position + platform::utf8_encode(cp, buffer + position);
}

// ---------------------------------------------------------------------------
// UTF-16

uint32_t UTF16IteratorBase::unit(const uint8_t* p) const {
  // With m_other_order set the high byte comes first, otherwise the low byte; put_unit must mirror
  // this.
  return m_other_order ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0];
}

void UTF16IteratorBase::put_unit(uint8_t* p, uint32_t u) const {
  p[m_other_order ? 0 : 1] = static_cast<uint8_t>(u >> 8);
  p[m_other_order ? 1 : 0] = static_cast<uint8_t>(u);
}

// A high surrogate pairs only with a low one; before anything else it is a
// code point by itself, and the unit after it is read on its own.
uint32_t UTF16IteratorBase::inc(const uint8_t* bytes) const {
  // The second unit is read only after a high surrogate, so a lone last unit that is no high
  // surrogate needs just its two bytes.
  return is_high_surrogate(unit(bytes)) && is_low_surrogate(unit(bytes + 2)) ? 4 : 2;
}

// Unpaired surrogates come back as they are; safe_at and read_checked are the ones that reject
// them. The result must agree with inc on whether two or four bytes were used.
uint32_t UTF16IteratorBase::at(const uint8_t* bytes) const {
  const uint32_t u = unit(bytes);
  if (!is_high_surrogate(u)) return u;
  const uint32_t next = unit(bytes + 2);
  if (!is_low_surrogate(next)) return u;
  // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((u & 0x3FF) << 10) + (next & 0x3FF);
}

// After a high surrogate the next unit is read without a bound, so the caller must make sure that
// it is there.
int32_t UTF16IteratorBase::safe_at(const uint8_t* bytes, uint32_t& length) const {
  length = 2;
  const uint32_t u = unit(bytes);
  if (is_low_surrogate(u)) return -1;
  if (!is_high_surrogate(u)) return static_cast<int32_t>(u);
  // A high surrogate without its low one is skipped alone.
  if (!is_low_surrogate(unit(bytes + 2))) return -1;
  length = 4;
  return static_cast<int32_t>(at(bytes));
}

// An invalid unit has length 2, so the unit after an unpaired high surrogate is still read on its
// own merits.
int32_t UTF16IteratorBase::read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const {
  if (available < 2) {
    length = static_cast<uint32_t>(available);
    return QEL_CP_TRUNCATED;
  }
  length = 2;
  const uint32_t u = unit(bytes);
  if (is_low_surrogate(u)) return QEL_CP_INVALID;
  if (!is_high_surrogate(u)) return static_cast<int32_t>(u);
  // A high surrogate at the end may yet find its partner in bytes to come, so it counts as
  // truncated and not as invalid.
  if (available < 4) {
    length = static_cast<uint32_t>(available);
    return QEL_CP_TRUNCATED;
  }
  if (!is_low_surrogate(unit(bytes + 2))) return QEL_CP_INVALID;
  length = 4;
  return static_cast<int32_t>(at(bytes));
}

// The strict step back: a surrogate without its partner raises here, where dec_unchecked steps
// over it as a single unit.
uint64_t UTF16IteratorBase::dec(const uint8_t* buffer, uint64_t position) const {
  if (position < 2) raise_bare(QEL_ERR_MALFORMED);
  const uint32_t u = unit(buffer + position - 2);
  if (is_low_surrogate(u)) {
    // A low surrogate as the very first unit has no room for its partner; the check also keeps the
    // read four bytes back inside the buffer.
    if (position < 4) raise_bare(QEL_ERR_MALFORMED);
    if (!is_high_surrogate(unit(buffer + position - 4)))
      QelMbcsTool::report_invalid_character(position, buffer, "trailing UTF16");
    return position - 4;
  }
  if (is_high_surrogate(u)) QelMbcsTool::report_invalid_character(position, buffer, "leading UTF16");
  return position - 2;
}

uint64_t UTF16IteratorBase::dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const {
  if (position < 2) raise_bare(QEL_ERR_MALFORMED);
  // Steps back over a pair only when it is one, so that stepping back lands
  // where stepping forward does.
  if (position >= 4 && is_low_surrogate(unit(buffer + position - 2)) && is_high_surrogate(unit(buffer + position - 4))) {
    // Counts units after the first, not bytes: a pair has one.
    trailing = 1;
    return position - 4;
  }
  trailing = 0;
  return position - 2;
}

uint64_t UTF16IteratorBase::write_at(uint8_t* buffer, uint64_t position, uint32_t cp) const {
  if (cp < 0x10000) {
    // Lone surrogate values are in this range too and are written as a plain unit.
    put_unit(buffer + position, cp);
    return position + 2;
  }
  if (cp < 0x110000) {
    // For 0x1F600 the offset 0xF600 shifted by ten is 0x3D, giving D83D, and the low ten bits
    // 0x200 give DE00. The low half needs no subtraction because 0x10000 has no bits there.
    put_unit(buffer + position, 0xD800 + ((cp - 0x10000) >> 10));
    put_unit(buffer + position + 2, 0xDC00 + (cp & 0x3FF));
    return position + 4;
  }
  too_large();
}

// ---------------------------------------------------------------------------
// UTF-32

uint32_t UTF32IteratorBase::at(const uint8_t* bytes) const { return load32(bytes, m_other_order); }

// Needs four readable bytes. A bad value still has length 4, so the reader stays aligned to units
// after skipping it.
int32_t UTF32IteratorBase::safe_at(const uint8_t* bytes, uint32_t& length) const {
  length = 4;
  const uint32_t cp = at(bytes);
  if (cp > 0x10FFFF || is_surrogate(cp)) return -1;
  return static_cast<int32_t>(cp);
}

int32_t UTF32IteratorBase::read_checked(const uint8_t* bytes, uint64_t available, uint32_t& length) const {
  if (available < 4) {
    length = static_cast<uint32_t>(available);
    return QEL_CP_TRUNCATED;
  }
  // With four bytes present the bound is settled, and the remaining checks are those of safe_at.
  return safe_at(bytes, length);
}

uint64_t UTF32IteratorBase::dec(const uint8_t*, uint64_t position) const {
  if (position < 4) raise_bare(QEL_ERR_MALFORMED);
  return position - 4;
}

uint64_t UTF32IteratorBase::dec_unchecked(const uint8_t* buffer, uint64_t position, uint32_t& trailing) const {
  trailing = 0;
  return dec(buffer, position);
}

// Every 32-bit value fits the four bytes, so surrogates and values above U+10FFFF are stored as
// given.
uint64_t UTF32IteratorBase::write_at(uint8_t* buffer, uint64_t position, uint32_t cp) const {
  store32(buffer + position, cp, m_other_order);
  return position + 4;
}

// ---------------------------------------------------------------------------
// Multi-byte code pages

uint32_t UnknownMBCSIteratorBase::inc(const uint8_t*) const {
  // Stepping or reading raises for these code pages, since the length of a character cannot be
  // told without knowing the encoding.
  raise_text(QEL_ERR_NOT_HANDLED, u"in MBCSIteratorBase::inc, encoding not handled");
}
uint64_t UnknownMBCSIteratorBase::dec(const uint8_t*, uint64_t) const { raise_bare(QEL_ERR_BAD_ENCODING_BACK); }
uint64_t UnknownMBCSIteratorBase::dec_unchecked(const uint8_t*, uint64_t, uint32_t&) const {
  raise_bare(QEL_ERR_BAD_ENCODING_BACK);
}
uint32_t UnknownMBCSIteratorBase::at(const uint8_t*) const {
  raise_text(QEL_ERR_NOT_HANDLED, u"in MBCSIteratorBase::at, encoding not handled");
}
int32_t UnknownMBCSIteratorBase::safe_at(const uint8_t*, uint32_t&) const {
  raise_text(QEL_ERR_NOT_HANDLED, u"in MBCSIteratorBase::safe_at, encoding not handled");
}
uint64_t UnknownMBCSIteratorBase::write_at(uint8_t*, uint64_t, uint32_t) const {
  raise_text(QEL_ERR_NOT_HANDLED, u"in MBCSIteratorBase::write_at, encoding not handled");
}
// check_utf catches this error in its walk, so for such an encoding it answers false for a text
// that is not empty, rather than raising.
int32_t UnknownMBCSIteratorBase::read_checked(const uint8_t*, uint64_t, uint32_t&) const {
  raise_text(QEL_ERR_NOT_HANDLED, u"in MBCSIteratorBase::safe_at, encoding not handled");
}

// ---------------------------------------------------------------------------
// Cursor and assembler

bool QelMbcsTool::CPIterator::complete_before(uint64_t end) const {
  // Tells whether the code point at offset ends before end, which is what makes the unbounded inc,
  // at and safe_at usable. The lead class counts the bytes after the first, so a UTF-8 lead E2
  // with class 2 needs left to be at least 3.
  if (offset >= end) return false;
  const uint64_t left = end - offset;
  // More than five bytes are taken as enough for one code point, which spares the class lookup
  // except near the end.
  if (left > 5) return true;
  // Not even one unit is left, so the lead class could not be read from it.
  if (left < table->unit_size) return false;
  return table->lead_class_at(data + offset) < left;
}

// A code point cut by end counts as one step over all that is left, and at or past end the step is
// 0.
uint64_t QelMbcsTool::CPIterator::step_before(uint64_t end) const {
  if (!complete_before(end)) return end > offset ? end - offset : 0;
  // The lower bound of one unit keeps a loop moving should inc answer less, and the upper bound
  // keeps it from passing end.
  return std::min<uint64_t>(std::max(table->iterator->inc(data + offset), table->unit_size), end - offset);
}

// Reads without passing end and without failing on a cut code point. At or past end it answers
// U+FFFD with length 0, so loops must test the offset or the length, not the value.
uint32_t QelMbcsTool::CPIterator::bounded_at(uint64_t end, uint32_t& length) const {
  if (offset >= end) {
    length = 0;
    return 0xFFFD;
  }
  const uint8_t* at = data + offset;
  if (table->family == QelEncodingKind::single_byte) {
    length = 1;
    return *at;
  }
  if (complete_before(end)) {
    length = table->iterator->inc(at);
    if (length == 0) length = table->unit_size;
    if (length > end - offset) length = static_cast<uint32_t>(end - offset);
    return table->iterator->at(at);
  }
  const uint64_t left = end - offset;
  switch (table->unit_size) {
    case 2:
      // A high surrogate whose partner lies past end is answered as a lone unit of length 2. It is
      // put together here because the iterator's at would go on to read the next unit. A single
      // leftover byte falls through to U+FFFD.
      if (left >= 2) {
        length = 2;
        return table->encoding == QelEncoding::utf16_swapped ? (uint32_t(at[0]) << 8 | at[1])
                                                             : (uint32_t(at[1]) << 8 | at[0]);
      }
      break;
    case 1:
      // A lead byte whose sequence is cut stands for itself, with length 1, and the bytes after it
      // are read one by one in later calls.
      length = 1;
      return *at;
    default:
      break;
  }
  length = static_cast<uint32_t>(left);
  return 0xFFFD;
}

// Answers -1 both at the end and for a bad code point; the offset tells them apart, since it moves
// only in the second case.
int32_t QelMbcsTool::CPIterator::safe_next(uint64_t end) {
  if (offset >= end) return -1;
  if (complete_before(end)) {
    uint32_t length = 1;
    const int32_t cp = table->iterator->safe_at(data + offset, length);
    offset += length;
    return cp;
  }
  // A cut code point is skipped one unit at a time, so several calls may answer -1 before end is
  // reached.
  offset = std::min<uint64_t>(offset + table->iterator->unit_size(), end);
  return -1;
}

int32_t QelMbcsTool::CPIterator::checked_next(uint64_t end) {
  if (offset >= end) return QEL_CP_TRUNCATED;
  uint32_t length = 0;
  const int32_t cp = table->iterator->read_checked(data + offset, end - offset, length);
  // The offset stays on a cut code point, so the caller can read it again once more bytes are
  // there. An invalid one is passed over.
  if (cp != QEL_CP_TRUNCATED) offset += length;
  return cp;
}

// Writes a code point that may straddle boundary: the bytes that fit go to buffer at offset, the
// others to rest. Three bytes at offset 6 with boundary 8 put two in buffer, move offset to 8 and
// leave one in rest. The answer is the full size, and rest needs room for four bytes.
uint32_t QelMbcsTool::CPIterator::split_write(uint8_t* buffer, uint32_t code_point, uint64_t boundary,
                                              uint8_t* rest, uint32_t& rest_count) {
  uint8_t scratch[4];
  const uint32_t size = static_cast<uint32_t>(table->iterator->write_at(scratch, 0, code_point));
  // When the cursor already stands at or past boundary nothing fits, and the whole code point goes
  // to rest.
  const uint32_t fit = boundary > offset ? static_cast<uint32_t>(std::min<uint64_t>(size, boundary - offset)) : 0;
  std::memcpy(buffer + offset, scratch, fit);
  offset += fit;
  rest_count = size - fit;
  std::memcpy(rest, scratch + fit, rest_count);
  return size;
}

// Takes over the decoding state but not m_descriptor, so the target goes on reading through its
// own table; the two should stand for the same encoding for the bytes to keep their meaning.
QelCodePointAssembler& QelCodePointAssembler::operator=(const QelCodePointAssembler& other) noexcept {
  m_code_point = other.m_code_point;
  std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
  m_complete = other.m_complete;
  m_count = other.m_count;
  m_expected = other.m_expected;
  m_carry = other.m_carry;
  return *this;
}

// Takes bytes from the input until one code point is complete, moving cursor and remaining along,
// and answers whether it is. A false answer means the input ran out; the partial bytes wait for
// the next call.
bool QelCodePointAssembler::feed(const uint8_t*& cursor, uint64_t& remaining) {
  if (remaining == 0) return m_complete;
  // The last code point was finished, so a new one begins. Bytes gathered beyond it are copied out
  // before the state is cleared and then become the first bytes of the new one.
  if (m_complete) {
    uint8_t carried[4];
    const uint32_t carry = m_carry;
    std::memcpy(carried, m_bytes + m_count, carry);
    reset();
    std::memcpy(m_bytes, carried, carry);
    m_count = carry;
  }
  const QelMbcsTable* d = *m_descriptor;
  // The lead class is read from the first byte, or for UTF-16 in machine
  // order from the second byte of the unit.
  const uint32_t class_byte = d->encoding == QelEncoding::utf16 ? 1 : 0;
  while (!m_complete) {
    // The total length is known as soon as the class byte has arrived; 0 stands for not known yet.
    if (m_expected == 0 && m_count > class_byte) m_expected = d->lead_class(m_bytes[class_byte]) + 1;
    if (m_expected != 0 && m_count >= m_expected) {
      m_code_point = d->iterator->at(m_bytes);
      m_complete = true;
      const uint32_t used = std::max<uint32_t>(d->iterator->inc(m_bytes), d->unit_size);
      // The lead can announce more bytes than the code point turns out to use. If four were
      // gathered for a high surrogate and no low one follows, inc answers 2 and the other two
      // bytes are carried to the next code point.
      if (used < m_count) {
        m_carry = m_count - used;
        m_count = used;
        m_expected = used;
      }
      break;
    }
    if (remaining == 0) break;
    uint64_t take = 1;
    // Before the length is known one byte is taken at a time, then just the missing ones, so bytes
    // of the following code point stay in the caller's input.
    if (m_expected != 0) take = std::min<uint64_t>(m_expected - m_count, remaining);
    std::memcpy(m_bytes + m_count, cursor, take);
    m_count += static_cast<uint32_t>(take);
    cursor += take;
    remaining -= take;
  }
  return m_complete;
}

// ---------------------------------------------------------------------------
// UTF validation and detection

namespace {

// The five UTF forms are answered without consulting the tables; other encodings use the iterator
// of their table.
const IQelCPIteratorBase* iterator_of(uint32_t encoding) {
  switch (encoding) {
    case QelEncoding::utf8: return QelMbcsBuiltins::utf8_iterator();
    case QelEncoding::utf16: return QelMbcsBuiltins::utf16_iterator(false);
    case QelEncoding::utf16_swapped: return QelMbcsBuiltins::utf16_iterator(true);
    case QelEncoding::utf32: return QelMbcsBuiltins::utf32_iterator(false);
    case QelEncoding::utf32_swapped: return QelMbcsBuiltins::utf32_iterator(true);
    default: return QelMbcsTable::get(encoding)->iterator;
  }
}

// Walks the bytes with the checked read; the offset of the first code point
// that fails, or length when all are well-formed. Each code point goes to
// visit, which may refuse it.
template <typename Visit>
uint64_t checked_walk(const IQelCPIteratorBase* it, const uint8_t* p, uint64_t length, Visit&& visit) {
  uint64_t pos = 0;
  // An iterator that raises counts as a failure at pos. Since pos moves only after a good read,
  // the answer is the start of the failing code point in either case.
  try {
    while (pos < length) {
      uint32_t n = 0;
      const int32_t cp = it->read_checked(p + pos, length - pos, n);
      if (cp < 0 || !visit(static_cast<uint32_t>(cp))) return pos;
      pos += n;
    }
  } catch (const QelError&) {
    return pos;
  }
  return pos;
}

QelDescStr decimal(uint64_t value) {
  const std::string s = std::to_string(value);
  return QelDescStr(s.c_str(), -1, QelEncoding::us_ascii);
}

// Used to tell real UTF-16 from other bytes read as such. Two printable ASCII bytes make a unit of
// at least 0x2020, which does not count, while Latin letters in true UTF-16 such as 0x0041 do.
bool counts_as_utf16_text(uint32_t cp) {
  if (cp >= 0x2000) return false;
  const uint32_t block = cp >> 8;
  return block <= 0x06 || (block >= 0x0E && block <= 0x19) || block >= 0x1C;
}

}  // namespace

uint64_t qel_ascii_prefix(const void* bytes, uint64_t length, bool stop_at_nul) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint64_t pos = 0;
  for (; pos + 8 <= length; pos += 8) {
    uint64_t word;
    // The copy allows p + pos to be unaligned.
    std::memcpy(&word, p + pos, 8);
    // A byte at or above 0x80, or (asked for) a zero byte: (w - 1) & ~w
    // has the high bit of the lowest zero byte set.
    const uint64_t stops = (word | (stop_at_nul ? (word - kOnes) & ~word : 0)) & kHigh;
    // The word only tells that a stop is somewhere within it; the byte loop below finds the place,
    // so the byte order of the machine does not matter. That loop also handles the last bytes that
    // fill no word.
    if (stops) break;
  }
  while (pos < length && p[pos] < 0x80 && !(stop_at_nul && p[pos] == 0)) ++pos;
  return pos;
}

// An empty text passes. On failure error, when given, receives a message with the offset where the
// failing code point starts.
bool QelMbcsTool::check_utf(const void* bytes, uint64_t length, uint32_t encoding, QelSavedError* error) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const IQelCPIteratorBase* it = iterator_of(encoding);
  uint64_t stop = 0;
  if (encoding == QelEncoding::utf8) {
    // Runs of ASCII are valid by themselves: only the other bytes are
    // decoded.
    try {
      for (;;) {
        stop += qel_ascii_prefix(p + stop, length - stop);
        if (stop >= length) break;
        uint32_t n = 0;
        // Leaves before stop is moved, so stop still points at the start of the bad code point for
        // the message.
        if (it->read_checked(p + stop, length - stop, n) < 0) break;
        stop += n;
      }
    } catch (const QelError&) {
    }
  } else {
    stop = checked_walk(it, p, length, [](uint32_t) { return true; });
  }
  if (stop == length) return true;
  if (error) {
    const QelDescStr none;
    *error = QelError(QEL_ERR_INVALID_CHAR,
                      qel_translate(u"The text does not conform to UTF encoding ($0) near binary position $1."),
                      QelDescStr(get_encoding_description(encoding)), decimal(stop), none, none, none);
  }
  return false;
}

namespace {

// The order matters, since the first candidate that decides wins. The UTF-32 bytes 41 00 00 00
// contain NULs that fail UTF-8 and both UTF-16 forms before UTF-32 is tried.
constexpr uint32_t kUtfCandidates[] = {QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf16_swapped,
                                       QelEncoding::utf32, QelEncoding::utf32_swapped};

// One candidate of the detection walking a text, whole or piece by piece.
struct UtfCandidateWalk {
  explicit UtfCandidateWalk(uint32_t encoding) : candidate(encoding), iterator(iterator_of(encoding)) {}

  // Walks the code points of [p, p + n) and answers the bytes walked. Unless
  // the piece is the text's last, a code point that its end cuts stays for
  // the next piece (the bytes after the answer, fewer than four). A code
  // point that is ill-formed, cut at the text's end or NUL fails the
  // candidate.
  uint64_t walk(const uint8_t* p, uint64_t n, bool last) {
    uint64_t pos = 0;
    const bool utf8 = candidate == QelEncoding::utf8;
    try {
      while (pos < n) {
        // ASCII other than NUL changes nothing that UTF-8 is judged by.
        if (utf8) {
          // Stops at a NUL so that the checked read below sees it and fails the candidate.
          pos += qel_ascii_prefix(p + pos, n - pos, true);
          if (pos >= n) break;
        }
        uint32_t length = 0;
        const int32_t cp = iterator->read_checked(p + pos, n - pos, length);
        // Has to come before the test below, which would take a code point merely cut by the end
        // of a piece for a failure.
        if (cp == QEL_CP_TRUNCATED && !last) break;
        // Covers NUL as well as the negative answers for invalid and truncated input.
        if (cp <= 0) {
          failed = true;
          break;
        }
        if (cp >= 0x80) non_ascii = true;
        if (counts_as_utf16_text(static_cast<uint32_t>(cp))) ++text_count;
        pos += length;
      }
    } catch (const QelError&) {
      failed = true;
    }
    return pos;
  }

  // Once the whole text of length bytes has been walked without failure:
  // true with the answer, or false when the next candidate is to be tried.
  bool decides(uint64_t length, uint32_t preferred, uint32_t& answer) const {
    switch (candidate) {
      case QelEncoding::utf8:
        // Plain ASCII decides nothing.
        answer = non_ascii || preferred == QelEncoding::utf8 ? QelEncoding::utf8 : QelEncoding::unspecified;
        return true;
      case QelEncoding::utf16:
      case QelEncoding::utf16_swapped:
        answer = candidate;
        // Without a preference, more than a quarter of the units must count as text. For 400
        // bytes, 200 units, that means at least 51; otherwise the next candidate is tried.
        return preferred == candidate || (length / 2) / 4 < text_count;
      default:
        answer = candidate;
        return true;
    }
  }

  uint32_t candidate;
  const IQelCPIteratorBase* iterator;
  // These results build up over the calls to walk, so a text given in pieces is judged as a whole.
  // non_ascii matters to the UTF-8 verdict and text_count to the UTF-16 ones.
  bool non_ascii = false;
  bool failed = false;
  uint64_t text_count = 0;
};

}  // namespace

// Walks the whole text as a single last piece, once per candidate, until one both survives and
// decides.
uint32_t QelMbcsTool::detect_utf(const void* bytes, uint64_t length, uint32_t preferred) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t candidate : kUtfCandidates) {
    UtfCandidateWalk walk(candidate);
    walk.walk(p, length, true);
    uint32_t answer = QelEncoding::unspecified;
    if (!walk.failed && walk.decides(length, preferred, answer)) return answer;
  }
  return QelEncoding::unspecified;
}

// Gives the verdict without holding the whole text in memory. Each candidate starts again at
// offset 0, so read must be able to return to earlier offsets, and it must not deliver more than
// it is asked for.
uint32_t qel_detect_utf_in_pieces(uint64_t length, uint32_t preferred, const QelPieceReader& read,
                                  uint64_t piece_size) {
  if (length == 0) return QelEncoding::unspecified;
  // A piece size of 0 would never advance, and one above length would only waste memory.
  piece_size = std::max<uint64_t>(1, std::min(piece_size, length));
  // A code point cut at a piece's end (at most three bytes) waits before
  // the next piece.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece_size + 4]);
  for (uint32_t candidate : kUtfCandidates) {
    UtfCandidateWalk walk(candidate);
    uint64_t offset = 0;
    uint64_t carried = 0;
    for (;;) {
      const uint64_t want = std::min(piece_size, length - offset);
      // New bytes go right behind the carried ones, so a cut code point is whole again when
      // walked.
      const uint64_t got = want ? read(offset, buffer.get() + carried, want) : 0;
      offset += got;
      // A short read ends the text there, for this candidate and the next.
      if (got < want) length = offset;
      const bool last = offset >= length;
      const uint64_t available = carried + got;
      const uint64_t walked = walk.walk(buffer.get(), available, last);
      if (walk.failed || last) break;
      // The bytes not walked are a cut code point: a UTF-8 piece ending in E2 82 carries two. They
      // move to the front with memmove because the ranges can overlap.
      carried = available - walked;
      std::memmove(buffer.get(), buffer.get() + walked, carried);
    }
    // The first read delivered nothing, so the text is empty after all.
    if (length == 0) return QelEncoding::unspecified;
    uint32_t answer = QelEncoding::unspecified;
    if (!walk.failed && walk.decides(length, preferred, answer)) return answer;
  }
  return QelEncoding::unspecified;
}

// The report carries a short excerpt of the bytes before the fault, and
// nothing of the document goes to disk.
void QelMbcsTool::report_invalid_character(uint64_t position, const uint8_t* bytes, const char* kind) {
  // The excerpt ends just before position, and the start is held at 0 for positions nearer than
  // this to the beginning.
  constexpr uint64_t excerpt_bytes = 64;
  std::string excerpt;
  char hex[4];
  for (uint64_t i = position > excerpt_bytes ? position - excerpt_bytes : 0; i < position; ++i) {
    // At most two digits, a space and the terminator, which fill hex exactly. Bytes below 0x10
    // show a single digit.
    std::snprintf(hex, sizeof hex, "%X ", bytes[i]);
    excerpt += hex;
  }
  const QelDescStr none;
  // Throws in every case, and the iterators rely on that: they have no answer of their own after a
  // report. The excerpt fills $0 and the kind $2.
  throw QelError(QEL_ERR_INVALID_PARAMETER, qel_translate(u"invalid $2 character found, at end of '$0'"),
                 QelDescStr(excerpt.c_str(), -1, QelEncoding::us_ascii), none,
                 QelDescStr(kind, -1, QelEncoding::us_ascii), none, none);
}

// ---------------------------------------------------------------------------
// Character properties

namespace {

using QelUnicodeTables::entries;

// Needs the entries sorted by ascending code point. The search finds the first entry not below the
// code point, so equality must still be checked; a gap in the table gives null.
const QelCharacterEntry* entry_of(uint32_t code_point) {
  const QelCharacterEntry* first = entries;
  const QelCharacterEntry* last = entries + QelUnicodeTables::entry_count;
  const QelCharacterEntry* e = std::lower_bound(
      first, last, code_point, [](const QelCharacterEntry& x, uint32_t cp) { return x.code_point < cp; });
  return e != last && e->code_point == code_point ? e : nullptr;
}

[[noreturn]] void not_recognized() { raise_text(QEL_ERR_NOT_IMPLEMENTED, u"Character not recognized in QelUnicode"); }

// The Unicode set: binary search, with the Unicode entries of the code points
// where Unicode and 1252 disagree. The entry of U+0081 doubles as "not found".
uint32_t unicode_lookup(uint32_t cp, bool* not_found, const void*) {
  // The overrides are 33 consecutive entries: 0x80 to 0x9F take the first 32, so 0x85 is at offset
  // 5, and 0xFF takes the last.
  if (cp >= 0x80 && cp <= 0x9F) return QelUnicodeTables::unicode_override_first + (cp - 0x80);
  if (cp == 0xFF) return QelUnicodeTables::unicode_override_first + 32;
  if (const QelCharacterEntry* e = entry_of(cp)) return static_cast<uint32_t>(e - entries);
  // A caller that passes no flag cannot be told of a miss, so it gets an error instead.
  if (!not_found) not_recognized();
  *not_found = true;
  return 0x81;
}

// The code point is its own index, which works because these entries are dense from 0; find turns
// away indexes beyond the set's count.
uint32_t index_lookup(uint32_t cp, bool*, const void*) { return cp; }
// Every code point shares entry 0, so find succeeds for all of them.
uint32_t first_entry_lookup(uint32_t, bool*, const void*) { return 0; }

// Zero deltas make every case and base mapping return the code point unchanged.
constinit const QelCharacterEntry no_case_entry[1] = {{0, QelCategory::So << 3, 0, 0, 0}};

// One shared instance of each, initialised at compile time, so static initialisers can use them
// whatever order they run in. They hold no changing state.
constinit const SBCSIteratorBase g_sbcs;
constinit const UTF8IteratorBase g_utf8;
constinit const UTF16IteratorBase g_utf16{false};
constinit const UTF16IteratorBase g_utf16_swapped{true};
constinit const UTF32IteratorBase g_utf32{false};
constinit const UTF32IteratorBase g_utf32_swapped{true};
constinit const UnknownMBCSIteratorBase g_unknown;

// The Unicode set's count is not known here; its lookup stays inside the table.
constinit const QelTabulatedCharacterProperties g_unicode{entries, UINT32_MAX, unicode_lookup, nullptr};
// 1252 strings hold code points below 256 only; the dense entries also answer
// for the mappings that leave the code page (such as micro sign to mu).
constinit const QelTabulatedCharacterProperties g_latin1{entries, 312, index_lookup, nullptr};
// Code points from 128 up are beyond the count, so find gives null and mappings leave them as they
// are.
constinit const QelTabulatedCharacterProperties g_ascii{entries, 128, index_lookup, nullptr};
constinit const QelTabulatedCharacterProperties g_no_case{no_case_entry, 1, first_entry_lookup, nullptr};

}  // namespace

// Common path of all the property queries. With m_report off the lookup receives no flag, and the
// Unicode lookup then raises for an unknown code point instead of letting this answer null.
const QelCharacterEntry* QelTabulatedCharacterProperties::find(uint32_t code_point) const {
  bool not_found = false;
  const uint32_t index = m_lookup(code_point, m_report ? &not_found : nullptr, m_data);
  if (not_found || index >= m_count) return nullptr;
  return m_entries + index;
}

// Asks whether upper-casing changes nothing. An entry with both deltas zero, as in the no-case
// set, therefore passes is_upper and is_lower alike, while a code point without an entry passes
// neither.
bool QelTabulatedCharacterProperties::is_upper(uint32_t cp) const {
  const QelCharacterEntry* e = find(cp);
  return e && e->upper_delta == 0;
}

bool QelTabulatedCharacterProperties::is_lower(uint32_t cp) const {
  const QelCharacterEntry* e = find(cp);
  return e && e->lower_delta == 0;
}

uint32_t QelTabulatedCharacterProperties::to_lower(uint32_t cp) const {
  const QelCharacterEntry* e = find(cp);
  // Negative deltas work through unsigned wraparound: in to_upper, 0x61 with a delta of -32 gives
  // 0x41.
  return e ? cp + static_cast<uint32_t>(e->lower_delta) : cp;
}

uint32_t QelTabulatedCharacterProperties::to_upper(uint32_t cp) const {
  const QelCharacterEntry* e = find(cp);
  return e ? cp + static_cast<uint32_t>(e->upper_delta) : cp;
}

uint32_t QelTabulatedCharacterProperties::title_case(uint32_t) const {
  raise_text(QEL_ERR_NOT_IMPLEMENTED, u"in QelTabulatedCharacterProperties::title_case");
}

uint32_t QelTabulatedCharacterProperties::to_base(uint32_t cp) const {
  const QelCharacterEntry* e = find(cp);
  return e ? cp + static_cast<uint32_t>(e->base_delta) : cp;
}

// Lower-casing comes last, so forms whose bases differ only in case end up with the same key.
uint32_t QelTabulatedCharacterProperties::to_search_key(uint32_t cp) const { return to_lower(to_base(cp)); }

namespace QelMbcsBuiltins {
// These accessors hand out pointers to static objects, so the pointers stay valid and callers must
// not delete them.
const IQelCPIteratorBase* sbcs_iterator() { return &g_sbcs; }
const IQelCPIteratorBase* utf8_iterator() { return &g_utf8; }
const IQelCPIteratorBase* utf16_iterator(bool other_order) { return other_order ? &g_utf16_swapped : &g_utf16; }
const IQelCPIteratorBase* utf32_iterator(bool other_order) { return other_order ? &g_utf32_swapped : &g_utf32; }
const IQelCPIteratorBase* unknown_mbcs_iterator() { return &g_unknown; }
const IQelCharacterProperties* unicode_properties() { return &g_unicode; }
const IQelCharacterProperties* latin1_properties() { return &g_latin1; }
const IQelCharacterProperties* ascii_properties() { return &g_ascii; }
const IQelCharacterProperties* no_case_properties() { return &g_no_case; }
}  // namespace QelMbcsBuiltins

// ---------------------------------------------------------------------------
// QelUnicode

bool QelUnicode::is_upper(uint32_t cp) { return g_unicode.is_upper(cp); }
// The case and base queries use the Unicode set, where 0x80 to 0x9F and 0xFF take the override
// entries; category and letter class below do not.
bool QelUnicode::is_lower(uint32_t cp) { return g_unicode.is_lower(cp); }
uint32_t QelUnicode::to_lower(uint32_t cp) { return g_unicode.to_lower(cp); }
uint32_t QelUnicode::to_upper(uint32_t cp) { return g_unicode.to_upper(cp); }
uint32_t QelUnicode::to_base(uint32_t cp) { return g_unicode.to_base(cp); }
uint32_t QelUnicode::to_search_key(uint32_t cp) { return g_unicode.to_search_key(cp); }

namespace {
// Category and letter class read the entries 0-255 as they stand (1252).
const QelCharacterEntry* class_entry(uint32_t cp) { return cp < 256 ? entries + cp : entry_of(cp); }
// Raises for a code point without an entry. The overloads that take a default go through
// class_entry directly and answer the default instead.
const QelCharacterEntry& class_entry_or_raise(uint32_t cp) {
  const QelCharacterEntry* e = class_entry(cp);
  if (!e) not_recognized();
  return *e;
}
}  // namespace

uint32_t QelUnicode::get_category(uint32_t cp) { return class_entry_or_raise(cp).category(); }
uint32_t QelUnicode::get_letter_class(uint32_t cp) { return class_entry_or_raise(cp).letter_class(); }
uint32_t QelUnicode::get_category(uint32_t cp, uint32_t default_category) {
  const QelCharacterEntry* e = class_entry(cp);
  return e ? e->category() : default_category;
}
uint32_t QelUnicode::get_letter_class(uint32_t cp, uint32_t default_class) {
  const QelCharacterEntry* e = class_entry(cp);
  return e ? e->letter_class() : default_class;
}

// Both ends of each range are included. Nothing above 0xFFDF is wide, so supplementary code points
// answer false.
bool QelUnicode::is_wide(uint32_t cp) {
  return (cp >= 0x2E00 && cp <= 0xA4FF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF60 && cp <= 0xFFDF);
}

uint32_t QelUnicode::mirror(uint32_t cp) {
  // The pairs hold 16-bit values, so a larger code point cannot have one.
  if (cp >= 0x10000) return cp;
  const auto* first = QelUnicodeTables::mirrors;
  const auto* last = first + QelUnicodeTables::mirror_count;
  // Needs the pairs sorted by their first value. A code point without a pair of its own is its own
  // mirror.
  const auto* m = std::lower_bound(first, last, cp, [](const uint16_t (&pair)[2], uint32_t c) { return pair[0] < c; });
  return m != last && (*m)[0] == cp ? (*m)[1] : cp;
}

std::span<const uint32_t> qel_category_ranges(uint32_t category) {
  if (category >= QelCategory::count) return {};
  const uint32_t* s = QelUnicodeTables::category_bounds;
  // The end is the start of the next category, so category_start needs one more element than there
  // are categories.
  return {s + QelUnicodeTables::category_start[category], s + QelUnicodeTables::category_start[category + 1]};
}

bool QelUnicode::in_category(uint32_t category, uint32_t cp) {
  const std::span<const uint32_t> b = qel_category_ranges(category);
  // The bounds alternate between the start of a range and the first code point after it, so an odd
  // number of bounds not above cp means inside. With bounds 0x41 and 0x5B, 0x5A counts one and is
  // in, 0x5B counts two and is out. An empty list counts none.
  const size_t not_greater = static_cast<size_t>(std::upper_bound(b.begin(), b.end(), cp) - b.begin());
  return (not_greater & 1) != 0;
}

std::span<const QelCaseRange> qel_case_mapping_ranges(uint32_t source_case, uint32_t target_case) {
  // Both cases index a table directly, so values above 2 get an empty span, as do unknown
  // categories above.
  if (source_case > 2 || target_case > 2) return {};
  const QelCaseRangeList& list = QelUnicodeTables::case_ranges[source_case][target_case];
  return {list.ranges, list.count};
}
