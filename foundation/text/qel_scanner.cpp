/*
 * Cuts text into tokens with a table-driven automaton, and packs short strings into shared blocks.
 * next_token pulls pieces from the source, hands each to the automaton's run, and saves the units
 * passed over as parts of the token before the piece is replaced. The automaton keeps its state
 * between runs, so a token can go on into another piece; reset_token ends that. Tables must be
 * bound and a source set before tokens are read; the encoding comes from the first piece. The
 * arena shares no state with the scanner.
 */
#include "foundation/text/qel_scanner.h"

#include <cstring>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_break.h"
#include "foundation/text/qel_unicode.h"

// --- the automaton ------------------------------------------------------------------------

void QelScanAutomaton::bind_tables(const QelScanTables* tables, QelScanClassify classify, void* user_data,
                                   uint32_t highest_direct) {
  m_tables = tables;
  m_classify = classify;
  m_user_data = user_data;
  // The class indexes a map of 256 entries, so a code point used directly as its class must not
  // exceed 255.
  m_highest_direct = highest_direct > 255 ? 255 : highest_direct;
  m_descriptors = tables ? tables->descriptors : nullptr;
  m_start_mode = tables ? tables->start_mode : 0;
  // No mode can have this number, so select_mode below cannot take the start mode for the current
  // one and return before it loads the new tables.
  m_mode = 0xFFFFFFFFu;
  m_transitions = nullptr;
  m_class_map = nullptr;
  m_row_width = 0;
  if (tables) select_mode(tables->start_mode);
  reset();
}

void QelScanAutomaton::select_mode(uint32_t mode) {
  // An unknown mode number leaves the current tables in force. m_state is kept too, though state
  // numbers belong to one mode's tables: switch between tokens, as next_token resets the state
  // before it scans.
  if (mode == m_mode || !m_tables || mode >= m_tables->mode_count) return;
  const QelScanMode& m = m_tables->modes[mode];
  m_transitions = m.transitions;
  m_class_map = m.class_map;
  m_row_width = m.row_width;
  m_mode = mode;
}

void QelScanAutomaton::reset() {
  m_state = 0;
  m_result = -1;
  m_skip = 0;
  m_skip_class = 0;
}

bool QelScanAutomaton::mode_switch_of(int32_t descriptor, uint32_t& mode) const {
  // The range check lets a caller pass result() as it is, -1 included. Only the wish for a switch
  // is reported; select_mode carries it out.
  if (!m_tables || descriptor < 0 || static_cast<uint32_t>(descriptor) >= m_tables->descriptor_count) return false;
  const QelScanTokenDescriptor& d = m_descriptors[descriptor];
  if (!(d.flags & QelScanTokenDescriptor::switch_mode)) return false;
  mode = d.mode;
  return true;
}

int32_t QelScanAutomaton::run(const uint8_t* buffer, uint64_t& position, uint64_t available, int64_t& limit) {
  if (!m_transitions || m_row_width == 0 || !m_descriptor) {
    m_result = -1;
    return 1;
  }
  const uint32_t w = m_row_width;
  const uint32_t unit = m_descriptor->unit_size ? m_descriptor->unit_size : 1;
  const IQelCPIteratorBase* iterator = m_descriptor->iterator;
  // Whether the code point being read began in this buffer.
  bool started_here = m_skip == 0;
  while (position < available && limit != 0) {
    const uint8_t* p = buffer + unit * position;
    uint8_t cls;
    if (m_skip == 0) {
      m_code_point_start = position;
      started_here = true;
      const uint32_t further = m_descriptor->lead_class_at(p) / unit;
      uint32_t length = 0;
      // Malformed input reads as U+FFFD, which lies above the direct range and so gets its class
      // from the callback or default_class.
      const int32_t read = iterator->read_checked(p, (available - position) * unit, length);
      const uint32_t code_point = read >= 0 ? static_cast<uint32_t>(read) : 0xFFFDu;
      if (code_point <= m_highest_direct)
        cls = static_cast<uint8_t>(code_point);
      else
        cls = m_classify ? m_classify(code_point, m_user_data) : default_class;
      // A three-unit code point has further == 2: its class is stored here, the second unit brings
      // m_skip to 1, and the third brings it to 0 and makes the transition. As m_skip survives the
      // call, the rest may come in a later buffer.
      if (further) {
        m_skip = further;
        m_skip_class = cls;
        ++position;
        continue;
      }
    } else {
      --m_skip;
      cls = m_skip_class;
      if (m_skip) {
        ++position;
        continue;
      }
    }
    const int8_t value = m_transitions[static_cast<size_t>(m_state) * w + m_class_map[cls]];
    if (value >= 0) {
      m_state = value;
      if (limit > 0) --limit;
      ++position;
      continue;
    }
    if (value == -1) {
      // The code point is left whole for the next token.
      if (started_here) position = m_code_point_start;
      m_result = m_transitions[static_cast<size_t>(m_state) * w + w - 1];
      return 1;
    }
    ++position;
    // A value of -5 accepts descriptor 3; the position is already past the current code point,
    // which belongs to the token.
    m_result = -2 - value;
    return 1;
  }
  // Units or limit are used up. A limit that reaches 0 on the last unit returns 1, so no further
  // piece is read for this token.
  m_result = m_transitions[static_cast<size_t>(m_state) * w + w - 1];
  return limit == 0 ? 1 : 0;
}

// --- the scanner ----------------------------------------------------------------------------

QelTableScanner::QelTableScanner() = default;

QelTableScanner::~QelTableScanner() { clear_token(); }

void QelTableScanner::set_source(QelTextEnumerator* enumerator) {
  clear_token();
  m_source = enumerator ? enumerator->get_aligned() : QelSmartPtr<QelTextEnumerator>();
  m_piece.release();
  m_piece_units = 0;
  m_offset = 0;
  m_next_position = enumerator ? 0 : QelTextEnumerator::npos;
  m_encoding = QelEncoding::unspecified;
}

void QelTableScanner::set_position(uint64_t position) {
  m_piece.release();
  m_piece_units = 0;
  m_offset = 0;
  m_next_position = position;
}

uint64_t QelTableScanner::get_position() const {
  // m_next_position is the end of the current piece: with 100 units read at 400 it is 500, and an
  // offset of 30 gives 430.
  if (m_piece_units == 0 || m_next_position == QelTextEnumerator::npos) return m_next_position;
  return m_next_position - m_piece_units + m_offset;
}

void QelTableScanner::clear_token() {
  // The parts are shared pieces: let them go, not only forget them.
  for (uint32_t i = 0; i < m_token.count(); ++i) m_token.item(i)->release();
  m_token.remove(0, m_token.count());
}

void QelTableScanner::reset_token() {
  m_automaton.reset();
  clear_token();
}

bool QelTableScanner::read_next_piece() {
  m_piece.release();
  m_piece_units = 0;
  m_offset = 0;
  if (!m_source || m_next_position == QelTextEnumerator::npos) return false;
  m_source->read_piece(m_next_position, m_piece);
  const int64_t units = m_piece.is_empty() ? 0 : m_piece.length();
  if (units <= 0) {
    m_piece.release();
    return false;
  }
  m_piece_units = static_cast<uint64_t>(units);
  m_next_position += m_piece_units;
  if (m_encoding == QelEncoding::unspecified) {
    m_encoding = m_piece.get_encoding();
    m_automaton.set_encoding(m_piece.get_descriptor());
  }
  return true;
}

bool QelTableScanner::append_part(uint64_t from, uint64_t to) {
  if (to <= from) return true;
  QelDescStr part;
  part.assign_mid(m_piece, static_cast<int64_t>(from), static_cast<int64_t>(to - from));
  return m_token.push_back(std::move(part)) != CombStorage<QelDescStr>::npos;
}

namespace {

// Code points before the first wide one, from the offset, at most limit, at
// least 1.
int64_t limit_before_wide(const QelDescStr& piece, uint64_t offset, int64_t limit) {
  const QelMbcsTable* d = piece.get_descriptor();
  const uint8_t* data = piece.get_data();
  const uint64_t end = piece.byte_length();
  uint64_t at = offset * d->unit_size;
  int64_t n = 0;
  while (n < limit && at < end) {
    uint32_t length = 0;
    const int32_t cp = d->iterator->read_checked(data + at, end - at, length);
    if (cp >= 0 && QelUnicode::is_wide(static_cast<uint32_t>(cp))) break;
    ++n;
    at += length ? length : d->unit_size;
  }
  // With a limit of 5 and a wide third code point the answer is 2. If the first one is wide it is
  // still 1, so that a limited scan can move on from a wide code point at its start.
  return n < 1 ? 1 : n;
}

bool starts_wide(const QelDescStr& piece) {
  const QelMbcsTable* d = piece.get_descriptor();
  uint32_t length = 0;
  const int32_t cp = d->iterator->read_checked(piece.get_data(), piece.byte_length(), length);
  return cp >= 0 && QelUnicode::is_wide(static_cast<uint32_t>(cp));
}

}  // namespace

int32_t QelTableScanner::next_token(int32_t& descriptor, int64_t limit) {
  descriptor = -1;
  reset_token();
  if (m_offset >= m_piece_units && !read_next_piece()) return end_of_text;
  // Wide code points are looked for only in Unicode text with a limit; otherwise the limit goes to
  // run unchanged, and a negative one never counts down to 0.
  const bool limited = limit >= 0 && QelMbcsTool::is_unicode(m_encoding);
  uint64_t start = m_offset;
  int64_t left = limited ? limit_before_wide(m_piece, m_offset, limit) : limit;
  bool text_ended = false;
  for (;;) {
    const int32_t r = m_automaton.run(m_piece.get_data(), m_offset, m_piece_units, left);
    if (r == 1) break;
    // Must come before read_next_piece, which releases m_piece and sets m_offset to 0. So at the
    // end of the text the last part is stored already.
    if (!append_part(start, m_offset)) return no_storage;
    if (!read_next_piece()) {
      text_ended = true;
      break;
    }
    start = 0;
    if (limited) {
      if (starts_wide(m_piece)) break;
      left = limit_before_wide(m_piece, 0, left);
    }
  }
  if (!text_ended && m_offset > start && !append_part(start, m_offset)) return no_storage;
  // A used-up piece is let go at once; m_next_position is its end, so get_position answers the
  // same with or without it.
  if (m_offset >= m_piece_units) {
    m_piece.release();
    m_piece_units = 0;
    m_offset = 0;
  }
  // Units passed before the automaton got stuck stay in the token text, and the reader stays after
  // them. If not even the first code point could move, the reader has not advanced, and a repeated
  // call gives no_token again until mode or position changes.
  if (m_automaton.result() < 0) return no_token;
  descriptor = m_automaton.result();
  return token;
}

QelDescStr QelTableScanner::get_token_text() const {
  if (m_token.count() == 1) return *m_token.get(0);
  QelDescStr text;
  for (uint32_t i = 0; i < m_token.count(); ++i)
    if (!text.append(*m_token.get(i))) QelError::raise(QEL_ERR_NO_MEMORY);
  return text;
}

uint64_t QelTableScanner::get_token_length() const {
  uint64_t n = 0;
  for (uint32_t i = 0; i < m_token.count(); ++i) n += static_cast<uint64_t>(m_token.get(i)->length());
  return n;
}

uint32_t QelTableScanner::get_token_encoding() const {
  return m_token.count() ? m_token.get(0)->get_encoding() : QelEncoding::unspecified;
}

uint64_t QelTableScanner::count_token_lines(uint64_t* last_line_length) const {
  QelTextBreaking::LineAlgorithm lines(true);
  lines.reset(0);
  uint32_t next_part = 0;
  uint64_t items = 0;
  uint64_t last_start = 0;
  for (;;) {
    uint64_t start = 0, end = 0;
    uint8_t type = 0;
    const int32_t code = lines.get_next_item(start, end, type);
    if (code == QelTextBreaking::kNeedMore) {
      if (next_part < m_token.count())
        lines.feed(*m_token.get(next_part++));
      else
        lines.end_of_text();
      continue;
    }
    if (code != QelTextBreaking::kItem) break;
    ++items;
    last_start = start;
  }
  if (last_line_length) *last_line_length = get_token_length() - last_start;
  return items ? items - 1 : 0;
}

void QelTableScanner::drop_last_token_parts(uint32_t n) {
  const uint32_t count = m_token.count();
  if (n > count) n = count;
  for (uint32_t i = count - n; i < count; ++i) m_token.item(i)->release();
  m_token.remove(count - n, n);
}

// --- the string arena ------------------------------------------------------------------------------

void QelStringArena::set_block_size(uint32_t bytes) {
  m_block.release();
  m_block_data = nullptr;
  m_used = 0;
  m_block_size = bytes;
}

void QelStringArena::own_buffer(QelDescStr& text, uint32_t zero_bytes, bool force) {
  const QelDescStrBuffer* buffer = text.get_buffer();
  // A sole owner can be terminated in place. Otherwise the copy is finished before text is
  // replaced, so a failed allocation leaves text as it was.
  if (!buffer || buffer->ref_count.load() != 1) {
    QelDescStr copy;
    if (!copy.ensure_capacity(uint64_t(text.byte_length()) + zero_bytes) ||
        !copy.assign_bytes(text.get_data(), text.byte_length())) {
      if (force) QelError::raise(QEL_ERR_NO_MEMORY);
      return;
    }
    copy.set_encoding_word(text.get_encoding_word());
    text = std::move(copy);
  }
  if (zero_bytes && !text.terminate(zero_bytes) && force) QelError::raise(QEL_ERR_NO_MEMORY);
}

QelDescStr& QelStringArena::pack(QelDescStr& text, uint32_t alignment, bool force, bool zero_fill) {
  const uint32_t length = text.byte_length();
  if (length == 0) return text;
  const uint32_t a = alignment == 0 ? 1 : alignment > 8 ? 8 : alignment;
  const QelDescStrBuffer* buffer = text.get_buffer();
  if (!force && buffer && buffer->ref_count.load() == 1 && length > 16) return text;
  if (m_block_data && text.is_inside(m_block, nullptr)) return text;
  const uint32_t zero_bytes = zero_fill ? a : 0;
  const uint64_t needed = uint64_t(length) + zero_bytes;
  // With 512-byte blocks, 510 bytes plus 2 zero bytes reach 512 and get a buffer of their own; 511
  // in all would still be packed.
  if (needed >= m_block_size) {
    own_buffer(text, zero_bytes, force);
    return text;
  }
  // Rounds up to the alignment: 13 bytes used and a == 4 give (13 + 3) / 4 * 4 = 16.
  uint64_t offset = (uint64_t(m_used) + a - 1) / a * a;
  if (!m_block_data || offset + needed > m_block_size) {
    // The old block's free tail is given up; strings packed there keep the block alive through
    // their own references.
    m_block.release();
    m_block_data = nullptr;
    m_used = 0;
    offset = 0;
    QelDescStr block;
    uint8_t* data = nullptr;
    if (!block.get_write_buffer(0, m_block_size, &data) || !data) {
      own_buffer(text, zero_bytes, force);
      return text;
    }
    m_block = std::move(block);
    m_block_data = data;
  }
  // The block is shared by the strings packed into it; it is written only
  // through its own pointer, in bytes no string refers to yet.
  std::memcpy(m_block_data + offset, text.get_data(), length);
  if (zero_bytes) std::memset(m_block_data + offset + length, 0, zero_bytes);
  // Read before share_bytes points text at the block and put back after it, so the string keeps
  // its own encoding whatever the block carries.
  const uintptr_t encoding = text.get_encoding_word();
  text.share_bytes(m_block, static_cast<int64_t>(offset), length);
  text.set_encoding_word(encoding);
  m_used = static_cast<uint32_t>(offset + needed);
  return text;
}

QelDescStr& QelStringArena::pack_string(QelDescStr& text, bool force) {
  if (text.is_empty()) return text;
  return pack(text, text.unit_size(), force, m_zero_fill);
}
