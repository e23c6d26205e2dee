/*
 * Gives text enumerators random access to three kinds of source: a byte stream, an I/O descriptor
 * and a text stream reader. Each read() takes an absolute position and reports what arrived in
 * units_read, so a short count marks the end while failures are thrown. The descriptor variant
 * also overrides read_block(), which keeps a buffer of following blocks and falls back to the base
 * class when that buffer cannot serve a whole block.
 */
#include "foundation/io/qel_stream_enumerators.h"

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"


void QelByteStreamTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  // A read that comes back short at the end is no failure (the count tells);
  // a failed one leaves its error in the stream's status.
  if (!m_source->read_at(position, buffer, count, &units_read) && qel_is_error(m_source->status_code()))
    throw m_source->get_status();
}

uint64_t QelByteStreamTextEnumerator::get_length() const {
  uint64_t length = 0;
  // A missing stream also yields npos here, whereas read() raises for it.
  return m_source && m_source->get_length(&length) ? length : npos;
}

void QelIODescTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  QelLocker locker(m_source->lock());
  const int32_t locked = locker.lock(-1, 0);
  if (qel_is_error(locked)) QelError::raise(locked);
  // A descriptor may deliver less than asked before its end: read on until
  // the count is reached or a read brings nothing.
  auto* out = static_cast<uint8_t*>(buffer);
  while (units_read < count) {
    uint64_t got = 0;
    const QelError e = m_source->ReadAt(position + units_read, out + units_read, count - units_read, &got);
    // Codes up to 999 do not stop the loop; only a read of zero bytes does.
    if (e.code() > 999) throw e;
    if (got == 0) break;
    units_read += got;
  }
}

void QelIODescTextEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  if (m_read_ahead_blocks >= 2 && m_source) {
    const uint64_t b = m_block_size;
    // Rounds down to the block: with b = 4096, position 10000 gives start 8192 and, further down,
    // offset 1808.
    const uint64_t start = position - position % b;
    QelLocker locker(m_source->lock());
    const int32_t locked = locker.lock(-1, 0);
    if (qel_is_error(locked)) QelError::raise(locked);
    // m_next_block begins as npos, so a first request for block 0 is read alone and the request
    // for block 1 starts the read-ahead.
    const bool sequential = start == m_next_block;
    m_next_block = start <= npos - b ? start + b : npos;
    // Where the buffer holds the start but not the whole block, or ends
    // before it, the file ended there when it was read: such a block is read
    // alone, as it is now.
    const auto within = [&] { return start >= m_ahead_start && start - m_ahead_start < m_ahead.byte_length(); };
    const auto held = [&] { return within() && m_ahead.byte_length() - (start - m_ahead_start) >= b; };
    // Once a transfer came back short, blocks from its start onward trigger no further read-ahead,
    // which would only meet the same end again.
    const bool past_end = m_ahead_short && start >= m_ahead_start;
    // The result can be ignored: a failure leaves the buffer empty, so held() is false and the
    // base class reads the block.
    if (sequential && !within() && !past_end) static_cast<void>(read_ahead(start));
    if (held()) {
      offset = position - start;
      piece.assign_mid(m_ahead, static_cast<int64_t>(start - m_ahead_start), static_cast<int64_t>(b));
      return;
    }
  }
  // The lock taken above is already released here, as its scope has closed.
  QelTextEnumerator::read_block(position, piece, offset);
}

bool QelIODescTextEnumerator::read_ahead(uint64_t start) {
  const uint64_t b = m_block_size;
  const uint64_t want = b * m_read_ahead_blocks;
  // The buffer is used again once no piece shares it any more.
  m_ahead.clear();
  m_ahead.set_encoding(QelEncoding::raw_bytes);
  uint8_t* out = nullptr;
  // The size is tested first, and the second test keeps start + got from wrapping in the loop
  // below.
  if (want > QelDescStr::kMaxBytes || start > npos - want ||
      !m_ahead.reserve(static_cast<int64_t>(want), QelEncoding::raw_bytes) || !m_ahead.get_write_buffer(0, want, &out))
    return false;
  uint64_t got = 0;
  while (got < want) {
    uint64_t n = 0;
    const QelError e = m_source->ReadAt(start + got, out + got, want - got, &n);
    if (e.code() > 999) {
      // The error is dropped, so its description must not linger on the thread.
      QelError::clear_thread_description();
      m_ahead.clear();
      m_ahead_short = false;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  m_ahead_start = start;
  // With four blocks of 4096 wanted and 10000 bytes received, two blocks are whole; the third has
  // only 1808 bytes and is not served from here.
  m_ahead_short = got < want;
  if (got == 0)
    m_ahead.clear();
  else
    m_ahead.assign_left(m_ahead, static_cast<int64_t>(got));
  return true;
}

uint64_t QelIODescTextEnumerator::get_length() const {
  if (!m_source) QelError::raise(QEL_ERR_INCONSISTENT);
  QelLocker locker(m_source->lock());
  const int32_t locked = locker.lock(-1, 0);
  if (qel_is_error(locked)) QelError::raise(locked);
  return m_source->Length();
}

QelTextStreamEnumerator::QelTextStreamEnumerator(const QelTextStreamReader& reader, uint32_t encoding,
                                                 uint32_t block_size)
    : m_block_size(block_size ? block_size : aligned_block_size), m_reader(reader) {
  if (encoding == QelEncoding::unspecified) {
    if (!m_reader.seek_to(0)) QelError::raise(QEL_ERR_BAD_FORMAT);
    m_reader.set_detect(true);
    m_reader.probe_encoding(m_block_size, nullptr, true);
    if (m_reader.get_encoding() == QelEncoding::unspecified) QelError::raise(QEL_ERR_BAD_FORMAT);
  }
  // A reader passed in with detection still pending looks for its byte-order mark here, before
  // positions are scaled by the unit size.
  m_reader.prepare();
}

void QelTextStreamEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  const uint64_t unit = QelMbcsTool::get_unit_size(get_encoding());
  // Checked by division because the products below could overflow.
  if (count > npos / unit || position > npos / unit) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  uint64_t got = 0;
  if (!m_reader.seek_to(position * unit) || !m_reader.read_units(buffer, count * unit, &got)) {
    if (qel_is_error(m_reader.status_code())) throw m_reader.get_status();
  }
  // A unit cut off at the end is not counted: 99 bytes of two-byte units give 49. The next call
  // seeks afresh, so the odd byte does not shift it.
  units_read = got / unit;
}

uint64_t QelTextStreamEnumerator::get_length() const {
  uint64_t units = 0;
  return m_reader.length_in_units(&units) ? units : npos;
}
