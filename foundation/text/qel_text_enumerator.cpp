// Text enumerators: default block behaviour, reading ranges, the string,
// auto-aligning and excerpt enumerators, and the piece cursor with its
// code-point iterator.
#include "foundation/text/qel_text_enumerator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/core/qel_encoding_builtins.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/text/qel_unicode.h"

namespace {

// Units of slack in a piece's buffer, so that a buffer whose piece was cut
// at its start can be used again for a block of the same size.
constexpr uint64_t kPieceSlack = 16;

// An empty piece in the given encoding with room for `units` units; its
// write buffer covers them all. A buffer that the piece alone holds is used
// again, so that reading block after block allocates nothing.
uint8_t* prepare_piece(QelDescStr& piece, uint32_t encoding, uint64_t units) {
  piece.clear();
  piece.set_encoding(encoding);
  const uint64_t unit = QelMbcsTool::get_unit_size(encoding);
  uint8_t* out = nullptr;
  // The slack is taken off the limit instead of being added to the units, so the test itself
  // cannot overflow.
  if (units > QelDescStr::kMaxBytes / unit - kPieceSlack ||
      !piece.reserve(static_cast<int64_t>(units + kPieceSlack), encoding) ||
      !piece.get_write_buffer(0, units * unit, &out))
    QelError::raise(QEL_ERR_NO_MEMORY);
  return out;
}

// Shortens a piece prepared by prepare_piece to the units actually read.
void shorten_piece(QelDescStr& piece, uint64_t units) {
  if (units == 0)
    piece.clear();
  else
    piece.assign_left(piece, static_cast<int64_t>(units));
}

// The two top bits must be 10: 0x80 to 0xBF pass, while ASCII bytes and the leads from 0xC0 up do
// not.
bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The code point of every byte value of a single-byte code page, so that the
// cursor's characters are Unicode whatever the text's encoding. Raw bytes,
// ASCII and Latin-1 are the byte values themselves. A byte the code page
// leaves undefined keeps its own value, or a private-use one when a defined
// byte already stands for that value: distinct bytes stay distinct.
const uint32_t* single_byte_code_points(uint32_t encoding) {
  struct Maps {
    std::mutex lock;
    uint32_t identity[256];
    std::unordered_map<uint32_t, std::unique_ptr<uint32_t[]>> by_encoding;
    Maps() {
      for (uint32_t b = 0; b < 256; ++b) identity[b] = b;
    }
  };
  static Maps maps;
  // The identity table is not written after its construction, so it is handed out without the
  // lock.
  if (encoding == QelEncoding::raw_bytes || encoding == 20127 || encoding == 28591) return maps.identity;
  std::lock_guard<std::mutex> guard(maps.lock);
  std::unique_ptr<uint32_t[]>& slot = maps.by_encoding[encoding];
  if (!slot) {
    auto map = std::make_unique<uint32_t[]>(256);
    bool defined[256] = {};
    std::unordered_set<uint32_t> used;
    for (uint32_t b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      QelDescStr one(&byte, 1, encoding);
      // Only a byte that converts to exactly one UTF-32 unit counts as defined.
      if (one.convert(QelEncoding::utf32, 1) == QEL_OK && one.byte_length() == 4) {
        std::memcpy(&map[b], one.get_data(), 4);
        // When two bytes convert to the same code point, the first keeps it; the insertion fails
        // for the second, which gets a substitute in the next loop.
        defined[b] = used.insert(map[b]).second;
      }
    }
    // This needs a loop of its own, because the code points of all the defined bytes must be known
    // before a substitute is chosen. An undefined 0x81 stays 0x81 if that value is free and
    // becomes 0xF781 otherwise.
    for (uint32_t b = 0; b < 256; ++b)
      if (!defined[b]) map[b] = used.insert(b).second ? b : 0xF700 + b;
    slot = std::move(map);
  }
  // The pointer stays good after the lock is released: entries are neither removed nor replaced,
  // and a growing map moves the owning pointers at most, not the arrays.
  return slot.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// QelTextEnumerator: default behaviour

QelTextEnumerator::Ptr QelTextEnumerator::get_aligned() {
  if (is_aligned()) return Ptr(this);
  // The unspecified encoding makes the wrapper take the encoding of its base.
  return Ptr(new QelTextAutoAlignEnumerator(this, QelEncoding::unspecified, aligned_block_size));
}

QelTextEnumerator::Ptr QelTextEnumerator::share() { return Ptr(this); }

QelTextEnumerator::Ptr QelTextAutoAlignEnumerator::snapshot() {
  Ptr frozen = m_base ? m_base->snapshot() : Ptr();
  // A base that returns itself as its snapshot needs no new wrapper, so this object is shared,
  // cache included. The same happens when there is no base.
  if (frozen.get() == m_base.get()) return share();
  return Ptr(new QelTextAutoAlignEnumerator(frozen.get(), m_descriptor->encoding, m_block_size));
}

QelTextEnumerator::Ptr QelTextEnumeratorExcerpt::snapshot() {
  Ptr frozen = m_base ? m_base->snapshot() : Ptr();
  if (frozen.get() == m_base.get()) return share();
  // The length was resolved in the constructor, so the frozen excerpt keeps the same bounds even
  // if it was first asked to run to the end of the base.
  return Ptr(new QelTextEnumeratorExcerpt(frozen.get(), Range{m_start, m_length}, m_bounds_aligned));
}

void QelTextEnumerator::read_piece(uint64_t position, QelDescStr& piece) {
  uint64_t offset = 0;
  read_block(position, piece, offset);
  if (offset) piece.assign_right(piece, static_cast<int64_t>(offset));
}

// This default reaches read_block through read_text and read_piece, and the default read_block
// calls read. A derived class must therefore override at least one of the two, or they call each
// other without end.
void QelTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  const uint64_t length = get_length();
  // The end saturates at npos instead of wrapping for a huge count; an unknown length, also npos,
  // then sets no further limit.
  uint64_t end = count > npos - position ? npos : position + count;
  if (length != npos) end = std::min(end, length);
  if (end <= position) return;
  const QelDescStr text = read_text(*this, position, end);
  std::memcpy(buffer, text.get_data(), text.byte_length());
  units_read = static_cast<uint64_t>(text.length());
}

void QelTextEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  const uint64_t b = get_block_size();
  if (b == 0) QelError::raise(QEL_ERR_INVALID_PARAMETER);  // no block can hold the position
  // Blocks start at multiples of the block size. With blocks of 4096, position 5000 gives offset
  // 904 in the block that starts at 4096.
  offset = position % b;
  const uint64_t start = position - offset;
  uint8_t* out = prepare_piece(piece, get_encoding(), b);
  uint64_t units = 0;
  read(start, out, b, units);
  shorten_piece(piece, std::min(units, b));
}

uint64_t QelTextEnumerator::previous_block_position(uint64_t position) {
  const uint64_t start = block_start(position);
  // The unit just before the block's start lies in the block before; a block at 0 has none.
  return start == npos || start == 0 ? npos : start - 1;
}

uint64_t QelTextEnumerator::next_block_position(uint64_t position) {
  QelDescStr piece;
  uint64_t offset = 0;
  read_block(position, piece, offset);
  return position - offset + static_cast<uint64_t>(piece.length());
}

uint64_t QelTextEnumerator::block_start(uint64_t position) {
  if (position == npos) return npos;
  // The end of the text is its own block start and is answered without reading. A position that
  // yields an empty piece raises below.
  if (position == get_length()) return position;
  QelDescStr piece;
  uint64_t offset = 0;
  read_block(position, piece, offset);
  if (piece.is_empty()) QelError::raise(QEL_ERR_MALFORMED);
  return position - offset;
}

QelDescStr QelTextEnumerator::read_text(QelTextEnumerator& enumerator, uint64_t start, uint64_t end) {
  QelDescStr result;
  result.set_encoding(enumerator.get_encoding());
  if (start == npos || start >= end) return result;
  CQELList<QelDescStr> pieces;
  while (start < end) {
    QelDescStr piece;
    enumerator.read_piece(start, piece);
    const uint64_t length = static_cast<uint64_t>(piece.length());
    if (length == 0) break;  // the text ended before `end`
    // The piece's length is compared with the remaining distance, not added to the start, so the
    // test cannot overflow when the end is npos.
    const bool reaches_end = length >= end - start;
    if (reaches_end) piece.assign_left(piece, static_cast<int64_t>(end - start));
    // A range that lies in one piece is returned without being joined with anything.
    if (reaches_end && pieces.count() == 0) return piece;
    pieces.push_back(std::move(piece));
    if (reaches_end) break;
    start += length;
    if (start == npos) break;
  }
  if (pieces.count() == 0) return result;
  if (pieces.count() == 1) return *pieces.begin();
  QelDescStr::join(result, pieces, QelDescStr(), QelEncoding::unspecified);
  return result;
}

QelDescStr QelTextEnumerator::read_piece(uint64_t position) {
  QelDescStr piece;
  read_piece(position, piece);
  return piece;
}

QelDescStr QelTextEnumerator::read_range(uint64_t start, uint64_t count) {
  const uint64_t end = count > npos - start ? npos : start + count;
  return read_text(*this, start, end);
}

// When the length is npos because it is unknown, read_text goes on until a piece comes back empty.
QelDescStr QelTextEnumerator::read_all() { return read_text(*this, 0, get_length()); }

// ---------------------------------------------------------------------------
// QelDescStrTextEnumerator

void QelDescStrTextEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  if (position >= get_length()) {
    piece.release();
    piece.set_encoding(m_text.get_encoding());
    offset = 0;
    return;
  }
  // The whole string is a single block starting at 0, so the offset is the position itself.
  piece = m_text;
  offset = position;
}

uint64_t QelDescStrTextEnumerator::previous_block_position(uint64_t position) {
  // Only the end of the text has a block before it: the string, at 0. For an empty string the end
  // is also 0, and the answer is 0 as well.
  return position == get_length() ? 0 : npos;
}

uint64_t QelDescStrTextEnumerator::block_start(uint64_t position) { return position < get_length() ? 0 : npos; }

// ---------------------------------------------------------------------------
// QelTextAutoAlignEnumerator

int32_t QelTextAutoAlignEnumerator::margin_of(const QelMbcsTable* descriptor) {
  // The margin is how many units before a block boundary a read begins, so that load can find
  // where code points start. It is 0 where each unit is a code point of its own, and -1 where
  // boundaries cannot be found from the middle of the text; read_block then accepts only the first
  // block or the direct continuation of the cached one.
  const IQelCPIteratorBase* it = descriptor->iterator;
  if (it == QelMbcsBuiltins::sbcs_iterator() || descriptor->unit_size == 4) return 0;
  if (it == QelMbcsBuiltins::utf8_iterator()) return 8;
  if (it == QelMbcsBuiltins::utf16_iterator(false) || it == QelMbcsBuiltins::utf16_iterator(true)) return 2;
  if (it == QelMbcsBuiltins::unknown_mbcs_iterator() || descriptor->encoding == QelEncoding::utf7) return -1;
  return QelMbcsTool::is_unicode(descriptor->encoding) ? 1 : -1;
}

QelTextAutoAlignEnumerator::QelTextAutoAlignEnumerator(QelTextEnumerator* base, uint32_t encoding,
                                                       uint32_t block_size)
    : m_base(base), m_block_size(std::max<uint32_t>(block_size, 16)) {
  // The block size is at least 16 here, above the largest margin of 8, so that B - M in the block
  // arithmetic stays positive.
  if (encoding == QelEncoding::unspecified)
    encoding = base ? base->get_encoding() : QelEncoding::unspecified;
  m_descriptor = QelMbcsTable::get(encoding);
  m_margin = margin_of(m_descriptor);
  m_cache_piece.set_encoding(encoding);
}

void QelTextAutoAlignEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_base) return;
  m_base->read(position, buffer, count, units_read);
}

uint64_t QelTextAutoAlignEnumerator::get_length() const { return m_base ? m_base->get_length() : 0; }

uint32_t QelTextAutoAlignEnumerator::code_point_units(const uint8_t* bytes, const uint8_t* end) const {
  const uint32_t unit = m_descriptor->unit_size;
  if (end - bytes < static_cast<ptrdiff_t>(unit)) return 1;
  // The lead class is the length in bytes less one. In two-byte encodings class 3 means a pair of
  // 4 bytes, or 2 units, and any other class one unit. The result is cut at the end of the bytes
  // but is at least 1, so a loop that adds it advances.
  uint64_t length = m_descriptor->lead_class_at(bytes) + 1;
  if (m_descriptor->unit_size == 2) length = length == 4 ? 4 : 2;
  length = std::min<uint64_t>(length, static_cast<uint64_t>(end - bytes));
  return static_cast<uint32_t>(std::max<uint64_t>(length / unit, 1));
}

// Fills the cache with the code points of [from, to), trimmed at both ends so that neighbouring
// blocks meet at a code-point boundary. It returns false with the cache empty when the base ends
// at or before `needed`. Unless must_hold is set, trimming may leave `needed` outside the block,
// and the caller has to check.
bool QelTextAutoAlignEnumerator::load(uint64_t from, uint64_t to, uint64_t needed, bool must_hold) {
  const uint32_t encoding = m_descriptor->encoding;
  const uint32_t unit = m_descriptor->unit_size;
  // The cached block's buffer serves again when no reader holds it any more.
  QelDescStr piece = std::move(m_cache_piece);
  // The cache is marked empty before the read, because its piece has been moved away and the read
  // may throw.
  m_cache_length = 0;
  uint8_t* out = prepare_piece(piece, encoding, to - from);
  uint64_t units = 0;
  m_base->read(from, out, to - from, units);
  units = std::min(units, to - from);
  if (from + units <= needed) return false;  // the base ended at or before the position
  const uint64_t length = m_base->get_length();
  // A read that stopped short, or that reached the known length, ended at
  // the text's end: a code point cut there is the text's last, incomplete
  // character and stays in the block.
  const bool at_text_end = units < to - from || (length != npos && from + units >= length);
  uint64_t count = units;
  uint64_t skip = 0;
  if (m_margin > 0) {
    const uint8_t* bytes = piece.get_data();
    const uint8_t* end = bytes + units * unit;
    if (!at_text_end) {
      // Align the end: cut an incomplete last code point.
      const uint8_t* last = end - unit;
      if (encoding == QelEncoding::utf8) {
        // This goes back over at most three continuation bytes to the lead, since a UTF-8 sequence
        // has no more than four bytes.
        for (int i = 0; i < 3 && last > bytes && is_continuation(*last); ++i) --last;
      } else if (unit == 2 && last > bytes) {
        // If the last unit is the second half of a pair, the step back goes to the first half, so
        // the whole pair is measured below and kept.
        if (m_descriptor->lead_class_at(last - 2) == 3 && m_descriptor->lead_class_at(last) != 3) last -= 2;
      }
      const uint64_t remaining = static_cast<uint64_t>(end - last);
      // The last code point is cut when it needs more bytes than remain. In UTF-8, E2 82 at the
      // end has class 2 and 2 bytes remaining, so both are left to the next block; with AC after
      // them 3 remain and the sequence stays.
      if (remaining < 6 && (remaining < unit || m_descriptor->lead_class_at(last) >= remaining))
        count = static_cast<uint64_t>(last - bytes) / unit;
    }
    // Align the start: the block begins with the last code point that
    // starts before the multiple of B the range started before, unless a
    // code point ends exactly at that multiple.
    const uint64_t r = from % m_block_size;
    // g is the distance to the next multiple of B. With B = 4096 and a margin of 8, a read from
    // 4088 has g = 8. If a three-byte code point starts at 4094, the walk goes from 6 to 9, past
    // g, so skip is 6 and the block starts at 4094, just where the block before it was cut.
    const uint64_t g = r ? m_block_size - r : 0;
    if (g > 0 && g < count) {
      uint64_t pos = 0;
      uint64_t last_start = 0;
      while (pos < g) {
        last_start = pos;
        pos += code_point_units(bytes + pos * unit, bytes + count * unit);
      }
      skip = pos == g ? g : last_start;
    }
  }
  if (must_hold) {
    // Whatever the bytes hold, the block holds the position.
    skip = std::min(skip, needed - from);
    // The block is widened to include the position even if that splits a code point; otherwise
    // read_block could not return it.
    count = std::max(count, needed - from + 1);
  }
  // If the trimming would leave nothing, all the units read are kept, so a successful load does
  // not give an empty block.
  if (count <= skip) {
    skip = 0;
    count = units;
  }
  piece.assign_mid(piece, static_cast<int64_t>(skip), static_cast<int64_t>(count - skip));
  m_cache_start = from + skip;
  m_cache_length = count - skip;
  m_cache_piece = piece;
  return true;
}

void QelTextAutoAlignEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  auto give_empty = [&] {
    piece.release();
    piece.set_encoding(m_descriptor->encoding);
    offset = 0;
  };
  // The cached block answers first, so reading on within a block does not touch the base again.
  if (in_cache(position)) {
    piece = m_cache_piece;
    offset = position - m_cache_start;
    return;
  }
  piece.release();  // the caller's old piece may share the cached buffer
  const uint64_t length = get_length();
  if (!m_base || position >= length) return give_empty();
  const uint64_t B = m_block_size;
  const int64_t M = m_margin;
  auto continuation_end = [&](uint64_t q) {
    const uint64_t r = q % B;
    const uint64_t a = q - r;
    // A block that starts in the last M units before a multiple of B runs to the multiple after
    // it, or it would hold only a few units. With B = 4096 and M = 8, a start at 4094 ends at
    // 8192, as does a start at 4096.
    return M > 0 && r >= B - static_cast<uint64_t>(M) ? a + 2 * B : a + B;
  };
  const uint64_t r = position % B;
  const uint64_t a = position - r;
  uint64_t from;
  uint64_t to;
  // The end of the cached block is a place load chose, so reading goes on from there without
  // looking back. This is what lets encodings with a margin of -1 be read in order.
  if (m_cache_length && position == cache_end()) {
    from = position;
    to = continuation_end(position);
  } else if (a == 0) {
    from = 0;
    to = B;
  } else {
    if (M < 0) QelError::raise(QEL_ERR_BAD_ENCODING_BACK);
    // The read starts M units early, which gives load room to find the code point that crosses the
    // multiple at `a`.
    from = a - static_cast<uint64_t>(M);
    to = a + B;
  }
  if (!load(from, to, position, false)) return give_empty();
  if (!in_cache(position)) {
    // The block's end was moved back before the position (it lies in the
    // last units before a multiple of B): the block that follows holds it.
    const bool after = position >= cache_end();
    // Take a three-byte code point at 4094 and position 4095: the first load covers 0 to 4096 and
    // is cut at 4094. The second starts at 4094, runs to 8192 and must hold the position.
    const uint64_t next = after ? cache_end() : from;
    if (!load(next, after ? continuation_end(next) : to, position, true)) return give_empty();
  }
  piece = m_cache_piece;
  offset = position - m_cache_start;
}

uint64_t QelTextAutoAlignEnumerator::previous_block_position(uint64_t position) {
  if (position == npos) return npos;
  const uint64_t B = m_block_size;
  const uint64_t M = m_margin > 0 ? static_cast<uint64_t>(m_margin) : 0;
  const uint64_t r = position % B;
  // Outside the last M units the blocks can be told by arithmetic alone. Within them a position
  // may belong to the block on either side, depending on where a code point was cut, so the cache
  // or a real read decides.
  if (r < B - M) {
    if (position == get_length()) return position == 0 ? npos : position - 1;
    return position >= B ? position - B : npos;
  }
  if (in_cache(position)) return m_cache_start - 1;  // npos for the first block
  if (m_cache_length && position == cache_end()) return m_cache_start;
  const uint64_t start = block_start(position);
  return start == npos ? npos : start - 1;
}

uint64_t QelTextAutoAlignEnumerator::next_block_position(uint64_t position) {
  if (position == npos) return npos;
  const uint64_t B = m_block_size;
  const uint64_t M = m_margin > 0 ? static_cast<uint64_t>(m_margin) : 0;
  const uint64_t r = position % B;
  // The next multiple lies in the following block even if that block starts a few units earlier:
  // 5000 gives 8192 with blocks of 4096.
  if (r < B - M) return position - r + B;
  if (in_cache(position)) return cache_end();
  QelDescStr piece;
  uint64_t offset = 0;
  read_block(position, piece, offset);
  return position - offset + static_cast<uint64_t>(piece.length());
}

// ---------------------------------------------------------------------------
// QelTextEnumeratorExcerpt

QelTextEnumeratorExcerpt::QelTextEnumeratorExcerpt(QelTextEnumerator* base, Range range, bool bounds_aligned)
    : m_bounds_aligned(bounds_aligned), m_base(base), m_start(range.start), m_length(range.length) {
  // A length of npos means up to the end of the base and is fixed here, once.
  if (m_length == npos) m_length = (base ? base->get_length() : 0) - m_start;
}

// An aligned base is not enough: bounds inside a code point would cut it, so the creator must also
// have declared them aligned.
bool QelTextEnumeratorExcerpt::is_aligned() const { return m_bounds_aligned && m_base && m_base->is_aligned(); }

uint32_t QelTextEnumeratorExcerpt::get_encoding() const {
  return m_base ? m_base->get_encoding() : QelEncoding::unspecified;
}

void QelTextEnumeratorExcerpt::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_base || position >= m_length) return;
  // The count is limited to what is left of the excerpt, so text of the base beyond it is not
  // read.
  m_base->read(m_start + position, buffer, std::min(count, m_length - position), units_read);
}

void QelTextEnumeratorExcerpt::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  if (!m_base || position >= m_length) {
    piece.release();
    piece.set_encoding(get_encoding());
    offset = 0;
    return;
  }
  m_base->read_block(m_start + position, piece, offset);
  // For an excerpt starting at 100, position 5 is base position 105. A base block starting at 64
  // gives offset 41, so 36 units are dropped and the offset becomes 5.
  if (offset > position) {
    // The base block begins before the excerpt.
    piece.assign_right(piece, static_cast<int64_t>(offset - position));
    offset = position;
  }
  // The piece may reach only to the end of the excerpt: the units before the position plus those
  // left from it on.
  const uint64_t keep = offset + (m_length - position);
  if (static_cast<uint64_t>(piece.length()) > keep) piece.assign_left(piece, static_cast<int64_t>(keep));
}

uint64_t QelTextEnumeratorExcerpt::previous_block_position(uint64_t) { throw 1; }

uint64_t QelTextEnumeratorExcerpt::next_block_position(uint64_t) { throw 1; }

uint64_t QelTextEnumeratorExcerpt::block_start(uint64_t position) {
  if (position == npos || !m_base) return npos;
  const uint64_t start = m_base->block_start(m_start + position);
  if (start == npos) return npos;
  // A base block that begins before the excerpt counts as starting at the excerpt's position 0.
  return std::max(start, m_start) - m_start;
}

// ---------------------------------------------------------------------------
// TextPieceCursor

TextPieceCursor::TextPieceCursor(QelTextEnumerator* provider, uint32_t capacity)
    : m_capacity(capacity ? capacity : 1), m_reader(provider ? provider->get_aligned() : nullptr),
      m_length(m_reader ? m_reader->get_length() : 0),
      m_reader_table(QelMbcsTable::get(m_reader ? m_reader->get_encoding() : QelEncoding::unspecified)) {}

TextPieceCursor::~TextPieceCursor() {
  // The pieces are deleted whatever their use count, so an iterator attached to one must not be
  // used after its cursor is gone.
  while (m_front) {
    Piece* p = m_front;
    unlink(p);
    delete p;
  }
}

// Takes the piece out of the list without deleting it; the caller then owns it. A missing
// neighbour means that the front or back pointer is updated instead.
void TextPieceCursor::unlink(Piece* piece) {
  (piece->previous ? piece->previous->next : m_front) = piece->next;
  (piece->next ? piece->next->previous : m_back) = piece->previous;
  piece->previous = piece->next = nullptr;
  --m_count;
}

void TextPieceCursor::push_front(Piece* piece) {
  piece->previous = nullptr;
  piece->next = m_front;
  (m_front ? m_front->previous : m_back) = piece;
  m_front = piece;
  ++m_count;
}

// Attaches the iterator to the piece holding the position, from the list if possible and from the
// reader otherwise. Where two pieces meet, the direction decides: with pieces 0 to 100 and 100 to
// 200, position 100 gives the second one forward and the first one backward, so that a step in
// that direction finds units to cross.
void TextPieceCursor::seek(uint64_t position, Iterator& iterator, bool backward) {
  iterator.detach();
  Piece* found = nullptr;
  Piece* unused = nullptr;
  uint32_t unused_count = 0;
  for (Piece* p = m_front; p; p = p->next) {
    const uint64_t length = static_cast<uint64_t>(p->text.length());
    const bool holds =
        backward ? (p->start < position && position - p->start <= length) || (position == 0 && p->start == 0 && length)
                 : (p->start <= position && position - p->start < length) ||
                       (length == 0 && p->start == position && position == m_length);
    if (holds) {
      found = p;
      break;
    }
    // Found pieces move to the front, so the last unused piece met in this walk is the one whose
    // use lies furthest back.
    if (p->use_count == 0) {
      ++unused_count;
      unused = p;
    }
  }
  if (!found) {
    if (!m_reader) QelError::raise(QEL_ERR_INCONSISTENT);
    // The capacity yields when every piece is in use: a piece with an iterator on it is not
    // recycled, and the list grows instead.
    if (unused_count == 0 || m_count < m_capacity) {
      found = new Piece;
    } else {
      found = unused;
      // The piece leaves the list before it is refilled, so if the read throws it can be deleted
      // without leaving a link to it.
      unlink(found);
    }
    // Going backward, the unit before the position is the one that must lie in the piece.
    const uint64_t read_at = backward ? (position ? position - 1 : 0) : position;
    uint64_t offset = 0;
    try {
      m_reader->read_block(read_at, found->text, offset);
      const uint64_t length = static_cast<uint64_t>(found->text.length());
      // A block must hold the position it was read for, unless it is the
      // empty block at the end of the text.
      if (offset > length || (offset == length && read_at != m_length)) QelError::raise(QEL_ERR_MALFORMED);
    } catch (...) {
      delete found;
      throw;
    }
    found->start = read_at - offset;
    found->cursor = this;
    // An empty piece or one read at the end of the text takes the reader's table; any other piece
    // takes the table of its own text.
    found->table = read_at == m_length || found->text.is_empty() ? m_reader_table : found->text.get_descriptor();
    found->data = found->text.get_data();
    found->map = found->table->iterator == QelMbcsBuiltins::sbcs_iterator()
                     ? single_byte_code_points(found->table->encoding)
                     : nullptr;
    push_front(found);
  }
  // Moving the piece to the front keeps the list in order of use, on which the choice of a piece
  // to recycle depends.
  if (found != m_front) {
    unlink(found);
    push_front(found);
  }
  iterator.attach(found, (position - found->start) * found->table->unit_size);
}

// ---------------------------------------------------------------------------
// TextPieceCursor::Iterator

void TextPieceCursor::Iterator::attach(Piece* piece, uint64_t byte_offset) {
  m_piece = piece;
  ++piece->use_count;
  const IQelCPIteratorBase* it = piece->table->iterator;
  m_map = piece->map;
  // The kind is settled once per piece, so that single steps need not compare iterator pointers
  // again. A single-byte text without a map falls through to the general case.
  if (it == QelMbcsBuiltins::sbcs_iterator() && m_map)
    m_kind = kSingleByte;
  else if (it == QelMbcsBuiltins::utf8_iterator())
    m_kind = kUtf8;
  else if (it == QelMbcsBuiltins::utf16_iterator(false))
    m_kind = kUtf16;
  else if (it == QelMbcsBuiltins::utf32_iterator(false))
    m_kind = kUtf32;
  else
    m_kind = kOther;
  const uint32_t unit = piece->table->unit_size;
  m_shift = unit == 4 ? 2 : unit == 2 ? 1 : 0;
  const uint32_t length = piece->text.byte_length();
  m_limit = piece->data + length;
  m_cur = piece->data + std::min<uint64_t>(byte_offset, length);
  // Adding this to the address of m_cur gives the byte position in the whole text; the unsigned
  // arithmetic may wrap on the way. With a start of 100, two-byte units and m_cur 6 bytes into the
  // data, the sum is 206, which is unit 103.
  m_bias = static_cast<uintptr_t>(piece->start << m_shift) - reinterpret_cast<uintptr_t>(piece->data);
}

uint64_t TextPieceCursor::Iterator::readable() const {
  const uint64_t left = static_cast<uint64_t>(m_limit - m_cur);
  const uint64_t here = byte_position();
  // The stop is tested before the subtraction, which would wrap for an iterator beyond it.
  return here >= m_stop ? 0 : std::min(left, m_stop - here);
}

namespace {

// The length of the well-formed UTF-8 sequence at the bytes, of at most
// `left` bytes; 0 when none starts there (a bad lead or continuation, an
// overlong form, a surrogate, a sequence cut short).
uint32_t utf8_sequence_length(const uint8_t* bytes, uint64_t left, uint32_t& code_point) {
  uint32_t length = 0;
  const int32_t cp = QelMbcsBuiltins::utf8_iterator()->read_checked(bytes, left, length);
  if (cp < 0) return 0;
  code_point = static_cast<uint32_t>(cp);
  return length;
}

}  // namespace

// At the end of the text or at the stop the result is 0. Bytes that form no complete, valid code
// point give U+FFFD, so callers need no separate error path.
uint32_t TextPieceCursor::Iterator::slow_code_point() const {
  if (!m_piece || m_cur >= m_limit) return 0;
  const uint64_t left = readable();
  if (left == 0) return 0;
  if (m_kind == kUtf8) {
    uint32_t cp = 0xFFFD;
    return utf8_sequence_length(m_cur, left, cp) ? cp : 0xFFFD;
  }
  if (left < m_piece->table->unit_size) return 0xFFFD;
  // A code point that the end of the text cuts reads as U+FFFD.
  if (!QelMbcsTool::CPIterator(m_piece->table, m_cur).complete_before(left)) return 0xFFFD;
  return m_piece->table->iterator->at(m_cur);
}

void TextPieceCursor::Iterator::slow_increment() {
  if (!m_piece || m_cur >= m_limit) return;  // at the end of the text
  const uint64_t left = readable();
  if (left == 0) return;  // at the stop
  if (m_kind == kUtf8) {
    // A byte that starts no well-formed sequence is a code point of its own.
    uint32_t cp = 0;
    m_cur += std::max<uint32_t>(utf8_sequence_length(m_cur, left, cp), 1);
  } else {
    m_cur += QelMbcsTool::CPIterator(m_piece->table, m_cur).step_before(left);
  }
  // On reaching the piece's end the iterator moves at once to the piece that holds the next
  // position, so the following read finds its bytes in place.
  if (m_cur >= m_limit) m_piece->cursor->seek(position(), *this, false);
}

void TextPieceCursor::Iterator::slow_decrement() {
  if (!m_piece) return;
  // At the start of a piece the iterator is first attached to the piece that ends here.
  if (m_cur == m_piece->data) {
    const uint64_t here = position();
    if (here == 0) QelError::raise(QEL_ERR_MALFORMED);  // nothing before the start of the text
    m_piece->cursor->seek(here, *this, true);
    // If the iterator is still at the start of a piece, there is no unit to step back over, and
    // going on would read before the data.
    if (m_cur == m_piece->data) QelError::raise(QEL_ERR_MALFORMED);
  }
  const uint8_t* d = m_piece->data;
  // The data pointer and the offset are taken after the possible seek, which replaces the piece
  // and both values.
  const uint64_t at = offset();
  switch (m_kind) {
    case kSingleByte:
      --m_cur;
      return;
    case kUtf32:
      m_cur = d + (at >= 4 ? at - 4 : 0);
      return;
    case kUtf8: {
      // Back over at most three continuation bytes to the lead whose
      // well-formed sequence ends exactly here; anything else steps back one
      // byte, as a step forward over it would have taken it alone.
      uint64_t i = at - 1;
      uint32_t trailing = 0;
      while (trailing < 3 && i > 0 && is_continuation(d[i])) {
        --i;
        ++trailing;
      }
      uint32_t cp = 0;
      // For E2 82 AC the walk reaches E2 with two trailing bytes, and the sequence length 3 equals
      // the distance, so all three are crossed. For 41 82 it reaches 41, whose length 1 is not 2,
      // so only the last byte is crossed.
      const bool whole = trailing && utf8_sequence_length(d + i, at - i, cp) == at - i;
      m_cur = d + (whole ? i : at - 1);
      return;
    }
    default: {
      const uint32_t unit = m_piece->table->unit_size;
      if (at < unit) {
        m_cur = d;
        return;
      }
      uint32_t trailing = 0;
      try {
        m_cur = d + m_piece->table->iterator->dec_unchecked(d, at, trailing);
      } catch (const QelError&) {
        // When the decoder cannot tell where the previous code point starts, the step is one unit,
        // so the iterator still moves.
        m_cur = d + (at - unit);
      }
      return;
    }
  }
}

// Forward, the current code point is tested before moving; backward, the iterator moves first, so
// the one it stood on is not tested. On success it stays on the match, so a caller looking for the
// next match forward must first step over it. Without a match it ends at the end or the start of
// the text.
bool TextPieceCursor::Iterator::find_any(bool forward, const uint32_t* code_points, uint32_t count) {
  auto member = [&](uint32_t c) { return std::find(code_points, code_points + count, c) != code_points + count; };
  if (!m_piece) return false;
  const uint64_t end = m_piece->cursor->length();
  if (forward) {
    while (position() < end) {
      if (member(code_point())) return true;
      ++*this;
    }
    return false;
  }
  while (position() > 0) {
    --*this;
    if (member(code_point())) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Equal runs

namespace {

// Counted in code points compared, so the breaker is called once in 100000 steps and not at each
// of them.
constexpr uint64_t kBreakerInterval = 100000;

}  // namespace

int32_t TextPieceCursor::count_equal_forward(TextPieceCursor& a, TextPieceCursor& b, PositionPair starts,
                                             const PositionPair* ends, QelProgressRef progress,
                                             QelBreakerRef breaker, uint64_t& count) {
  const uint64_t end_a = ends ? std::min(ends->a, a.length()) : a.length();
  const uint64_t end_b = ends ? std::min(ends->b, b.length()) : b.length();
  const uint64_t room_a = end_a > starts.a ? end_a - starts.a : 0;
  const uint64_t room_b = end_b > starts.b ? end_b - starts.b : 0;
  // The limit is in units and the count in code points; as a code point takes at least one unit,
  // the limit cannot stop the loop too early. The position tests in the loop do the exact
  // bounding, since code points may take several units.
  const uint64_t limit = std::min(room_a, room_b);
  Iterator ia;
  Iterator ib;
  a.seek(std::min(starts.a, end_a), ia, false);
  b.seek(std::min(starts.b, end_b), ib, false);
  progress.report(starts.a + starts.b);
  uint64_t n = 0;
  uint64_t until_check = kBreakerInterval;
  // Decoded code points are compared, not bytes, so the texts may differ in encoding: an e-acute
  // of two UTF-8 bytes equals one of a single UTF-16 unit and counts as one.
  while (n < limit && ia.position() < end_a && ib.position() < end_b && *ia == *ib) {
    ++n;
    ++ia;
    ++ib;
    if (--until_check == 0) {
      until_check = kBreakerInterval;
      if (breaker) {
        // Cancelling returns without setting the count, so the caller may use it only after
        // QEL_OK.
        if (!breaker.keep_going()) return QEL_ERR_CANCELED;
        progress.report(ia.byte_position() + ib.byte_position());
      }
    }
  }
  count = n;
  return QEL_OK;
}

int32_t TextPieceCursor::count_equal_backward(TextPieceCursor& a, TextPieceCursor& b, PositionPair ends,
                                              const PositionPair* starts, QelProgressRef progress,
                                              QelBreakerRef breaker, uint64_t& count) {
  const uint64_t end_a = std::min(ends.a, a.length());
  const uint64_t end_b = std::min(ends.b, b.length());
  // Missing starts mean the beginning of both texts. Each start is held at or below its end, so
  // the subtraction for the limit cannot wrap.
  const uint64_t start_a = starts ? std::min(starts->a, end_a) : 0;
  const uint64_t start_b = starts ? std::min(starts->b, end_b) : 0;
  const uint64_t limit = std::min(end_a - start_a, end_b - start_b);
  Iterator ia;
  Iterator ib;
  // Seeking backward attaches each iterator to the piece that ends at or spans the position, ready
  // for the first decrement.
  a.seek(end_a, ia, true);
  b.seek(end_b, ib, true);
  const uint64_t total = a.length() + b.length();
  progress.report(total - (end_a + end_b));
  uint64_t n = 0;
  uint64_t until_check = kBreakerInterval;
  while (n < limit && ia.position() > start_a && ib.position() > start_b) {
    --ia;
    --ib;
    // The iterators have already passed the differing code points here, but n has not counted
    // them, and the iterators are local.
    if (*ia != *ib) break;
    ++n;
    if (--until_check == 0) {
      until_check = kBreakerInterval;
      if (breaker) {
        if (!breaker.keep_going()) return QEL_ERR_CANCELED;
        progress.report(total - (ia.byte_position() + ib.byte_position()));
      }
    }
  }
  count = n;
  return QEL_OK;
}
