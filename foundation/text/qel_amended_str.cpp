/*
 * Lays edits over a string without changing its text: each code unit can have a small number that
 * says whether the character starting there is kept, removed, case-mapped or replaced. Writers
 * first call make_private_and_sized, because substrings made by mid share their parent's
 * Amendments and reach into them through m_first_index. Readers go through get_amendment, with
 * is_removed and amend giving the numbers their meaning. The iterator and for_kept walk the text
 * by code point and apply both, and get_amended_text writes the result out as a new string.
 */
#include "foundation/text/qel_amended_str.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/core/qel_error.h"

namespace {

[[noreturn]] void raise_invalid_type() {
  throw QelError(QEL_ERR_INCONSISTENT, u"inconsistency in QelAmendedStr::ConstIterator, invalid amemdment type");
}

// Least significant byte first, whatever the host: bytes 0x34 0x12 read as 0x1234. The size must
// not exceed 4, the width of the result.
uint32_t read_value(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < size; ++b) v |= uint32_t(p[b]) << (8 * b);
  return v;
}

void write_value(uint8_t* p, uint32_t size, uint32_t v) {
  for (uint32_t b = 0; b < size; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
}

// The value bits a width keeps.
uint32_t width_mask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

}  // namespace

// --- Amendments -----------------------------------------------------------------

uint32_t QelAmendedStr::Amendments::value_count() const noexcept {
  const uint32_t size = value_size(m_width);
  return size ? m_values.count() / size : 0;
}

uint32_t QelAmendedStr::Amendments::get_value(uint64_t index) const noexcept {
  const uint32_t size = value_size(m_width);
  if (size == 0 || index >= value_count()) return 0;
  return read_value(m_values.data() + index * size, size);
}

void QelAmendedStr::Amendments::set_value(uint64_t index, uint32_t value) noexcept {
  const uint32_t size = value_size(m_width);
  if (size == 0 || index >= value_count()) return;
  write_value(m_values.data() + index * size, size, value & width_mask(m_width));
}

// Rebuilds the values so that old index first becomes index 0. With five old values, first = 2 and
// count = 4, old values 2 to 4 land at 0 to 2 and index 3 stays zero. Narrowing keeps the low bits
// of a value.
void QelAmendedStr::Amendments::resize_from(uint64_t first, uint32_t width, uint32_t count) {
  const uint32_t size = value_size(width);
  // Multiplied in 64 bits so that a large count is caught below instead of wrapping to a small
  // allocation.
  const uint64_t bytes = uint64_t(size) * count;
  if (bytes > UINT32_MAX)
    throw QelError(QEL_ERR_NO_MEMORY, u"not enough memory in QelAmendedStr::Amendments::set_amendment_bits");
  FixedStorageS<uint8_t> values;
  if (!values.allocate_zeroed(static_cast<uint32_t>(bytes)))
    throw QelError(QEL_ERR_NO_MEMORY, u"not enough memory in QelAmendedStr::Amendments::set_amendment_bits");
  // Keep what is stored for the characters that remain.
  const uint64_t old_count = value_count();
  const uint32_t mask = width_mask(width);
  for (uint64_t i = 0; i < count && first + i < old_count && size; ++i) {
    const uint32_t v = get_value(first + i);
    if (v) write_value(values.data() + i * size, size, v & mask);
  }
  // Members change only here: get_value above still needs the old width and storage, and an
  // exception before this point leaves the object as it was.
  m_values = std::move(values);
  m_width = width;
}

void QelAmendedStr::Amendments::set_amendment_type(uint32_t n, const SAmendment& record) {
  if (n < kFirstExtended) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  const uint32_t index = n - kFirstExtended;
  const uint32_t old = m_extended.count();
  if (index >= old) {
    // Types may be defined in any order. Skipped entries are zeroed, and get_amendment_type
    // answers {0, 0} for numbers past the end.
    if (!m_extended.ensure_capacity(uint64_t(index) + 1))
      throw QelError(QEL_ERR_NO_MEMORY, u"not enough memory in QelAmendedStr::Amendments::set_amendment_type");
    m_extended.fill(old, index + 1, 0);
  }
  *m_extended.at(index) = record;
}

QelAmendedStr::SAmendment QelAmendedStr::Amendments::get_amendment_type(uint32_t n) const noexcept {
  if (n < kFirstExtended || n - kFirstExtended >= m_extended.count()) return {0, 0};
  return *m_extended.get(n - kFirstExtended);
}

QelAmendedStr::Amendments* QelAmendedStr::Amendments::clone() const {
  return clone_range(0, m_width, value_count());
}

// Copies the whole source at its own width, then lets resize_from cut and convert it. The extended
// records are copied in full, so numbers in the remaining range still find theirs. The caller owns
// the result.
QelAmendedStr::Amendments* QelAmendedStr::Amendments::clone_range(uint64_t first, uint32_t width,
                                                                  uint32_t count) const {
  Amendments* copy = new (std::nothrow) Amendments(m_width);
  if (!copy) throw QelError(QEL_ERR_NO_MEMORY, u"while cloning QelAmendedStr::Amendments");
  try {
    // The source's values are read through the copy's own (empty) values,
    // so take them over first.
    const uint32_t size = value_size(m_width);
    if (size && !copy->m_values.allocate_zeroed(m_values.count()))
      throw QelError(QEL_ERR_NO_MEMORY, u"while cloning QelAmendedStr::Amendments");
    if (size && m_values.count()) std::memcpy(copy->m_values.data(), m_values.data(), m_values.count());
    if (!copy->m_extended.copy_from(m_extended))
      throw QelError(QEL_ERR_NO_MEMORY, u"while cloning QelAmendedStr::Amendments");
    if (first != 0 || width != m_width || count != value_count()) copy->resize_from(first, width, count);
  } catch (...) {
    // The copy has no other owner yet, so a failed allocation must free it before the error goes
    // on.
    delete copy;
    throw;
  }
  return copy;
}

// --- QelAmendedStr -----------------------------------------------------------------

void QelAmendedStr::assign(const QelDescStr& text) {
  // Drops the amendments but keeps m_width, so the next write creates values of the same width as
  // before.
  m_string = text;
  m_first_index = 0;
  m_count = static_cast<uint32_t>(text.length());
  m_amendments.reset();
}

void QelAmendedStr::mid(const QelAmendedStr& parent, int64_t start, int64_t count) {
  const int64_t length = parent.m_count;
  if (start < 0) start = 0;
  if (start > length) start = length;
  // A negative count means up to the end, and a long one is cut: with length 10, start 8 and count
  // 5, two units remain.
  if (count < 0 || count > length - start) count = length - start;
  QelDescStr piece;
  piece.assign_mid(parent.m_string, start, count);
  m_string = piece;
  // Offsets add up over nested substrings: a parent starting at 3 and a start of 4 give 7. The
  // amendments themselves are shared until one side writes.
  m_first_index = parent.m_first_index + static_cast<uint32_t>(start);
  m_count = static_cast<uint32_t>(count);
  m_width = parent.m_width;
  m_amendments = parent.m_amendments;
}

// Prepares for a write. On return the amendments belong to this string alone, hold m_count values
// of m_width bits and start at index 0, which is why the writers can pass their own indices
// straight on.
void QelAmendedStr::make_private_and_sized() {
  if (!m_amendments) {
    Amendments* fresh = new (std::nothrow) Amendments(m_width);
    if (!fresh) throw QelError(QEL_ERR_NO_MEMORY, u"not enough memory in QelAmendedStr::Amendments::set_amendment_bits");
    // Owns the new object while set_amendment_bits may still throw.
    QelSmartPtr<Amendments> hold(fresh);
    fresh->set_amendment_bits(m_width, m_count);
    m_amendments = std::move(hold);
    m_first_index = 0;
    return;
  }
  // A substring's private copy holds only its own characters, indexed from
  // its own start.
  if (m_amendments->get_reference_count() != 1 || m_first_index != 0) {
    QelSmartPtr<Amendments> copy(m_amendments->clone_range(m_first_index, m_width, m_count));
    m_amendments = std::move(copy);
    m_first_index = 0;
    return;
  }
  if (m_amendments->width() != m_width || m_amendments->value_count() != m_count)
    m_amendments->set_amendment_bits(m_width, m_count);
}

// Values already set survive, reduced to the new width: 0x123 becomes 0x23 at 8 bits.
void QelAmendedStr::set_amendment_width(uint32_t bits) {
  m_width = bits;
  make_private_and_sized();
}

uint32_t QelAmendedStr::get_amendment(uint64_t i) const {
  if (!m_amendments || i >= m_count) return 0;
  return m_amendments->get_value(m_first_index + i);
}

void QelAmendedStr::fill_amendment(uint64_t i, uint64_t count, uint32_t value) {
  // Units without amendments already read as 0, so nothing needs to be allocated. A non-zero value
  // is cut to the current width, so set a sufficient width first.
  if (value == 0 && !m_amendments) return;
  if (i >= m_count) return;
  // The check above keeps the subtraction from wrapping.
  count = std::min<uint64_t>(count, m_count - i);
  make_private_and_sized();
  for (uint64_t k = 0; k < count; ++k) m_amendments->set_value(i + k, value);
}

void QelAmendedStr::define_amendment_type(uint32_t n, const SAmendment& record) {
  make_private_and_sized();
  m_amendments->set_amendment_type(n, record);
}

bool QelAmendedStr::is_removed(uint64_t i) const {
  const uint32_t v = get_amendment(i);
  if (v == kRemove) return true;
  // A removal can also come from an extended record. Records are looked up one level deep, here
  // and in amend.
  return v >= kFirstExtended && m_amendments->get_amendment_type(v).type == kRemove;
}

// Works in code units, but moves by whole code points, so the amendment on a code point's first
// unit decides for all of it. If a two-unit character at unit 1 is removed, next_kept(0, true)
// steps to 1, then to 3. Returns -1 when nothing kept follows.
int64_t QelAmendedStr::next_kept(int64_t i, bool step_first) const {
  if (i < 0) i = 0;
  const uint8_t* data = m_string.get_data();
  if (!data || uint64_t(i) >= m_count) return -1;
  const QelMbcsTable* table = m_string.get_descriptor();
  const uint32_t unit = table->unit_size;
  // Whole units only: a trailing byte of a text with an odd byte count is
  // no unit, and no code point is read from it.
  const uint64_t bytes = std::min<uint64_t>(m_string.byte_length(), uint64_t(m_count) * unit);
  uint64_t offset = uint64_t(i) * unit;
  auto step = [&] {
    // Beyond the usable bytes it advances by one unit without reading the text.
    offset += offset < bytes ? QelMbcsTool::CPIterator(table, data, offset).step_before(bytes) : unit;
  };
  if (step_first) step();
  if (!m_amendments) return offset < bytes ? int64_t(offset / unit) : -1;
  while (offset < bytes) {
    if (!is_removed(offset / unit)) return int64_t(offset / unit);
    step();
  }
  return -1;
}

int64_t QelAmendedStr::previous_kept(int64_t i) const {
  if (i < 0 || m_count == 0) return -1;
  if (uint64_t(i) >= m_count) i = m_count - 1;
  if (!m_amendments) return i;
  const uint8_t* data = m_string.get_data();
  const QelMbcsTable* table = m_string.get_descriptor();
  const uint32_t unit = table->unit_size;
  uint64_t offset = uint64_t(i) * unit;
  for (;;) {
    if (!is_removed(offset / unit)) return int64_t(offset / unit);
    // Must come before the step back, since dec_unchecked has no start limit passed to it.
    if (offset == 0) return -1;
    uint32_t trailing = 0;
    offset = table->iterator->dec_unchecked(data, offset, trailing);
  }
}

uint32_t QelAmendedStr::amend(uint64_t i, uint32_t cp) const {
  uint32_t type = get_amendment(i);
  uint32_t replacement = 0;
  if (type >= kFirstExtended) {
    const SAmendment record = m_amendments->get_amendment_type(type);
    // The replacement character comes from the record, as the number stored per unit has no room
    // for one.
    type = record.type;
    replacement = record.value;
  }
  const IQelCharacterProperties* properties = m_string.get_descriptor()->properties;
  switch (type) {
    case kKeep:
    case kRemove:
      // Removal is not done here: the code point comes back unchanged, and callers skip it by
      // asking is_removed first.
      return cp;
    case kLower:
      return properties ? properties->to_lower(cp) : cp;
    case kUpper:
      return properties ? properties->to_upper(cp) : cp;
    case kTitle:
      return properties ? properties->title_case(cp) : cp;
    case kSearchKey:
      return properties ? properties->to_search_key(cp) : cp;
    case kReplace:
      return replacement;
    default:
      // Also reached when a record names another extended type.
      raise_invalid_type();
  }
}

namespace {

// Walks the kept characters of an amended string: fn(amended code point).
template <class Fn>
void for_kept(const QelAmendedStr& text, Fn&& fn) {
  const QelDescStr& s = text.get_string();
  const uint8_t* data = s.get_data();
  if (!data) return;
  const QelMbcsTable* table = s.get_descriptor();
  const uint32_t unit = table->unit_size;
  const uint64_t bytes = s.byte_length();
  QelMbcsTool::CPIterator cursor(table, data, 0);
  while (cursor.offset < bytes) {
    // Remembered because the amendment belongs to the unit where the code point starts, while the
    // cursor moves on before the lookup.
    const uint64_t at = cursor.offset;
    uint32_t length = 0;
    if (!cursor.complete_before(bytes)) {
      cursor.offset = bytes;  // a code point cut by the end reads as nothing
      break;
    }
    const uint32_t cp = cursor.bounded_at(bytes, length);
    // Moving by at least one unit guarantees that the loop ends, even if a length of 0 is
    // reported.
    length = std::max<uint32_t>(length, unit);
    cursor.offset = at + length;
    if (!text.is_removed(at / unit)) fn(text.amend(at / unit, cp));
  }
}

}  // namespace

uint64_t QelAmendedStr::get_amended_size() const {
  const uint32_t encoding = m_string.get_encoding();
  uint64_t total = 0;
  for_kept(*this, [&](uint32_t cp) {
    const uint32_t size = QelMbcsTool::get_code_point_size(encoding, cp);
    // 0xFFFF stands for a code point the encoding cannot represent, which case mapping or
    // replacement can produce.
    if (size == 0xFFFF) QelError::raise(QEL_ERR_INVALID_CHAR);
    total += size;
  });
  return total;
}

// Makes two passes over the same kept characters, one to measure and one to write. In a one-byte
// encoding, "abc" with b removed and c upper-cased measures 2 and is written as "aC". Without
// amendments the string itself is returned.
QelDescStr QelAmendedStr::get_amended_text() const {
  if (!m_amendments) return m_string;
  const uint64_t size = get_amended_size();
  QelDescStr result;
  // Set before the early return, so that an empty result has the right encoding too.
  result.set_encoding_word(m_string.get_encoding_word());
  if (size == 0) return result;
  if (size > QelDescStr::kMaxBytes) QelError::raise(QEL_ERR_NO_MEMORY);
  uint8_t* out = nullptr;
  if (!result.get_write_buffer(0, size, &out)) QelError::raise(QEL_ERR_NO_MEMORY);
  const IQelCPIteratorBase* writer = m_string.get_descriptor()->iterator;
  uint64_t position = 0;
  // get_amended_size measured each code point: write_at never needs more.
  uint8_t scratch[8];
  for_kept(*this, [&](uint32_t cp) {
    const uint64_t n = writer->write_at(scratch, 0, cp);
    const uint64_t room = size - position;
    // Going through scratch and copying no more than the room left keeps the write inside the
    // buffer.
    std::memcpy(out + position, scratch, static_cast<size_t>(std::min<uint64_t>(n, room)));
    position += n;
  });
  return result;
}

QelAmendedStr::ConstIterator QelAmendedStr::begin() const {
  ConstIterator it(*this, 0);
  // The constructor does not skip removed characters, so a removed first one is passed over here;
  // the increment also skips those following it.
  if (!it.at_end() && is_removed(0)) ++it;
  return it;
}

// --- ConstIterator -------------------------------------------------------------------

QelAmendedStr::ConstIterator::ConstIterator(const QelAmendedStr& text, uint64_t byte_offset) : m_text(&text) {
  const QelDescStr& s = text.m_string;
  const QelMbcsTable* table = s.get_descriptor();
  m_cursor = QelMbcsTool::CPIterator(table, s.get_data(), std::min<uint64_t>(byte_offset, s.byte_length()));
  m_end = s.byte_length();
  m_unit_size = table->unit_size;
}

void QelAmendedStr::ConstIterator::step_forward() {
  if (m_cursor.offset >= m_end) return;
  if (!m_cursor.complete_before(m_end)) {
    m_cursor.offset = m_end;
    return;
  }
  const uint32_t length = m_cursor.table->iterator->inc(m_cursor.data + m_cursor.offset);
  // Moves by at least one unit, so that a reported length of 0 cannot stall the loops that call
  // this.
  m_cursor.offset = std::min<uint64_t>(m_cursor.offset + std::max(length, m_unit_size), m_end);
  // Bytes that end inside a code point read as nothing.
  if (m_cursor.offset < m_end && !m_cursor.complete_before(m_end)) m_cursor.offset = m_end;
}

uint32_t QelAmendedStr::ConstIterator::operator*() const {
  // Works on a copy, because the iterator may rest on a removed character and reading must not
  // move it. The end reads as 0.
  ConstIterator at = *this;
  while (!at.at_end() && at.m_text->is_removed(at.index())) at.step_forward();
  if (at.at_end() || !at.m_cursor.complete_before(m_end)) return 0;
  uint32_t length = 0;
  return at.m_text->amend(at.index(), at.m_cursor.bounded_at(m_end, length));
}

QelAmendedStr::ConstIterator& QelAmendedStr::ConstIterator::operator++() {
  step_forward();
  while (!at_end() && m_text->is_removed(index())) step_forward();
  return *this;
}

QelAmendedStr::ConstIterator& QelAmendedStr::ConstIterator::operator--() {
  do {
    // Stops at the start even if the character there is removed. Dereferencing then reads the next
    // kept one.
    if (m_cursor.offset == 0) break;
    uint32_t trailing = 0;
    m_cursor.offset = m_cursor.table->iterator->dec_unchecked(m_cursor.data, m_cursor.offset, trailing);
  } while (m_text->is_removed(index()));
  return *this;
}
